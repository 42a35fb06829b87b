// MAG flag positions into the planes: one 8-pixel column per position, each
// half either four pixels of pixel data or a half copied out of the last 16
// decoded lines.
#include <algorithm>
#include <array>
#include <cstring>

#include "display/display.h"
#include "driver/driver.h"
#include "mag/mag.h"

uint8_t FlagLine[MAG_FLAG_LINE_BYTES];
uint32_t PlaneHistory[MAG_RING_BYTES];

void mag_reset_history()
{
    for (uint8_t& b : FlagLine)
        b = 0;
    for (uint32_t& column : PlaneHistory)
        column = 0;
}

namespace {

// No distance exceeds the ring, so one wrap is enough.
inline unsigned ring_back(unsigned pos, unsigned distance)
{
    return pos >= distance ? pos - distance : pos + MAG_RING_BYTES - distance;
}

// A run's pixel data is read in one block before its columns are made:
// at most two halves of two bytes for each of its positions. The columns
// take it from a pointer of their own, which stays in a register.
constexpr unsigned RUN_PIXEL_DATA = 4 * MAG_FLAG_LINE_BYTES;

inline uint8_t pixel_data_byte(const uint8_t*& data) { return *data++; }

inline uint32_t ring_bytes(unsigned i) { return PlaneHistory[i]; }

// The ring bytes distance back from pos. The byte just before pos is the
// last one stored, which the decoder keeps as last: read back from the
// rings, the next column would wait for those four stores.
inline uint32_t ring_bytes_back(unsigned pos, unsigned distance, uint32_t last)
{
    return distance == 1 ? last : ring_bytes(ring_back(pos, distance));
}

constexpr uint32_t LOW_NIBBLES = 0x0F0F0F0Fu;

// Where a copied half comes from, for each nibble 1..15, from MagCopyTable:
// the ring bytes `distance` back, and their high nibbles (shift 4) or low
// nibbles (shift 0). A table rather than a test of odd_half: the flags
// change from column to column, and a guessed branch often guesses wrong.
struct HalfSource {
    uint16_t distance;
    uint8_t shift;
};

// The left half: byte_distance back, or one byte more for the odd half,
// whose right half (low nibbles) it takes.
constexpr std::array<HalfSource, 16> left_sources()
{
    std::array<HalfSource, 16> table{};
    for (unsigned n = 1; n < 16; ++n) {
        const MagCopyEntry& copy = MagCopyTable[n - 1];
        table[n] = copy.odd_half == 0 ? HalfSource{copy.byte_distance, 4}
                                      : HalfSource{uint16_t(copy.byte_distance + 1), 0};
    }
    return table;
}

// The right half: byte_distance back, its left half for the odd half.
// Nibble 1 (this column's own left half) is not in the rings.
constexpr std::array<HalfSource, 16> right_sources()
{
    std::array<HalfSource, 16> table{};
    for (unsigned n = 2; n < 16; ++n) {
        const MagCopyEntry& copy = MagCopyTable[n - 1];
        table[n] = HalfSource{copy.byte_distance, uint8_t(copy.odd_half == 0 ? 0 : 4)};
    }
    return table;
}

constexpr std::array<HalfSource, 16> LeftSources = left_sources(), RightSources = right_sources();

// A copied half, in the low nibbles of each plane's byte.
inline uint32_t copied_half(unsigned pos, HalfSource from, uint32_t last)
{
    return (ring_bytes_back(pos, from.distance, last) >> from.shift) & LOW_NIBBLES;
}

// The left half of nibble high, in the low nibbles.
inline uint32_t left_half(unsigned high, unsigned pos, uint32_t last, const uint8_t*& data)
{
    if (high == 0) {
        uint32_t planes = accumulate_pixel_pair(0, pixel_data_byte(data));
        return accumulate_pixel_pair(planes, pixel_data_byte(data));
    }
    return copied_half(pos, LeftSources[high], last);
}

// The column of the left half and the right half of nibble low.
inline uint32_t right_half(uint32_t planes, unsigned low, unsigned pos, uint32_t last, const uint8_t*& data)
{
    if (low == 0) {
        planes = accumulate_pixel_pair(planes, pixel_data_byte(data));
        return accumulate_pixel_pair(planes, pixel_data_byte(data));
    }
    if (low == 1) // the half to the left is this column's own, not yet in the rings
        return (planes << 4) | planes;
    return (planes << 4) | copied_half(pos, RightSources[low], last);
}

// The column of flag byte f, plane k in byte k, kept in the rings at pos.
inline uint32_t make_column(uint8_t f, unsigned pos, uint32_t last, const uint8_t*& data)
{
    uint32_t planes;
    if (f == 0x11) // a flat stretch, the commonest flag byte: the half to the left, twice
        planes = (last & LOW_NIBBLES) * 0x11;
    else
        planes = right_half(left_half(f >> 4, pos, last, data), f & 0x0F, pos, last, data);
    PlaneHistory[pos] = planes;
    return planes;
}

// Where the line's bytes wait when they cannot go straight to the planes.
uint8_t unplaced[4][MAG_RING_LINE];

// The line's count bytes in each plane from the PlaneCursors on, when all
// of them lie inside the planes: always, between the decoder's resets.
// Otherwise the line is kept in unplaced until its end (place_line).
inline bool line_spans(uint8_t* line_at[4], unsigned count)
{
    for (int k = 0; k < 4; ++k)
        if (!(line_at[k] = far_locate(PlaneCursors[k], count))) {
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

// The line's second showing for plane k. When its columns went straight
// into the planes and the copy lies in the same plane, the 80 bytes just
// before the cursor are the ring line: they are copied in one block.
inline void repeat_line(int k, const uint32_t* ring_line, bool spans)
{
    FarPtr& cursor = PlaneCursors[k];
    uint8_t* line = spans ? far_locate({cursor.segment, uint16_t(cursor.offset - MAG_RING_LINE)}, 2 * MAG_RING_LINE)
                          : nullptr;
    if (line && far_locate(cursor, MAG_RING_LINE) == line + MAG_RING_LINE) {
        far_charge_writes(MAG_RING_LINE); // the line stored again, as from the rings below
        std::memcpy(line + MAG_RING_LINE, line, MAG_RING_LINE);
        cursor.offset = uint16_t(cursor.offset + MAG_RING_LINE);
        return;
    }
    uint8_t bytes[MAG_RING_LINE];
    for (int i = 0; i < MAG_RING_LINE; ++i)
        bytes[i] = uint8_t(ring_line[i] >> (8 * k));
    write_plane_run(k, bytes, MAG_RING_LINE);
}

// After a line's last column: colour 0 up to column 79 in the rings and the
// planes, then the line once more for a 200-line picture. Returns the ring
// position after the line.
inline unsigned finish_line(unsigned pos, unsigned bytes_per_line, bool double_lines, bool spans)
{
    unsigned pad = bytes_per_line < MAG_RING_LINE ? MAG_RING_LINE - bytes_per_line : 0;
    if (pad != 0) {
        std::fill_n(&PlaneHistory[pos], pad, 0u);
        for (int k = 0; k < 4; ++k)
            write_plane_run(k, nullptr, pad);
    }
    pos += pad;
    // A line wider than the screen may end after the ring has started again.
    if (double_lines)
        for (int k = 0; k < 4; ++k)
            repeat_line(k, &PlaneHistory[ring_back(pos, MAG_RING_LINE)], spans);
    return pos;
}

// The decoder's positions while it decodes a range: the MagDecodeState
// fields in locals, where the byte stores into the rings and the planes
// cannot alias them, written back when the range ends.
struct RangeState {
    uint32_t a; // the next flag position
    uint32_t flag_a_pos, flag_b_pos;
    unsigned flag_column, ring_pos;
    uint8_t flag_mask;
    unsigned column;            // of the current line; each call starts at a line start
    uint32_t to_screen, to_step; // positions before the next screen start and scroll step
    uint32_t last;               // the column made last, plane k in byte k
    bool spans;                  // the line's bytes go straight into the planes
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
    if (r.column == 0)
        r.spans = line_spans(r.line_at, shown);
}

// The length of the next run: positions up to the next one at which
// anything but a column happens (the range's end, a screen start, a
// scroll step, the second line, the end of the line or of FlagLine, the
// screen's right edge, the end of the rings).
inline unsigned run_length(const RangeState& r, const MagDecodeState& s, uint32_t end)
{
    const uint32_t bytes_per_line = s.bytes_per_line;
    uint32_t n = std::min({end - r.a, r.to_screen, r.to_step, bytes_per_line - r.column,
                           bytes_per_line - r.flag_column});
    if (r.a < bytes_per_line)
        n = std::min(n, bytes_per_line - r.a);
    if (r.column < MAG_RING_LINE)
        n = std::min({n, MAG_RING_LINE - r.column, MAG_RING_BYTES - r.ring_pos});
    return unsigned(std::min(n, uint32_t(MAG_FLAG_LINE_BYTES)));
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

// The run's flag bytes: each position's flag A bit takes the next flag B
// byte to XOR with the flag byte one line up (masked on the picture's
// first line). The positions go in groups of eight: their flag A bits as
// a byte, which spreads their flag B bytes to the positions whose bit is
// set.
inline void take_flags(RangeState& r, uint8_t* run_flags, unsigned n)
{
    uint8_t bits[MAG_FLAG_LINE_BYTES / 8];
    const unsigned groups = (n + 7) / 8;
    for (unsigned g = 0; g < groups; ++g)
        bits[g] = uint8_t(flag_a_bits(r.a + 8 * g, std::min(8u, n - 8 * g)));
    const unsigned taken = bits_set(bits, groups);
    const uint8_t* flag_b = MagFlagBuffer + r.flag_b_pos;
    uint8_t near_the_end[MAG_FLAG_LINE_BYTES + 8];
    if (flag_buffer_end() - r.flag_b_pos < taken + 8) { // the spreading reads eight bytes ahead
        std::memcpy(near_the_end, flag_b, taken);
        flag_b = near_the_end;
    }
    uint8_t flag_b_bytes[MAG_FLAG_LINE_BYTES + 8];
    spread_bytes(bits, groups, flag_b, flag_b_bytes);

    uint8_t* const line_flags = &FlagLine[r.flag_column];
    const uint64_t mask = r.flag_mask * 0x0101010101010101ull;
    unsigned i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t above, b;
        std::memcpy(&above, line_flags + i, 8);
        std::memcpy(&b, flag_b_bytes + i, 8);
        const uint64_t f = (above & mask) ^ b;
        std::memcpy(line_flags + i, &f, 8);
        std::memcpy(run_flags + i, &f, 8);
    }
    for (; i < n; ++i)
        line_flags[i] = run_flags[i] = uint8_t((line_flags[i] & r.flag_mask) ^ flag_b_bytes[i]);

    r.a += n;
    r.flag_a_pos = r.a >> 3;
    r.flag_b_pos += taken;
    r.flag_column += n;
}

// The pixel data bytes that a run's flag bytes ask for: two for each
// nibble 0. Eight flag bytes at a time: a nibble's low bit ends up set
// when the nibble is 0, and the bits are summed byte by byte.
inline unsigned pixel_data_bytes(const uint8_t* run_flags, unsigned n)
{
    constexpr uint64_t NIBBLE_LOW_BITS = 0x1111111111111111ull;
    unsigned halves = 0;
    for (unsigned i = 0; i < n; i += 8) {
        uint64_t x;
        std::memcpy(&x, run_flags + i, 8);
        uint64_t zero = ~(x | x >> 1 | x >> 2 | x >> 3) & NIBBLE_LOW_BITS;
        zero = (zero + (zero >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        halves += unsigned((zero * 0x0101010101010101ull) >> 56);
    }
    return 2 * halves;
}

// The run's columns into the rings, then all of them into the line's
// plane bytes.
inline void draw_run(RangeState& r, const uint8_t* run_flags, unsigned n, const uint8_t* data)
{
    const unsigned pos = r.ring_pos;
    uint32_t last = r.last;
    for (unsigned i = 0; i < n; ++i)
        last = make_column(run_flags[i], pos + i, last, data);
    uint8_t* const line_at[4] = {r.line_at[0] + r.column, r.line_at[1] + r.column, r.line_at[2] + r.column,
                                 r.line_at[3] + r.column};
    store_plane_columns(&PlaneHistory[pos], n, line_at);
    r.last = last;
    r.ring_pos = pos + n;
}

// After a run: the end of the line, and the ring and FlagLine starting
// again at their ends.
inline void end_of_run(RangeState& r, const MagDecodeState& s, unsigned shown)
{
    if (r.column == s.bytes_per_line) {
        r.column = 0;
        place_line(r.spans, shown);
        r.ring_pos = finish_line(r.ring_pos, s.bytes_per_line, s.mag_double_lines, r.spans);
        if (s.bytes_per_line < MAG_RING_LINE)
            r.last = 0; // the line's padding
    }
    if (r.ring_pos == MAG_RING_BYTES)
        r.ring_pos = 0;
    if (r.flag_column == s.bytes_per_line)
        r.flag_column = 0;
}

} // namespace

// show_mag has checked everything this relies on: bytes_per_line 1..128,
// both paces non-zero, flag A and flag B long enough for every position.
// Screen starts, scroll steps, the second line, line ends and the screen's
// right edge come at few positions; the columns between them go in runs.
void decode_mag_range(uint32_t first, uint32_t end)
{
    MagDecodeState& s = mag_decode_state;
    const unsigned shown = s.bytes_per_line < MAG_RING_LINE ? s.bytes_per_line : MAG_RING_LINE;
    RangeState r = {};
    r.a = first;
    r.flag_a_pos = s.flag_a_pos;
    r.flag_b_pos = s.flag_b_pos;
    r.flag_column = s.flag_column;
    r.ring_pos = s.ring_pos;
    r.flag_mask = s.flag_mask;
    r.to_screen = (s.positions_per_screen - first % s.positions_per_screen) % s.positions_per_screen;
    r.to_step = s.positions_per_step - 1 - first % s.positions_per_step;
    r.last = ring_bytes(ring_back(r.ring_pos, 1));

    while (r.a < end) {
        position_events(r, s, shown);
        const unsigned n = run_length(r, s, end);
        r.to_screen -= n;
        r.to_step -= n;
        uint8_t run_flags[MAG_FLAG_LINE_BYTES + 8];
        take_flags(r, run_flags, n);
        std::memset(run_flags + n, 0xFF, 8); // past the run: no pixel data
        uint8_t pixel_data[RUN_PIXEL_DATA];
        read_bytes(PictureStream, pixel_data, pixel_data_bytes(run_flags, n));
        if (r.column < MAG_RING_LINE) // else right of the screen: the data is dropped
            draw_run(r, run_flags, n, pixel_data);
        r.column += n;
        end_of_run(r, s, shown);
    }

    if (r.column != 0) // the range ended inside a line
        place_line(r.spans, r.column < shown ? r.column : shown);

    s.flag_a_pos = r.flag_a_pos;
    s.flag_b_pos = r.flag_b_pos;
    s.flag_column = uint16_t(r.flag_column);
    s.ring_pos = uint16_t(r.ring_pos);
    s.flag_mask = r.flag_mask;
}
