// MAG flag positions into the planes: one 8-pixel column per position, each
// half either four pixels of pixel data or a half copied out of the last 16
// decoded lines.
//
// A line at a time: its flag bytes, its pixel data in one block, its halves
// into the ring (first those of pixel data, then the copies); then its
// columns go into the planes, split where a scroll step or a screen start
// falls inside the line, so that each of those sees the planes and the
// clock as they were up to it.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "display/display.h"
#include "dos/dos.h"
#include "mag/mag.h"

uint8_t FlagLine[MAG_FLAG_LINE_BYTES];
uint32_t PlaneHistory[MAG_RING_LINES + MAG_HISTORY_LINES][2 * MAG_RING_LINE];

void mag_reset_history()
{
    std::memset(FlagLine, 0, sizeof FlagLine);
    std::memset(PlaneHistory, 0, sizeof PlaneHistory);
}

namespace {

// A half: four pixels, plane k's four bits in the low nibble of byte k.
using Half = uint32_t;
constexpr int LINE_HALVES = 2 * MAG_RING_LINE;

// The row that history line `line` is decoded into; the 16 lines before
// it are the rows just before.
inline Half* decoding_row(unsigned line) { return PlaneHistory[line + MAG_RING_LINES]; }

// As decoding comes back to history line 0, the last 16 lines move to the
// first rows, which the next 16 lines read.
inline void ring_starts_again()
{
    std::memcpy(PlaneHistory[0], PlaneHistory[MAG_HISTORY_LINES], sizeof PlaneHistory[0] * MAG_RING_LINES);
}

// Where the half that nibble n copies lies, as an offset in halves from
// the half: 2 * byte_distance + odd_half back (MagCopyTable). Nibble 0's
// half is where it is, its pixel data put there first. Nibble 1 takes the
// half just made, which the decoder holds: its offset, JUST_MADE, is one
// that no copy has (three lines up, a half not being written, so that the
// read made for it waits for no store).
constexpr int JUST_MADE = -3 * LINE_HALVES;
constexpr std::array<int, 16> copy_offsets()
{
    std::array<int, 16> table{};
    for (unsigned n = 2; n < 16; ++n) {
        const MagCopyEntry& copy = MagCopyTable[n - 1];
        table[n] = -(2 * copy.byte_distance + copy.odd_half);
    }
    table[1] = JUST_MADE;
    return table;
}
constexpr std::array<int, 16> CopyOffsets = copy_offsets();

// The halves of a line that take pixel data (those of nibble 0): bit h
// of word h / 64 for half h, column h / 2's left half when h is even.
struct DataHalves {
    uint64_t words[2 * MAG_FLAG_LINE_BYTES / 64];
    unsigned before[2 * MAG_FLAG_LINE_BYTES / 64 + 1]; // their set bits in the words before word w
};

// Bit h for half h of the eight columns of flags: their nibbles in the
// halves' order (each byte's high nibble first), a set bit for each 0,
// then the bits four apart gathered side by side.
inline uint64_t data_half_bits(const uint8_t* flags)
{
    uint64_t x;
    std::memcpy(&x, flags, 8);
    x = ((x & 0x0F0F0F0F0F0F0F0Full) << 4) | ((x >> 4) & 0x0F0F0F0F0F0F0F0Full);
    uint64_t bits = ~(x | x >> 1 | x >> 2 | x >> 3) & 0x1111111111111111ull; // bit 4h
    bits = (bits | bits >> 3) & 0x0303030303030303ull;
    bits = (bits | bits >> 6) & 0x000F000F000F000Full;
    bits = (bits | bits >> 12) & 0x000000FF000000FFull;
    return (bits | bits >> 24) & 0xFFFF;
}

#ifdef __SSE2__
// The same for sixteen columns, bit h for half h: a byte compare finds the
// nibbles that are 0, and interleaving the high nibbles' results with the
// low ones' puts them in the halves' order.
inline uint64_t data_half_bits16(const uint8_t* flags)
{
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags)), zero = _mm_setzero_si128();
    const __m128i high = _mm_cmpeq_epi8(_mm_and_si128(f, _mm_set1_epi8(char(0xF0))), zero);
    const __m128i low = _mm_cmpeq_epi8(_mm_and_si128(f, _mm_set1_epi8(0x0F)), zero);
    return uint64_t(uint32_t(_mm_movemask_epi8(_mm_unpacklo_epi8(high, low))) |
                    uint32_t(_mm_movemask_epi8(_mm_unpackhi_epi8(high, low))) << 16);
}
#endif

