// MAG flag positions into the planes: one 8-pixel column per position, each
// half either four pixels of pixel data or a half copied out of the last 16
// decoded lines.
#include <algorithm>
#include <cstring>

#include "display/display.h"
#include "driver/driver.h"
#include "mag/mag.h"

uint8_t FlagLine[MAG_FLAG_LINE_BYTES];
uint32_t PlaneHistory[MAG_RING_BYTES];

const MagCopyEntry MagCopyTable[15] = {
    {0, 1},   {1, 0},   {2, 0},   {80, 0},  {80, 1},  {160, 0}, {160, 1},  {161, 0},
    {320, 0}, {320, 1}, {321, 0}, {640, 0}, {640, 1}, {641, 0}, {1280, 0},
};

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

inline uint8_t pixel_data_byte() { return uint8_t(read_byte(PictureStream)); }

inline uint32_t ring_bytes(unsigned i) { return PlaneHistory[i]; }

// The ring bytes distance back from pos. The byte just before pos is the
// last one stored, which the decoder keeps as last: read back from the
// rings, the next column would wait for those four stores.
inline uint32_t ring_bytes_back(unsigned pos, unsigned distance, uint32_t last)
{
    return distance == 1 ? last : ring_bytes(ring_back(pos, distance));
}

constexpr uint32_t LOW_NIBBLES = 0x0F0F0F0Fu;

// The left half of nibble high, in the low nibbles.
inline uint32_t left_half(unsigned high, unsigned pos, uint32_t last)
{
    if (high == 0) {
        uint32_t planes = accumulate_pixel_pair(0, pixel_data_byte());
        return accumulate_pixel_pair(planes, pixel_data_byte());
    }
    const MagCopyEntry& copy = MagCopyTable[high - 1];
    if (copy.odd_half == 0)
        return (ring_bytes_back(pos, copy.byte_distance, last) >> 4) & LOW_NIBBLES;
    return ring_bytes_back(pos, copy.byte_distance + 1u, last) & LOW_NIBBLES;
}

// The column of the left half and the right half of nibble low.
inline uint32_t right_half(uint32_t planes, unsigned low, unsigned pos, uint32_t last)
{
    if (low == 0) {
        planes = accumulate_pixel_pair(planes, pixel_data_byte());
        return accumulate_pixel_pair(planes, pixel_data_byte());
    }
    if (low == 1) // the half to the left is this column's own, not yet in the rings
        return (planes << 4) | planes;
    const MagCopyEntry& copy = MagCopyTable[low - 1];
    uint32_t from = ring_bytes_back(pos, copy.byte_distance, last);
    return (planes << 4) | ((copy.odd_half == 0 ? from : from >> 4) & LOW_NIBBLES);
}

