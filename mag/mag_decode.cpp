// MAG flag positions into the planes: one 8-pixel column per position, each
// half either four pixels of pixel data or a half copied out of the last 16
// decoded lines.
#include <algorithm>
#include <cstring>

#include "display/display.h"
#include "driver/driver.h"
#include "mag/mag.h"

uint8_t FlagLine[MAG_FLAG_LINE_BYTES];
uint8_t PlaneHistory[4][MAG_RING_BYTES];

const MagCopyEntry MagCopyTable[15] = {
    {0, 1},   {1, 0},   {2, 0},   {80, 0},  {80, 1},  {160, 0}, {160, 1},  {161, 0},
    {320, 0}, {320, 1}, {321, 0}, {640, 0}, {640, 1}, {641, 0}, {1280, 0},
};

void mag_reset_history()
{
    for (uint8_t& b : FlagLine)
        b = 0;
    for (auto& ring : PlaneHistory)
        for (uint8_t& b : ring)
            b = 0;
}

namespace {

// No distance exceeds the ring, so one wrap is enough.
inline unsigned ring_back(unsigned pos, unsigned distance)
{
    return pos >= distance ? pos - distance : pos + MAG_RING_BYTES - distance;
}

inline uint8_t pixel_data_byte() { return uint8_t(read_byte(PictureStream)); }

// The byte at i of each ring, plane k in byte k.
inline uint32_t ring_bytes(unsigned i)
{
    return uint32_t(PlaneHistory[0][i]) | uint32_t(PlaneHistory[1][i]) << 8 | uint32_t(PlaneHistory[2][i]) << 16 |
           uint32_t(PlaneHistory[3][i]) << 24;
}

constexpr uint32_t LOW_NIBBLES = 0x0F0F0F0Fu;

// The column of flag byte f, plane k in byte k, kept in the rings at pos.
inline uint32_t make_column(uint8_t f, unsigned pos)
{
    unsigned high = f >> 4, low = f & 0x0F;
    uint32_t planes; // the left half in the low nibbles until the right half comes
    if (high == 0) {
        planes = accumulate_pixel_pair(0, pixel_data_byte());
        planes = accumulate_pixel_pair(planes, pixel_data_byte());
    } else {
        const MagCopyEntry& copy = MagCopyTable[high - 1];
        if (copy.odd_half == 0)
            planes = (ring_bytes(ring_back(pos, copy.byte_distance)) >> 4) & LOW_NIBBLES;
        else
            planes = ring_bytes(ring_back(pos, copy.byte_distance + 1u)) & LOW_NIBBLES;
    }

    if (low == 0) {
        planes = accumulate_pixel_pair(planes, pixel_data_byte());
        planes = accumulate_pixel_pair(planes, pixel_data_byte());
    } else if (low == 1) {
        // The half to the left is this column's own, not yet in the rings.
        planes = (planes << 4) | planes;
    } else {
        const MagCopyEntry& copy = MagCopyTable[low - 1];
        uint32_t from = ring_bytes(ring_back(pos, copy.byte_distance));
        planes = (planes << 4) | ((copy.odd_half == 0 ? from : from >> 4) & LOW_NIBBLES);
    }

    PlaneHistory[0][pos] = uint8_t(planes);
    PlaneHistory[1][pos] = uint8_t(planes >> 8);
    PlaneHistory[2][pos] = uint8_t(planes >> 16);
    PlaneHistory[3][pos] = uint8_t(planes >> 24);
    return planes;
}

// The line's count bytes in each plane from the PlaneCursors on, when all
// of them lie inside the planes: always, between the decoder's resets.
inline bool line_spans(uint8_t* line_at[4], unsigned count)
{
    for (int k = 0; k < 4; ++k)
        if (!(line_at[k] = far_span(PlaneCursors[k], count)))
            return false;
    return true;
}

inline void move_plane_cursors(unsigned count)
{
    for (FarPtr& cursor : PlaneCursors)
        cursor.offset = uint16_t(cursor.offset + count);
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

// After a line's last column: colour 0 up to column 79 in the rings and the
// planes, then the line once more for a 200-line picture. Returns the ring
// position after the line.
inline unsigned finish_line(unsigned pos, unsigned bytes_per_line, bool double_lines)
{
    unsigned pad = bytes_per_line < MAG_RING_LINE ? MAG_RING_LINE - bytes_per_line : 0;
    if (pad != 0)
        for (int k = 0; k < 4; ++k) {
            std::memset(&PlaneHistory[k][pos], 0, pad);
            write_plane_run(k, nullptr, pad);
        }
    pos += pad;
    // A line wider than the screen may end after the ring has started again.
    if (double_lines)
        for (int k = 0; k < 4; ++k)
            write_plane_run(k, &PlaneHistory[k][ring_back(pos, MAG_RING_LINE)], MAG_RING_LINE);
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
    uint8_t* line_at[4] = {}; // the line's bytes in the planes, while spans holds
    bool spans = false;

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
        to_screen -= n;
        to_step -= n;

        // The flag A byte stays in a register between its bits: read back
        // from the buffer, it would wait for its own store at every position.
        uint8_t flag_a = flags[flag_a_pos];
        for (const uint32_t stop = a + n; a < stop; ++a, ++column) {
            if ((a & 7) == 0)
                flag_a = flags[flag_a_pos];
            uint8_t f = FlagLine[flag_column] & flag_mask;
            if (flag_a & 0x80)
                f ^= flags[flag_b_pos++];
            flag_a = uint8_t(flag_a << 1);
            flags[flag_a_pos] = flag_a;
            FlagLine[flag_column++] = f;
            if ((a & 7) == 7)
                ++flag_a_pos;

            if (drawn) {
                uint32_t planes = make_column(f, ring_pos++);
                if (spans)
                    store_plane_bytes(line_at, column, planes);
                else
                    store_plane_bytes(planes);
                continue;
            }
            // Right of the screen: the data is read and dropped.
            if ((f >> 4) == 0) {
                pixel_data_byte();
                pixel_data_byte();
            }
            if ((f & 0x0F) == 0) {
                pixel_data_byte();
                pixel_data_byte();
            }
        }

        if (column == bytes_per_line) {
            column = 0;
            if (spans)
                move_plane_cursors(shown);
            ring_pos = finish_line(ring_pos, bytes_per_line, double_lines);
        }
        if (ring_pos == MAG_RING_BYTES)
            ring_pos = 0;
        if (flag_column == bytes_per_line)
            flag_column = 0;
    }

    if (spans && column != 0) // the range ended inside a line
        move_plane_cursors(column < shown ? column : shown);

    s.flag_a_pos = flag_a_pos;
    s.flag_b_pos = flag_b_pos;
    s.flag_column = uint16_t(flag_column);
    s.ring_pos = uint16_t(ring_pos);
    s.flag_mask = flag_mask;
}
