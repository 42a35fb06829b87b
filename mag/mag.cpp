// The MAG viewer: comment, header and its information block, the flag
// streams, the picture's geometry, the bands with the palette between them
// and the blank fill below a short picture.
#include <cstring>

#include "display/display.h"
#include "dos/dos.h"
#include "mag/mag.h"

MagHeader mag_header;
MagDecodeState mag_decode_state;
uint8_t* MagFlagBuffer;

void mag_reset()
{
    mag_header = MagHeader{};
    mag_decode_state = MagDecodeState{};
    MagFlagBuffer = nullptr;
    mag_reset_history();
    mag_pixel_data_starts();
}

namespace {

// Past the end of the file every byte reads as 0xFF.
uint8_t next_byte() { return uint8_t(read_byte(PictureStream)); }

uint16_t next_word()
{
    unsigned low = next_byte();
    return uint16_t(low | unsigned(next_byte()) << 8);
}

uint32_t next_dword()
{
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8)
        value |= uint32_t(next_byte()) << shift;
    return value;
}

void flush_run(const char* run, size_t& used)
{
    if (used == 0)
        return;
    console_write(run, used);
    used = 0;
}

// Prints the comment up to its 0x1A with one line break after the 23rd
// byte; false when the file ends first. The bytes, NUL bytes too, go out
// in runs, so that a long comment costs few console calls.
bool print_comment()
{
    char run[200];
    size_t used = 0;
    unsigned count = 0; // stops at 24: only "23 or not" matters at the end
    int c;
    while ((c = read_byte(PictureStream)) != 0x1A && c >= 0) {
        run[used++] = char(c);
        if (count < 24 && ++count == 23)
            run[used++] = '\n';
        if (used >= sizeof run - 1)
            flush_run(run, used);
    }
    flush_run(run, used);
    if (count != 23) // an empty comment ends its line too
        console_print("\n");
    return c == 0x1A;
}

void read_header()
{
    MagHeader& h = mag_header;
    next_byte(); // header start, not used
    h.model_code = next_byte();
    h.model_flags = next_byte();
    h.screen_mode = next_byte();
    h.x_start = next_word();
    h.y_start = next_word();
    h.x_last = next_word();
    h.y_last = next_word();
    h.flag_a_offset = next_dword();
    h.flag_b_offset = next_dword();
    h.flag_b_size = next_dword();
    h.pixel_offset = next_dword();
    h.pixel_size = next_dword();
}

void print_information()
{
    const MagHeader& h = mag_header;
    // "\n表示位置 (%u,%u)-(%u,%u)\nスクリーンモード $%02X\n機種コード       $%02X\n機種依存フラグ   $%02X\n
    //  オフセット フラグＡ       %5lu\n           フラグＢ       %5lu\n           ピクセルデータ %5lu\n
    //  サイズ     フラグＢ       %5lu\n           ピクセルデータ %5lu\n"
    console_print("\n\x95\\\x8E\xA6\x88\xCA\x92u (%u,%u)-(%u,%u)\n\x83X\x83N\x83\x8A\x81[\x83\x93\x83\x82\x81[\x83h "
                  "$%02X\n\x8B@\x8E\xED\x83R\x81[\x83h       $%02X\n\x8B@\x8E\xED\x88\xCB\x91\xB6\x83t\x83\x89\x83O   "
                  "$%02X\n\x83I\x83t\x83Z\x83"
                  "b\x83g \x83t\x83\x89\x83O\x82`       %5lu\n           \x83t\x83\x89\x83O\x82"
                  "a       %5lu\n           \x83s\x83N\x83Z\x83\x8B\x83"
                  "f\x81[\x83^ %5lu\n\x83T\x83"
                  "C\x83Y     \x83t\x83\x89\x83O\x82"
                  "a       %5lu\n           \x83s\x83N\x83Z\x83\x8B\x83"
                  "f\x81[\x83^ %5lu\n",
                  h.x_start, h.y_start, h.x_last, h.y_last, h.screen_mode, h.model_code, h.model_flags,
                  static_cast<unsigned long>(h.flag_a_offset), static_cast<unsigned long>(h.flag_b_offset),
                  static_cast<unsigned long>(h.pixel_offset), static_cast<unsigned long>(h.flag_b_size),
                  static_cast<unsigned long>(h.pixel_size));
}

void refuse()
{
    far_free(MagFlagBuffer);
    MagFlagBuffer = nullptr;
    console_print("%s\n", MessageTable[MSG_UNSUPPORTED]);
}

// Sets the geometry from the header; false for a picture the decoder cannot
// draw: a reversed or too wide column range, a 200-line picture of one
// column (no scroll pace), flag offsets the wrong way round, or too few
// flag A bits for the header's lines.
bool set_geometry(uint32_t flag_a_length)
{
    const MagHeader& h = mag_header;
    MagDecodeState& state = mag_decode_state;
    if (h.x_last < h.x_start || h.flag_b_offset < h.flag_a_offset)
        return false;
    state.bytes_per_line = uint16_t(h.x_last / 8 - h.x_start / 8 + 1);
    state.line_count = uint16_t(h.y_last - h.y_start + 1);
    state.mag_double_lines = (h.screen_mode & 0x01) != 0;
    state.positions_per_step = state.mag_double_lines ? uint16_t(state.bytes_per_line / 2) : state.bytes_per_line;
    state.positions_per_screen = uint32_t(state.bytes_per_line) * (state.mag_double_lines ? 200u : 400u);
    state.position_count = 8 * flag_a_length; // the arena keeps this far from overflow
    return state.bytes_per_line <= MAG_FLAG_LINE_BYTES && state.positions_per_step != 0 &&
           state.position_count >= uint32_t(state.line_count) * state.bytes_per_line;
}