// The column of flag byte f, plane k in byte k, kept in the rings at pos.
inline uint32_t make_column(uint8_t f, unsigned pos, uint32_t last)
{
    uint32_t planes;
    if (f == 0x11) // a flat stretch, the commonest flag byte: the half to the left, twice
        planes = (last & LOW_NIBBLES) * 0x11;
    else
        planes = right_half(left_half(f >> 4, pos, last), f & 0x0F, pos, last);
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
        if (!(line_at[k] = far_span(PlaneCursors[k], count))) {
            for (int j = 0; j < 4; ++j)
                line_at[j] = unplaced[j];
            return false;
        }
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
    uint8_t* line = spans ? far_span({cursor.segment, uint16_t(cursor.offset - MAG_RING_LINE)}, 2 * MAG_RING_LINE)
                          : nullptr;
    if (line && far_span(cursor, MAG_RING_LINE) == line + MAG_RING_LINE) {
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

} // namespace

// show_mag has checked everything this relies on: bytes_per_line 1..128,
// both paces non-zero, flag A and flag B long enough for every position.
// The positions live in locals during the loop, where the byte stores into
// the rings and planes cannot alias them. Screen starts, scroll steps, the
// second line, line ends and the screen's right edge come at few positions;
// the columns between them run in a loop of their own.
void decode_mag_range(uint32_t first, uint32_t end)
{
    MagDecodeState& s = mag_decode_state;
    uint8_t* const flags = MagFlagBuffer;
    const unsigned bytes_per_line = s.bytes_per_line;
    const bool double_lines = s.mag_double_lines;
    const uint32_t positions_per_screen = s.positions_per_screen, positions_per_step = s.positions_per_step;
    uint32_t flag_a_pos = s.flag_a_pos, flag_b_pos = s.flag_b_pos;
    unsigned flag_column = s.flag_column, ring_pos = s.ring_pos;
    uint8_t flag_mask = s.flag_mask;

    // Positions before the next one at which a mod positions_per_screen and
    // (a + 1) mod positions_per_step are 0.
    uint32_t to_screen = (positions_per_screen - first % positions_per_screen) % positions_per_screen;
    uint32_t to_step = positions_per_step - 1 - first % positions_per_step;
    unsigned column = 0;
    const unsigned shown = bytes_per_line < MAG_RING_LINE ? bytes_per_line : MAG_RING_LINE;
    uint8_t* line_at[4] = {}; // the line's bytes in the planes, or in unplaced
    bool spans = false;
    uint32_t last = ring_bytes(ring_back(ring_pos, 1));

    for (uint32_t a = first; a < end;) {
        if (to_screen == 0) {
            reset_plane_cursors();
            if (a != 0)
                picture_pause();
            to_screen = positions_per_screen;
        }
        if (to_step == 0) {
            scroll_step();
            to_step = positions_per_step;
        }
        if (a == bytes_per_line)
            flag_mask = 0xFF;
        if (column == 0)
            spans = line_spans(line_at, shown);

        const bool drawn = column < MAG_RING_LINE;
        uint32_t n = std::min({end - a, to_screen, to_step, bytes_per_line - column, bytes_per_line - flag_column});
        if (a < bytes_per_line)
            n = std::min(n, bytes_per_line - a);
        if (drawn)
            n = std::min({n, MAG_RING_LINE - column, MAG_RING_BYTES - ring_pos});
        n = std::min(n, uint32_t(MAG_FLAG_LINE_BYTES));
        to_screen -= n;
        to_step -= n;

        // The run's flag bytes first, then its columns: two short loops
        // with few positions to keep each. A flag A byte is taken in one
        // go for its bits in the run, and goes back to the buffer shifted.
        uint8_t run_flags[MAG_FLAG_LINE_BYTES];
        uint8_t* const line_flags = &FlagLine[flag_column];
        for (unsigned i = 0; i < n;) {
            uint8_t flag_a = flags[flag_a_pos];
            const unsigned stop = std::min(i + 8 - (a & 7), n);
            a += stop - i;
            for (; i < stop; ++i) {
                uint8_t f = line_flags[i] & flag_mask;
                if (flag_a & 0x80)
                    f ^= flags[flag_b_pos++];
                flag_a = uint8_t(flag_a << 1);
                line_flags[i] = run_flags[i] = f;
            }
            flags[flag_a_pos] = flag_a;
            if ((a & 7) == 0)
                ++flag_a_pos;
        }
        flag_column += n;

        if (drawn) {
            for (unsigned i = 0; i < n; ++i) {
                last = make_column(run_flags[i], ring_pos + i, last);
                store_plane_bytes(line_at, column + i, last);
            }
            ring_pos += n;
        } else {
            // Right of the screen: the data is read and dropped.
            for (unsigned i = 0; i < n; ++i) {
                if ((run_flags[i] >> 4) == 0) {
                    pixel_data_byte();
                    pixel_data_byte();
                }
                if ((run_flags[i] & 0x0F) == 0) {
                    pixel_data_byte();
                    pixel_data_byte();
                }
            }
        }
        column += n;

        if (column == bytes_per_line) {
            column = 0;
            place_line(spans, shown);
            ring_pos = finish_line(ring_pos, bytes_per_line, double_lines, spans);
            if (bytes_per_line < MAG_RING_LINE)
                last = 0; // the line's padding
        }
        if (ring_pos == MAG_RING_BYTES)
            ring_pos = 0;
        if (flag_column == bytes_per_line)
            flag_column = 0;
    }

    if (column != 0) // the range ended inside a line
        place_line(spans, column < shown ? column : shown);

    s.flag_a_pos = flag_a_pos;
    s.flag_b_pos = flag_b_pos;
    s.flag_column = uint16_t(flag_column);
    s.ring_pos = uint16_t(ring_pos);
    s.flag_mask = flag_mask;
}