// The set bits of a word: in the vector form of the decoder, the
// processor's count, which comes with AVX2.
template <bool Avx2> inline unsigned ones(uint64_t x)
{
    if constexpr (Avx2)
        return unsigned(std::popcount(x));
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return unsigned((x * 0x0101010101010101ull) >> 56);
}

// The line's flag bytes, sixteen past count of them 0xFF (no nibble 0).
// The words' bits are counted once, for the counts of the pieces below.
constexpr unsigned FLAG_PADDING = 16;
template <bool Avx2> inline DataHalves data_halves(const uint8_t* flags, unsigned count)
{
    DataHalves halves{};
#ifdef __SSE2__
    for (unsigned i = 0; i < count; i += 16)
        halves.words[i / 32] |= data_half_bits16(flags + i) << (2 * (i % 32));
#else
    for (unsigned i = 0; i < count; i += 8)
        halves.words[i / 32] |= data_half_bits(flags + i) << (2 * (i % 32));
#endif
    for (unsigned w = 0; 64 * w < 2 * count; ++w)
        halves.before[w + 1] = halves.before[w] + ones<Avx2>(halves.words[w]);
    return halves;
}

// The halves of pixel data among the line's first `columns` columns.
template <bool Avx2> inline unsigned data_halves_before(const DataHalves& halves, unsigned columns)
{
    const unsigned w = 2 * columns / 64, rest = 2 * columns % 64;
    return halves.before[w] + (rest != 0 ? ones<Avx2>(halves.words[w] << (64 - rest)) : 0);
}

// The half of two bytes of pixel data, two pixels each.
inline Half pixel_data_half(const uint8_t* data)
{
    return accumulate_pixel_pair(accumulate_pixel_pair(0, data[0]), data[1]);
}

// The line's pixel data into its halves of nibble 0, two bytes each, in
// order: found by their bits, few as they are.
inline void place_pixel_data(const DataHalves& halves, unsigned columns, Half* row, const uint8_t* data)
{
    for (unsigned w = 0; 64 * w < 2 * columns; ++w) {
        uint64_t bits = halves.words[w];
        if (2 * columns - 64 * w < 64)
            bits &= ~(~0ull << (2 * columns - 64 * w));
        Half* const at = row + 64 * w;
        for (; bits != 0; bits &= bits - 1, data += 2)
            at[std::countr_zero(bits)] = pixel_data_half(data);
    }
}

// For each flag byte, where the halves of its column come from:
// CopyOffsets of its high nibble and of its low nibble, looked up once.
// A right half of nibble 1 copies the left half, and so comes from where
// the left half comes from: JUST_MADE only when the left half is nibble 1
// too. Each half then waits only for the half before the column, not for
// the one beside it.
constexpr std::array<int, 256> column_sources(bool left)
{
    std::array<int, 256> table{};
    for (unsigned f = 0; f < 256; ++f) {
        const int left_offset = CopyOffsets[f >> 4];
        if (left)
            table[f] = left_offset;
        else if ((f & 0x0F) != 1)
            table[f] = CopyOffsets[f & 0x0F];
        else
            table[f] = left_offset == JUST_MADE ? JUST_MADE : left_offset - 1;
    }
    return table;
}
constexpr std::array<int, 256> LeftSources = column_sources(true), RightSources = column_sources(false);