// The set bits of a byte. std::popcount is a library call where the
// processor's own instruction is not assumed.
uint32_t count_ones(uint8_t b)
{
    unsigned n = b - ((b >> 1) & 0x55u);
    n = (n & 0x33u) + ((n >> 2) & 0x33u);
    return (n + (n >> 4)) & 0x0Fu;
}

// The first flag position whose flag A bit is set with no flag B byte left
// for it, or position_count when flag B lasts.
uint32_t flag_b_end(uint32_t flag_a_length, uint32_t flag_b_size)
{
    if (bits_set(MagFlagBuffer, flag_a_length) <= flag_b_size) // the common case, at a few bytes a step
        return mag_decode_state.position_count;
    uint32_t left = flag_b_size;
    for (uint32_t i = 0; i < flag_a_length; ++i) {
        uint8_t bits = MagFlagBuffer[i];
        uint32_t set = count_ones(bits);
        if (set <= left) {
            left -= set;
            continue;
        }
        for (int j = 0;; ++j)
            if (bits & (0x80 >> j)) {
                if (left == 0)
                    return 8 * i + uint32_t(j);
                --left;
            }
    }
    return mag_decode_state.position_count;
}

// Band ends are whole lines of the header's height; with at most 128
// columns they stay below 65536, as the viewer's 16-bit counts need.
void decode_in_bands()
{
    const MagDecodeState& state = mag_decode_state;
    uint32_t half = state.line_count > 400 ? 200 : state.line_count / 2;
    if (!(option_flags & OPT_PALETTE_STEPS)) {
        uint32_t middle = half * state.bytes_per_line;
        decode_mag_range(0, middle);
        for (uint16_t e = 0; e < 16; ++e)
            set_palette_entry(e);
        decode_mag_range(middle, state.position_count);
        return;
    }
    uint32_t first = half / 5 * state.bytes_per_line, band = half / 10 * state.bytes_per_line;
    decode_mag_range(0, first);
    uint32_t p = first;
    for (uint16_t e = 0; e < 16; ++e) {
        set_palette_entry(e);
        decode_mag_range(p, p + band);
        p += band;
    }
    decode_mag_range(p, state.position_count);
}

// The short busy wait after each blank byte; a function of its own, so that
// the fuzz targets can leave the empty loop without instrumentation.
void blank_byte_wait()
{
    volatile int pause = 0;
    while (pause < 50)
        pause = pause + 1;
}

// Colour 0 over the rest of the last screen, one scroll step a line. Flag A
// bits past the header's last line leave the cursors lower than the header
// says; the fill then stops at the end of the planes.
void blank_fill()
{
    const MagDecodeState& state = mag_decode_state;
    uint32_t lines = state.mag_double_lines ? 2u * (state.line_count % 200u) : state.line_count % 400u;
    if (lines == 0)
        return;
    uint32_t count = 32000 - 80 * lines;
    uint32_t at = PlaneCursors[0].offset;
    uint32_t room = at < PLANE_BYTES ? PLANE_BYTES - at : 0;
    if (count > room)
        count = room;
    for (uint32_t i = 0; i < count; ++i) {
        if (i % 80 == 0)
            scroll_step();
        for (int k = 3; k >= 0; --k) {
            far_write(PlaneCursors[k], 0);
            ++PlaneCursors[k].offset;
        }
        blank_byte_wait();
    }
}

} // namespace

void show_mag()
{
    MagDecodeState& state = mag_decode_state;
    const MagHeader& h = mag_header;
    console_print(": %s", SignatureBuffer);
    mag_ring_starts();
    state.flag_column = 0;
    state.flag_mask = 0x00;
    if (!print_comment()) { // the file ended inside its comment
        console_print("%s\n", MessageTable[MSG_UNSUPPORTED]);
        return;
    }
    read_header();
    if (option_flags & OPT_INFO)
        print_information();

    uint32_t flag_a_length = h.flag_b_offset - h.flag_a_offset;
    uint64_t total = uint64_t(flag_a_length) + h.flag_b_size;
    MagFlagBuffer = total <= UINT32_MAX ? static_cast<uint8_t*>(far_alloc(uint32_t(total))) : nullptr;
    if (!MagFlagBuffer) {
        console_print("%s\n", MessageTable[MSG_NO_MEMORY]);
        return;
    }
    if ((h.screen_mode & 0x80) || !set_geometry(flag_a_length)) {
        refuse();
        return;
    }

    // Kept aside until the picture is known to be drawn: a refused picture
    // leaves PaletteBuffer as the last one set it.
    uint8_t palette[48];
    for (uint8_t& b : palette)
        b = next_byte();
    read_bytes(PictureStream, MagFlagBuffer, flag_a_length);
    if (flag_a_length & 1)
        next_byte();
    read_bytes(PictureStream, MagFlagBuffer + flag_a_length, h.flag_b_size);
    if (h.flag_b_size & 1)
        next_byte();
    state.flag_a_pos = 0;
    state.flag_b_pos = flag_a_length;

    // Flag B running out within the header's lines refuses the picture;
    // past them, the picture is whole and decoding stops there.
    uint32_t end = flag_b_end(flag_a_length, h.flag_b_size);
    if (end < uint32_t(state.line_count) * state.bytes_per_line) {
        refuse();
        return;
    }
    state.position_count = end;

    std::memcpy(PaletteBuffer, palette, sizeof palette);
    palette_read_pos = 0;
    mag_pixel_data_starts();
    decode_in_bands();
    far_free(MagFlagBuffer);
    MagFlagBuffer = nullptr;
    blank_fill();
    picture_pause();
}
