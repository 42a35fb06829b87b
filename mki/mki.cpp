// The MKI viewer: signature, comment, header and its information block, the
// buffer, the palette and both flag streams, then the drawing.
#include "mki/mki.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HINOKI_X86 1
#endif

#include <array>
#include <cstring>

#include "display/display.h"
#include "dos/dos.h"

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

// A band's ten flag A bytes with its flag B bytes in block: the grid
// bytes of its four lines, from flag_b_cursor on. Returns the flag B bytes
// taken.
unsigned spread_band(const uint8_t* flag_a, const uint8_t* block, uint8_t* grid)
{
    constexpr uint32_t HIGH = 0xF0F0F0F0u, LOW = 0x0F0F0F0Fu;
    uint8_t bits[20], pqrs[160];
    for (int j = 0; j < 10; ++j) {
        bits[2 * j] = uint8_t(DoubledBits[flag_a[j]] >> 8);
        bits[2 * j + 1] = uint8_t(DoubledBits[flag_a[j]]);
    }
    const unsigned taken = spread_bytes(bits, 20, block, pqrs);
    for (int j = 0; j < 10; ++j, grid += 4) {
        const uint8_t* column = pqrs + 16 * j; // P Q R S of the four columns
        const uint32_t p = every_fourth(column), q = every_fourth(column + 1), r = every_fourth(column + 2),
                       s = every_fourth(column + 3);
        store_word(grid, (p & HIGH) | ((r >> 4) & LOW));
        store_word(grid + 40, ((p << 4) & HIGH) | (r & LOW));
        store_word(grid + 80, (q & HIGH) | ((s >> 4) & LOW));
        store_word(grid + 120, ((q << 4) & HIGH) | (s & LOW));
    }
    return taken;
}

#ifdef HINOKI_X86
// For flag A byte a, where each of the 16 bytes of its four columns comes
// from in its flag B bytes (80h: from none, a clear bit's 0), sorted as
// P of columns 0..3, then Q, R and S.
constexpr std::array<std::array<uint8_t, 16>, 256> flag_b_indexes()
{
    std::array<std::array<uint8_t, 16>, 256> table{};
    for (unsigned a = 0; a < 256; ++a) {
        uint8_t taken = 0;
        for (unsigned c = 0; c < 4; ++c)
            for (unsigned half = 0; half < 2; ++half) { // the column's first bit: P and Q; second: R and S
                const bool set = a & (0x80u >> (2 * c + half));
                table[a][8 * half + c] = set ? taken++ : 0x80;
                table[a][8 * half + 4 + c] = set ? taken++ : 0x80;
            }
    }
    return table;
}
alignas(16) constexpr std::array<std::array<uint8_t, 16>, 256> FlagBIndexes = flag_b_indexes();

// spread_band two flag A bytes (eight columns) at a time: a byte shuffle
// takes each one's P, Q, R and S bytes; the nibbles are then put together
// as above, eight columns of a line in one store.
__attribute__((target("ssse3,popcnt"))) unsigned spread_band_ssse3(const uint8_t* flag_a, const uint8_t* block,
                                                                  uint8_t* grid)
{
    const __m128i high = _mm_set1_epi8(char(0xF0)), low = _mm_set1_epi8(0x0F);
    const uint8_t* from = block;
    for (int j = 0; j < 10; j += 2, grid += 8) {
        const __m128i first = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)),
                                               _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                   FlagBIndexes[flag_a[j]].data())));
        from += 2 * __builtin_popcount(flag_a[j]);
        const __m128i second = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)),
                                                _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                    FlagBIndexes[flag_a[j + 1]].data())));
        from += 2 * __builtin_popcount(flag_a[j + 1]);
        const __m128i pq = _mm_unpacklo_epi32(first, second); // P of the eight columns, then Q
        const __m128i rs = _mm_unpackhi_epi32(first, second); // R, then S
        const __m128i even = _mm_or_si128(_mm_and_si128(pq, high), _mm_and_si128(_mm_srli_epi16(rs, 4), low));
        const __m128i odd = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(pq, 4), high), _mm_and_si128(rs, low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(grid), even);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(grid + 40), odd);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(grid + 80), _mm_unpackhi_epi64(even, even));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(grid + 120), _mm_unpackhi_epi64(odd, odd));
    }
    return unsigned(from - block);
}
#endif

unsigned spread_band_chosen(const uint8_t* flag_a, const uint8_t* block, uint8_t* grid)
{
#ifdef HINOKI_X86
    if (planar_avx2)
        return spread_band_ssse3(flag_a, block, grid);
#endif
    return spread_band(flag_a, block, grid);
}

// Each pair of flag A bits covers one unit column of a band: the first bit
// brings the left halves of its four grid bytes, the second the right. A
// band's flag B bytes are read in one block and spread, four bytes per
// column, P and Q for the first bit, R and S for the second (0 where a bit
// is clear); then the four columns of a flag A byte go in at once.
// The flag B bytes are read ten bands at a time (nothing between the
// bands sees the stream or the clock). Only the bands that the drawing
// reaches are spread (a 200-line picture draws the first half); the
// bytes of the others are read all the same.
void spread_flag_b()
{
    flag_a_cursor = 0;
    flag_b_cursor = 0;
    uint8_t block[10 * 160 + 16];
    const uint8_t* from = block;
    const int bands_drawn = (mki_working_bounds[3] + 159) / 160;
    for (int band = 0; band < 100; ++band) {
        const uint8_t* flag_a = &mki_buffer->flag_a[flag_a_cursor];
        uint8_t* grid = mki_buffer->flag_b_grid + flag_b_cursor;
        if (band % 10 == 0) {
            read_bytes(PictureStream, block, 2 * bits_set(flag_a, 10 * 10));
            from = block;
        }
        if (band < bands_drawn)
            from += spread_band_chosen(flag_a, from, grid);
        flag_a_cursor = uint16_t(flag_a_cursor + 10);
        flag_b_cursor = uint16_t(flag_b_cursor + 160);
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