// Then each copied half from where its nibble says, in order: the half
// before the column for JUST_MADE, else the half `offset` away; nibble 0's
// half copies itself. Both the half read and the one held are there, and
// the compiler chooses between them without a branch, which would often
// guess wrong, the nibbles changing from half to half.
inline Half copied_half(const Half* half_at, int offset, Half last)
{
    const Half copied = half_at[offset];
    return offset == JUST_MADE ? last : copied;
}

inline void copy_halves(const uint8_t* flags, unsigned columns, Half* row, Half last)
{
    Half* column = row;
#pragma GCC unroll 2
    for (unsigned i = 0; i < columns; ++i, column += 2) {
        const unsigned f = flags[i];
        const Half left = copied_half(column, LeftSources[f], last);
        last = copied_half(column + 1, RightSources[f], last);
        column[0] = left;
        column[1] = last;
    }
}

// The line's first `columns` columns into row, from the flag bytes and the
// pixel data; last is the half before the line's first.
inline void make_columns(const uint8_t* flags, const DataHalves& halves, unsigned columns, Half* row, Half last,
                         const uint8_t* data)
{
    place_pixel_data(halves, columns, row, data);
    copy_halves(flags, columns, row, last);
}

// A column's bytes of the four planes, plane k in byte k: the left half's
// nibbles above the right half's.
inline uint32_t column_planes(const Half* column) { return column[0] << 4 | column[1]; }

// Four halves, or sixteen bytes, in one register where the processor has
// vectors (SSE2 on any x86-64, NEON on ARM): the compiler's vectors, the
// same code for all.
typedef uint32_t HalfQuad __attribute__((vector_size(16)));
typedef uint8_t ByteVector __attribute__((vector_size(16)));

// The bytes of first and second taken in turn, from their first halves
// (low) or their second halves (high).
inline ByteVector interleave_low(ByteVector first, ByteVector second)
{
    return __builtin_shufflevector(first, second, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}
inline ByteVector interleave_high(ByteVector first, ByteVector second)
{
    return __builtin_shufflevector(first, second, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}

// Four columns' bytes of the four planes, plane k's in byte k of each
// word: the left halves' nibbles above the right halves'.
inline HalfQuad column_quad(const Half* columns)
{
    HalfQuad first, second;
    std::memcpy(&first, columns, sizeof first);
    std::memcpy(&second, columns + 4, sizeof second);
    const HalfQuad left = __builtin_shufflevector(first, second, 0, 2, 4, 6);
    const HalfQuad right = __builtin_shufflevector(first, second, 1, 3, 5, 7);
    return left << 4 | right;
}

// Eight columns at a time where the words are the processor's own (a
// little endian one): their 32 bytes turned from a column's four to a
// plane's eight by three rounds of interleaving (columns i and i + 4,
// then i and i + 2, then i and i + 1 come side by side); else, and for
// the rest, column by column.
void store_columns_portable(const Half* columns, unsigned count, uint8_t* const planes_at[4])
{
    uint8_t *const at0 = planes_at[0], *const at1 = planes_at[1], *const at2 = planes_at[2], *const at3 = planes_at[3];
    unsigned i = 0;
    if constexpr (std::endian::native == std::endian::little)
        for (; i + 8 <= count; i += 8) {
            const ByteVector first = ByteVector(column_quad(columns + 2 * i));
            const ByteVector second = ByteVector(column_quad(columns + 2 * i + 8));
            const ByteVector by4_low = interleave_low(first, second), by4_high = interleave_high(first, second);
            const ByteVector by2_low = interleave_low(by4_low, by4_high);
            const ByteVector by2_high = interleave_high(by4_low, by4_high);
            const ByteVector planes01 = interleave_low(by2_low, by2_high);
            const ByteVector planes23 = interleave_high(by2_low, by2_high);
            std::memcpy(at0 + i, &planes01, 8);
            std::memcpy(at1 + i, reinterpret_cast<const uint8_t*>(&planes01) + 8, 8);
            std::memcpy(at2 + i, &planes23, 8);
            std::memcpy(at3 + i, reinterpret_cast<const uint8_t*>(&planes23) + 8, 8);
        }
    uint8_t* const at[4] = {at0, at1, at2, at3};
    for (; i < count; ++i)
        store_plane_bytes(at, i, column_planes(columns + 2 * i));
}

#if defined(__x86_64__) || defined(__i386__)
// Two columns' bytes of the four planes as 16-bit words, plane 0's two
// first: each half's byte of a plane paired with the other half's, and one
// multiply-add makes the left nibble times 16 plus the right.
__attribute__((target("avx2"))) inline __m128i plane_words_of_two(const Half* columns)
{
    const __m128i pairs = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns));
    return _mm_maddubs_epi16(_mm_shuffle_epi8(halves, pairs), _mm_set1_epi16(0x0110));
}

