// The state the run and the viewers share: the options as parsed, the
// message table, the open picture, its signature and what was taken past its end.
#include "dos/dos.h"

uint8_t option_flags;
uint16_t line_delay_ms;
uint16_t picture_delay_ms;

const char* const MessageTable[6] = {
    // "\n>ファイルオープンに失敗しました"
    "\n>\x83t\x83@\x83" "C\x83\x8B\x83I\x81[\x83v\x83\x93\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD",
    // "\n>フォーマットが異常です"
    "\n>\x83t\x83H\x81[\x83}\x83" "b\x83g\x82\xAA\x88\xD9\x8F\xED\x82\xC5\x82\xB7",
    // ">メモリ確保に失敗しました"
    ">\x83\x81\x83\x82\x83\x8A\x8Am\x95\xDB\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD",
    // ">未対応フォーマットです"
    ">\x96\xA2\x91\xCE\x89\x9E\x83t\x83H\x81[\x83}\x83" "b\x83g\x82\xC5\x82\xB7",
    "Hinoki  Version 1.18",
    "usage: hinoki [/[Dn][I][K][Ln][P][R]] (filename[.mag|.mki])",
};

char SignatureBuffer[9];
FILE* PictureStream;
StreamEnd picture_stream_end;

void picture_stream_reset() { picture_stream_end = StreamEnd{}; }

uint64_t picture_bytes_past_end()
{
    // Bytes read ahead are taken in the file's order, so those taken past
    // what was there are the filler.
    const StreamEnd& e = picture_stream_end;
    return e.past_end + (e.ahead_taken > e.ahead_read ? e.ahead_taken - e.ahead_read : 0);
}
