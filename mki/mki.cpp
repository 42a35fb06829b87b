// The MKI viewer: signature, comment, header and its information block, the
// buffer, the palette and both flag streams, then the drawing.
#include "mki/mki.h"

#include <array>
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

// Each flag A bit with its two flag B bytes: the bit twice, so that each
// byte has a bit of its own. Entry a: bits 7..4 of a, doubled, in the high
// byte; bits 3..0 in the low byte.
constexpr std::array<uint16_t, 256> doubled_bits()
{
    std::array<uint16_t, 256> table{};
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned bit = 0; bit < 8; ++bit)
            if (a & (1u << bit))
                table[a] = uint16_t(table[a] | (3u << (2 * bit)));
    return table;
}
constexpr std::array<uint16_t, 256> DoubledBits = doubled_bits();

// Four bytes, one from each group of four, as a word, the first lowest.
inline uint32_t every_fourth(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[4]) << 8 | uint32_t(bytes[8]) << 16 | uint32_t(bytes[12]) << 24;
}

inline void store_word(uint8_t* to, uint32_t word)
{
    const uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    std::memcpy(to, bytes, 4);
}

// Each pair of flag A bits covers one unit column of a band: the first bit
// brings the left halves of its four grid bytes, the second the right. A
// band's flag B bytes are read in one block and spread, four bytes per
// column, P and Q for the first bit, R and S for the second (0 where a bit
// is clear); then the four columns of a flag A byte go in at once.
void spread_flag_b()
{
    constexpr uint32_t HIGH = 0xF0F0F0F0u, LOW = 0x0F0F0F0Fu;
    uint8_t* grid = mki_buffer->flag_b_grid;
    flag_a_cursor = 0;
    flag_b_cursor = 0;
    for (int band = 0; band < 100; ++band) {
        const uint8_t* flag_a = &mki_buffer->flag_a[flag_a_cursor];
        uint8_t block[160 + 8], bits[20], pqrs[160];
        for (int j = 0; j < 10; ++j) {
            bits[2 * j] = uint8_t(DoubledBits[flag_a[j]] >> 8);
            bits[2 * j + 1] = uint8_t(DoubledBits[flag_a[j]]);
        }
        read_bytes(PictureStream, block, 2 * bits_set(flag_a, 10));
        spread_bytes(bits, 20, block, pqrs);
        for (int j = 0; j < 10; ++j) {
            const uint8_t* column = pqrs + 16 * j; // P Q R S of the four columns
            const uint32_t p = every_fourth(column), q = every_fourth(column + 1), r = every_fourth(column + 2),
                           s = every_fourth(column + 3);
            store_word(grid + flag_b_cursor, (p & HIGH) | ((r >> 4) & LOW));
            store_word(grid + flag_b_cursor + 40, ((p << 4) & HIGH) | (r & LOW));
            store_word(grid + flag_b_cursor + 80, (q & HIGH) | ((s >> 4) & LOW));
            store_word(grid + flag_b_cursor + 120, ((q << 4) & HIGH) | (s & LOW));
            flag_b_cursor = uint16_t(flag_b_cursor + 4);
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