// Eight columns' bytes as 16-bit words, a register for each plane.
struct PlaneWords {
    __m128i plane0, plane1, plane2, plane3;
};
__attribute__((target("avx2"))) inline PlaneWords plane_words_of_eight(const Half* columns)
{
    const __m128i w0 = plane_words_of_two(columns), w1 = plane_words_of_two(columns + 4),
                  w2 = plane_words_of_two(columns + 8), w3 = plane_words_of_two(columns + 12);
    const __m128i planes01_left = _mm_unpacklo_epi32(w0, w1), planes23_left = _mm_unpackhi_epi32(w0, w1);
    const __m128i planes01_right = _mm_unpacklo_epi32(w2, w3), planes23_right = _mm_unpackhi_epi32(w2, w3);
    return {_mm_unpacklo_epi64(planes01_left, planes01_right), _mm_unpackhi_epi64(planes01_left, planes01_right),
            _mm_unpacklo_epi64(planes23_left, planes23_right), _mm_unpackhi_epi64(planes23_left, planes23_right)};
}

__attribute__((target("avx2"))) inline void store16(uint8_t* at, __m128i first, __m128i second)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(first, second));
}

// Two planes' eight bytes, the first plane's words in first.
__attribute__((target("avx2"))) inline void store8_two(uint8_t* at, uint8_t* next_at, __m128i first, __m128i second)
{
    const __m128i bytes = _mm_packus_epi16(first, second);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), bytes);
    _mm_storeh_pi(reinterpret_cast<__m64*>(next_at), _mm_castsi128_ps(bytes));
}

// Sixteen columns at a time, a 16-byte store into each plane, then eight;
// in 128-bit steps: a 256-bit shuffle across its halves costs more than
// it saves on the processors measured.
__attribute__((target("avx2"))) void store_columns_avx2(const Half* columns, unsigned count,
                                                         uint8_t* const planes_at[4])
{
    uint8_t *const at0 = planes_at[0], *const at1 = planes_at[1], *const at2 = planes_at[2], *const at3 = planes_at[3];
    unsigned i = 0;
    for (; i + 16 <= count; i += 16) {
        const PlaneWords first = plane_words_of_eight(columns + 2 * i),
                         second = plane_words_of_eight(columns + 2 * i + 16);
        store16(at0 + i, first.plane0, second.plane0);
        store16(at1 + i, first.plane1, second.plane1);
        store16(at2 + i, first.plane2, second.plane2);
        store16(at3 + i, first.plane3, second.plane3);
    }
    if (i + 8 <= count) {
        const PlaneWords words = plane_words_of_eight(columns + 2 * i);
        store8_two(at0 + i, at1 + i, words.plane0, words.plane1);
        store8_two(at2 + i, at3 + i, words.plane2, words.plane3);
        i += 8;
    }
    if (i < count) {
        uint8_t* const rest_at[4] = {at0 + i, at1 + i, at2 + i, at3 + i};
        store_columns_portable(columns + 2 * i, count - i, rest_at);
    }
}
#endif

