// The MKI viewer: signature, comment, header and its information block, the
// buffer, the palette and both flag streams, then the drawing.
#include "mki/mki.h"

#include <cstring>

#include "display/display.h"
#include "driver/driver.h"

const int16_t MkiChunkBounds[4] = {1600, 8000, 14400, 16000};

MkiBuffer* mki_buffer;
MkiHeader mki_header;
int16_t mki_working_bounds[4];
int16_t units_per_step = 40;
uint8_t mki_double_lines;
uint16_t flag_a_cursor;
uint16_t flag_b_cursor;

void mki_reset()
{
    mki_buffer = nullptr;
    mki_header = MkiHeader{};
    for (int16_t& bound : mki_working_bounds)
        bound = 0;
    units_per_step = 40;
    mki_double_lines = 0;
    flag_a_cursor = 0;
    flag_b_cursor = 0;
}

namespace {

// "\n表示位置 (%u,%u)-(%u,%u)\nスクリーンモード $%02X\nサイズ フラグＢ         %5u\n"
// "       ピクセルデータＡ %5u\n       ピクセルデータＢ %5u\n"
constexpr ConsoleFormat<uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t> INFO_FORMAT =
    "\n\x95\\\x8E\xA6\x88\xCA\x92u (%u,%u)-(%u,%u)\n\x83X\x83N\x83\x8A\x81[\x83\x93\x83\x82\x81[\x83h $%02X\n"
    "\x83T\x83" "C\x83Y \x83t\x83\x89\x83O\x82" "a         %5u\n"
    "       \x83s\x83N\x83Z\x83\x8B\x83" "f\x81[\x83^\x82` %5u\n"
    "       \x83s\x83N\x83Z\x83\x8B\x83" "f\x81[\x83^\x82" "a %5u\n";

uint16_t read_word()
{
    // Past the end of the file each missing byte counts as 0xFF.
    uint16_t high = uint8_t(read_byte(PictureStream));
    return uint16_t((high << 8) | uint8_t(read_byte(PictureStream)));
}

void read_comment()
{
    bool printing = true;
    for (int i = 0; i < 24; ++i) {
        uint8_t c = uint8_t(read_byte(PictureStream));
        if (c == 0x1A)
            printing = false;
        if (printing)
            console_print("%c", char(c));
    }
    console_print("\n");
}

// Each pair of flag A bits covers one unit column of a band: the first bit
// brings the left halves of its four grid bytes, the second the right. A
// band's flag B bytes are read in one block.
void spread_flag_b()
{
    uint8_t* grid = mki_buffer->flag_b_grid;
    flag_a_cursor = 0;
    flag_b_cursor = 0;
    for (int band = 0; band < 100; ++band) {
        uint8_t block[160 + 2];
        read_bytes(PictureStream, block, 2 * bits_set(&mki_buffer->flag_a[flag_a_cursor], 10));
        const uint8_t* next = block;
        for (int j = 0; j < 10; ++j) {
            uint8_t a = mki_buffer->flag_a[flag_a_cursor];
            if (a == 0) { // no flag B bytes: the four columns' grid bytes are 0
                for (int line = 0; line < 4; ++line)
                    std::memset(grid + flag_b_cursor + 40 * line, 0, 4);
                flag_b_cursor = uint16_t(flag_b_cursor + 4);
                ++flag_a_cursor;
                continue;
            }
            for (int k = 0; k < 4; ++k) {
                // A clear bit takes no bytes and stands for zeros: the
                // bytes are read anyway and masked off (the block has room).
                const uint8_t first = (a & (0x80 >> (2 * k))) ? 0xFF : 0x00;
                const uint8_t p = next[0] & first, q = next[1] & first;
                next += first & 2;
                const uint8_t second = (a & (0x40 >> (2 * k))) ? 0xFF : 0x00;
                const uint8_t r = next[0] & second, s = next[1] & second;
                next += second & 2;
                grid[flag_b_cursor] = uint8_t((p & 0xF0) | (r >> 4));
                grid[flag_b_cursor + 40] = uint8_t((p << 4) | (r & 0x0F));
                grid[flag_b_cursor + 80] = uint8_t((q & 0xF0) | (s >> 4));
                grid[flag_b_cursor + 120] = uint8_t((q << 4) | (s & 0x0F));
                ++flag_b_cursor;
            }
            ++flag_a_cursor;
        }
        flag_b_cursor = uint16_t(flag_b_cursor + 120);
    }
}

} // namespace

void show_mki(int16_t first_plain_units)
{
    for (int i = 0; i < 4; ++i)
        mki_working_bounds[i] = MkiChunkBounds[i];
    console_print(": %s", SignatureBuffer);

    mki_double_lines = 0;
    units_per_step = 40;
    palette_read_pos = 0;
    reset_plane_cursors();
    for (int k = 0; k < 4; ++k)
        XorSources[k] = {plane_segment[k], 0};

    read_comment();

    MkiHeader& h = mki_header;
    h.flag_b_size = read_word();
    h.pixel_a_size = read_word();
    h.pixel_b_size = read_word();
    h.screen_mode = read_word();
    h.x_start = read_word();
    h.y_start = read_word();
    h.x_end = read_word();
    h.y_end = read_word();
    if (option_flags & OPT_INFO)
        console_print(INFO_FORMAT, h.x_start, h.y_start, uint16_t(h.x_end - 1), uint16_t(h.y_end - 1),
                      h.screen_mode, h.flag_b_size, h.pixel_a_size, h.pixel_b_size);

    mki_buffer = static_cast<MkiBuffer*>(far_alloc(sizeof(MkiBuffer)));
    if (!mki_buffer) {
        console_print("%s\n", MessageTable[MSG_NO_MEMORY]);
        return;
    }
    if (h.x_start != 0 || h.y_start != 0 || h.x_end != 640 || h.y_end != 400) {
        console_print("%s\n", MessageTable[MSG_UNSUPPORTED]);
        far_free(mki_buffer);
        mki_buffer = nullptr;
        return;
    }

    for (uint8_t& b : PaletteBuffer)
        b = uint8_t(read_byte(PictureStream));
    if (h.screen_mode & 1) {
        mki_double_lines = 1;
        for (int16_t& bound : mki_working_bounds)
            bound = int16_t(bound / 2);
        units_per_step = int16_t(units_per_step / 2);
    }
    read_bytes(PictureStream, mki_buffer->flag_a, sizeof mki_buffer->flag_a);
    spread_flag_b();
    draw_mki_picture(first_plain_units);
}