// count columns into the plane spans, column i at byte i of each.
template <bool Avx2> inline void store_half_columns(const Half* columns, unsigned count, uint8_t* const planes_at[4])
{
#if defined(__x86_64__) || defined(__i386__)
    if constexpr (Avx2)
        return store_columns_avx2(columns, count, planes_at);
#endif
    store_columns_portable(columns, count, planes_at);
}

// Columns first .. first + count - 1 of row into the line's plane bytes.
// Eight columns at a time go fastest (sixteen where they can, in the
// vector form): the columns past the last eight are stored as the last
// eight, and a piece of fewer than eight as the eight that end with it,
// the columns before it stored once more (they are the same bytes).
template <bool Avx2>
inline void store_columns(const Half* row, unsigned first, unsigned count, uint8_t* const line_at[4])
{
    const auto store = [&](unsigned from, unsigned n) {
        uint8_t* const at[4] = {line_at[0] + from, line_at[1] + from, line_at[2] + from, line_at[3] + from};
        store_half_columns<Avx2>(row + 2 * from, n, at);
    };
    const unsigned end = first + count;
    if (count >= 8) {
        store(first, count & ~7u);
        if (count % 8 != 0)
            store(end - 8, 8);
    } else if (end >= 8) {
        store(end - 8, 8);
    } else {
        store(first, count);
    }
}

// Where the line's bytes wait when they cannot go straight to the planes.
uint8_t unplaced[4][MAG_RING_LINE];

// The line's count bytes in each plane from the PlaneCursors on, when all
// of them lie inside the planes: always, between the decoder's resets.
// Otherwise the line is kept in unplaced until its end (place_line).
// located: how many bytes from the cursors must lie in one span.
inline bool line_spans(uint8_t* line_at[4], unsigned count, unsigned located = 0)
{
    for (int k = 0; k < 4; ++k)
        if (!(line_at[k] = far_locate(PlaneCursors[k], std::max(count, located)))) {
            for (int j = 0; j < 4; ++j)
                line_at[j] = unplaced[j];
            return false;
        }
    far_charge_writes(4 * count);
    return true;
}

// After count columns of a line: the cursors move past them, or the kept
// columns go through the cursors one after another, byte by byte, as
// store_plane_bytes would have written them.
inline void place_line(bool spans, unsigned count)
{
    if (spans) {
        for (FarPtr& cursor : PlaneCursors)
            cursor.offset = uint16_t(cursor.offset + count);
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        for (int k = 0; k < 4; ++k)
            PlaneAccumulator[k] = unplaced[k][i];
        store_plane_bytes();
    }
}

// count bytes through cursor k, from bytes or zeros without them. A run
// that stays in one plane goes in one block, as a string store would; a
// narrow picture of many lines is mostly these runs.
inline void write_plane_run(int k, const uint8_t* bytes, unsigned count)
{
    FarPtr& cursor = PlaneCursors[k];
    if (uint8_t* to = far_span(cursor, count)) {
        if (bytes)
            std::memcpy(to, bytes, count);
        else
            std::memset(to, 0, count);
        cursor.offset = uint16_t(cursor.offset + count);
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        far_write(cursor, bytes ? bytes[i] : uint8_t(0));
        ++cursor.offset;
    }
}

// After a line's last column: colour 0 up to column 79 in the ring and the
// planes, then the line once more for a 200-line picture.
[[gnu::always_inline]] inline void finish_line(Half* row, unsigned bytes_per_line, bool double_lines,
                                               bool second_spans, uint8_t* const line_at[4])
{
    if (bytes_per_line < MAG_RING_LINE) {
        const unsigned pad = MAG_RING_LINE - bytes_per_line;
        std::fill_n(row + 2 * bytes_per_line, 2 * pad, 0u);
        for (int k = 0; k < 4; ++k)
            write_plane_run(k, nullptr, pad);
    }
    if (!double_lines)
        return;
    if (second_spans) {
        far_charge_writes(4 * MAG_RING_LINE); // the line stored again, as from the ring below
        for (int k = 0; k < 4; ++k) {
            std::memcpy(line_at[k] + MAG_RING_LINE, line_at[k], MAG_RING_LINE);
            PlaneCursors[k].offset = uint16_t(PlaneCursors[k].offset + MAG_RING_LINE);
        }
        return;
    }
    for (int k = 0; k < 4; ++k) {
        uint8_t bytes[MAG_RING_LINE];
        for (int i = 0; i < MAG_RING_LINE; ++i)
            bytes[i] = uint8_t(column_planes(row + 2 * i) >> (8 * k));
        write_plane_run(k, bytes, MAG_RING_LINE);
    }
}

// The pixel data is read from the stream a block at a time, charged to
// the clock only as the columns take it; what is left of the block waits
// for the next range of the picture.
constexpr unsigned PIXEL_DATA_BLOCK = 1024;
uint8_t pixel_data_block[PIXEL_DATA_BLOCK];
unsigned pixel_data_at, pixel_data_end;

// count bytes of pixel data, at most a line's: the block is read again when
// it holds fewer, what is left of it moved to its start.
inline const uint8_t* take_pixel_data(unsigned count)
{
    static_assert(PIXEL_DATA_BLOCK >= 4 * MAG_FLAG_LINE_BYTES);
    if (pixel_data_end - pixel_data_at < count) {
        const unsigned left = pixel_data_end - pixel_data_at;
        std::memmove(pixel_data_block, pixel_data_block + pixel_data_at, left);
        read_bytes_ahead(PictureStream, pixel_data_block + left, PIXEL_DATA_BLOCK - left);
        pixel_data_at = 0;
        pixel_data_end = PIXEL_DATA_BLOCK;
    }
    const uint8_t* const data = pixel_data_block + pixel_data_at;
    pixel_data_at += count;
    return data;
}

// The decoder's positions while it decodes a range: the MagDecodeState
// fields in locals, where the byte stores into the ring and the planes
// cannot alias them, written back when the range ends.
struct RangeState {
    uint32_t a; // the next flag position
    uint32_t flag_b_pos;
    unsigned ring_pos;
    uint8_t flag_mask;
    unsigned column;             // of the current line; each call starts at a line start
    uint32_t to_screen, to_step; // positions before the next screen start and scroll step
    bool spans;                  // the line's bytes go straight into the planes
    bool second_spans;           // and its second showing too, right after it
    uint8_t* line_at[4];         // where they go: the planes, or unplaced
};

// Screen start, scroll step and the second line, at the position a.
inline void position_events(RangeState& r, const MagDecodeState& s, unsigned shown)
{
    if (r.to_screen == 0) {
        reset_plane_cursors();
        if (r.a != 0)
            picture_pause();
        r.to_screen = s.positions_per_screen;
    }
    if (r.to_step == 0) {
        scroll_step();
        r.to_step = s.positions_per_step;
    }
    if (r.a == s.bytes_per_line)
        r.flag_mask = 0xFF;
    if (r.column == 0) {
        // For a 200-line picture, the line and its second showing in one
        // span of each plane (always, but near the planes' end): then the
        // second showing is the line copied.
        r.second_spans = s.mag_double_lines && line_spans(r.line_at, shown, 2 * MAG_RING_LINE);
        r.spans = r.second_spans || line_spans(r.line_at, shown);
    }
}

// The flag A bits of count positions (1 to 8) from position a on, the
// first in bit 7; bit 7 of a flag A byte is its first position. Flag A
// has a bit for every position that show_mag lets the ranges reach.
inline unsigned flag_a_bits(uint32_t a, unsigned count)
{
    const uint8_t* byte = MagFlagBuffer + (a >> 3);
    const unsigned offset = a & 7;
    unsigned bits = (unsigned(byte[0]) << offset) & 0xFF;
    if (offset + count > 8)
        bits |= unsigned(byte[1]) >> (8 - offset);
    return bits & (0xFF00u >> count);
}

// MagFlagBuffer's size, flag A and then flag B, as show_mag obtained it.
inline uint32_t flag_buffer_end()
{
    return mag_header.flag_b_offset - mag_header.flag_a_offset + mag_header.flag_b_size;
}

// The flag bytes of n positions from a line's start: each position's flag
// A bit takes the next flag B byte to XOR with the flag byte one line up
// (masked on the picture's first line). The positions go in groups of
// eight: their flag A bits as a byte, which spreads their flag B bytes to
// the positions whose bit is set.
[[gnu::always_inline]] inline void take_flags(RangeState& r, uint8_t* flags, unsigned n)
{
    const unsigned groups = (n + 7) / 8;
    uint8_t gathered[MAG_FLAG_LINE_BYTES / 8];
    const uint8_t* bits = MagFlagBuffer + r.a / 8; // whole flag A bytes, as in most pictures
    if (r.a % 8 != 0 || n % 8 != 0) {
        for (unsigned g = 0; g < groups; ++g)
            gathered[g] = uint8_t(flag_a_bits(r.a + 8 * g, std::min(8u, n - 8 * g)));
        bits = gathered;
    }
    const uint8_t* flag_b = MagFlagBuffer + r.flag_b_pos;
    uint8_t near_the_end[MAG_FLAG_LINE_BYTES + 8];
    if (flag_buffer_end() - r.flag_b_pos < 8 * groups + 8) { // the spreading reads eight bytes ahead
        std::memcpy(near_the_end, flag_b, bits_set(bits, groups));
        flag_b = near_the_end;
    }
    uint8_t flag_b_bytes[MAG_FLAG_LINE_BYTES + 8];
    const unsigned taken = spread_bytes(bits, groups, flag_b, flag_b_bytes);

    const uint64_t mask = r.flag_mask * 0x0101010101010101ull;
    unsigned i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t above, b;
        std::memcpy(&above, FlagLine + i, 8);
        std::memcpy(&b, flag_b_bytes + i, 8);
        const uint64_t f = (above & mask) ^ b;
        std::memcpy(FlagLine + i, &f, 8);
        std::memcpy(flags + i, &f, 8);
    }
    for (; i < n; ++i)
        FlagLine[i] = flags[i] = uint8_t((FlagLine[i] & r.flag_mask) ^ flag_b_bytes[i]);
    r.flag_b_pos += taken;
}

// The line's columns from column r.column to count, in pieces between the
// scroll steps (and screen starts) that fall inside it: each piece's pixel
// data is charged as it is taken (the halves of pixel data before its end
// less those before its start; the line's last piece ends with all
// line_halves), and its columns left of the screen's right edge go into
// the planes.
template <bool Avx2>
inline void show_columns(RangeState& r, const MagDecodeState& s, unsigned shown, const DataHalves& halves,
                         unsigned line_halves, const Half* row, unsigned count)
{
    unsigned halves_before = data_halves_before<Avx2>(halves, r.column);
    for (;;) {
        const unsigned first = r.column;
        const unsigned n = unsigned(std::min({count - first, r.to_screen, r.to_step}));
        const unsigned halves_after = first + n == count ? line_halves : data_halves_before<Avx2>(halves, first + n);
        charge_stream_bytes(2 * (halves_after - halves_before));
        halves_before = halves_after;
        if (first < shown)
            store_columns<Avx2>(row, first, std::min(first + n, shown) - first, r.line_at);
        r.a += n;
        r.column += n;
        r.to_screen -= n;
        r.to_step -= n;
        if (r.column == count)
            return;
        position_events(r, s, shown);
    }
}

// show_mag has checked everything this relies on: bytes_per_line 1..128,
// both paces non-zero, flag A and flag B long enough for every position.
// Each range starts at a line start, and so at a ring line's start.
// The whole range in one function, written once and compiled twice: for
// any processor, and with AVX2 and the bit instructions that come with it,
// chosen as planar_avx2 says.
template <bool Avx2> [[gnu::always_inline]] inline void decode_range(uint32_t first, uint32_t end)
{
    MagDecodeState& s = mag_decode_state;
    const unsigned shown = s.bytes_per_line < MAG_RING_LINE ? s.bytes_per_line : MAG_RING_LINE;
    RangeState r = {};
    r.a = first;
    r.flag_b_pos = s.flag_b_pos;
    r.ring_pos = s.ring_pos;
    r.flag_mask = s.flag_mask;
    r.to_screen = (s.positions_per_screen - first % s.positions_per_screen) % s.positions_per_screen;
    r.to_step = s.positions_per_step - 1 - first % s.positions_per_step;

    while (r.a < end) {
        position_events(r, s, shown);
        const unsigned count = unsigned(std::min<uint32_t>(end - r.a, s.bytes_per_line));
        uint8_t flags[MAG_FLAG_LINE_BYTES + FLAG_PADDING];
        take_flags(r, flags, count);
        std::memset(flags + count, 0xFF, FLAG_PADDING);
        const DataHalves halves = data_halves<Avx2>(flags, count);
        const unsigned line_halves = data_halves_before<Avx2>(halves, count);
        const uint8_t* const pixel_data = take_pixel_data(2 * line_halves);

        const unsigned line = r.ring_pos / MAG_RING_LINE;
        if (line == 0)
            ring_starts_again();
        Half* const row = decoding_row(line);
        const unsigned made = std::min(count, shown);
        make_columns(flags, halves, made, row, row[-1], pixel_data);
        show_columns<Avx2>(r, s, shown, halves, line_halves, row, count);

        if (r.column == s.bytes_per_line) {
            r.column = 0;
            place_line(r.spans, shown);
            finish_line(row, s.bytes_per_line, s.mag_double_lines, r.second_spans, r.line_at);
            r.ring_pos = (line + 1) % MAG_HISTORY_LINES * MAG_RING_LINE;
        } else { // the range ended inside the line
            place_line(r.spans, made);
            r.ring_pos += made;
        }
    }

    s.flag_a_pos = r.a >> 3;
    s.flag_b_pos = r.flag_b_pos;
    s.flag_column = uint16_t(r.column);
    s.ring_pos = uint16_t(r.ring_pos);
    s.flag_mask = r.flag_mask;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2,popcnt,bmi"))) void decode_range_avx2(uint32_t first, uint32_t end)
{
    decode_range<true>(first, end);
}
#endif

} // namespace

void mag_pixel_data_starts() { pixel_data_at = pixel_data_end = 0; }

// The 16 lines of the ring before a picture's first line are the last 16
// decoded, ring line i the last one decoded into ring line i (a line number
// i modulo 16). They go to the rows that ring_starts_again moves to the
// front, each to the row of its ring line; a line that the last picture
// left unfinished keeps the rest of the line 16 before it.
void mag_ring_starts()
{
    MagDecodeState& s = mag_decode_state;
    const unsigned line = s.ring_pos / MAG_RING_LINE, column = s.ring_pos % MAG_RING_LINE;
    s.ring_pos = 0;
    if (line == 0 && column == 0) // back at history line 0: they are there
        return;
    if (column != 0)
        std::copy(PlaneHistory[line] + 2 * column, PlaneHistory[line] + LINE_HALVES, decoding_row(line) + 2 * column);
    const unsigned last = column != 0 ? line : line - 1;
    static Half lines[MAG_RING_LINES][LINE_HALVES];
    std::memcpy(lines, PlaneHistory[last + 1], sizeof lines); // the rows of lines last - 15 .. last
    for (unsigned j = 0; j < MAG_RING_LINES; ++j)
        std::memcpy(PlaneHistory[MAG_HISTORY_LINES + (last + 1 + j) % MAG_RING_LINES], lines[j], sizeof lines[j]);
}

void decode_mag_range(uint32_t first, uint32_t end)
{
#if defined(__x86_64__) || defined(__i386__)
    if (planar_avx2)
        return decode_range_avx2(first, end);
#endif
    decode_range<false>(first, end);
}
