// MAG flag positions into the planes: one 8-pixel column per position, each
// half either four pixels of pixel data or a half copied out of the last 16
// decoded lines.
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

// Builds the column of flag byte f in the accumulators, keeps it in the
// rings at pos and writes it to the planes.
inline void make_column(uint8_t f, unsigned pos)
{
    unsigned high = f >> 4, low = f & 0x0F;
    if (high == 0) {
        for (uint8_t& a : PlaneAccumulator)
            a = 0;
        accumulate_pixel_pair(pixel_data_byte());
        accumulate_pixel_pair(pixel_data_byte());
    } else {
        const MagCopyEntry& copy = MagCopyTable[high - 1];
        if (copy.odd_half == 0) {
            unsigned from = ring_back(pos, copy.byte_distance);
            for (int k = 0; k < 4; ++k)
                PlaneAccumulator[k] = uint8_t(PlaneHistory[k][from] >> 4);
        } else {
            unsigned from = ring_back(pos, copy.byte_distance + 1u);
            for (int k = 0; k < 4; ++k)
                PlaneAccumulator[k] = uint8_t(PlaneHistory[k][from] & 0x0F);
        }
    }

    if (low == 0) {
        accumulate_pixel_pair(pixel_data_byte());
        accumulate_pixel_pair(pixel_data_byte());
    } else if (low == 1) {
        // The half to the left is this column's own, not yet in the rings.
        for (uint8_t& a : PlaneAccumulator)
            a = uint8_t((a << 4) | (a & 0x0F));
    } else {
        const MagCopyEntry& copy = MagCopyTable[low - 1];
        unsigned from = ring_back(pos, copy.byte_distance);
        if (copy.odd_half == 0)
            for (int k = 0; k < 4; ++k)
                PlaneAccumulator[k] = uint8_t((PlaneAccumulator[k] << 4) | (PlaneHistory[k][from] & 0x0F));
        else
            for (int k = 0; k < 4; ++k)
                PlaneAccumulator[k] = uint8_t((PlaneAccumulator[k] << 4) | (PlaneHistory[k][from] >> 4));
    }

    for (int k = 0; k < 4; ++k)
        PlaneHistory[k][pos] = PlaneAccumulator[k];
    store_plane_bytes();
}

// count bytes through cursor k, from bytes or zeros without them. A run
// that stays in one plane window goes in one block, as a string store
// would; a narrow picture of many lines is mostly these runs.
inline void write_plane_run(int k, const uint8_t* bytes, unsigned count)
{
    FarPtr& cursor = PlaneCursors[k];
    uint32_t linear = (uint32_t(cursor.segment) << 4) + cursor.offset;
    uint32_t in_window = linear & (PLANE_BYTES - 1);
    int plane = machine_plane_of_window[linear >> 15];
    if (plane >= 0 && cursor.offset + count <= 0x10000u && in_window + count <= PLANE_BYTES) {
        uint8_t* to = &machine_planes[plane][in_window];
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
    for (int k = 0; k < 4; ++k) {
        std::memset(&PlaneHistory[k][pos], 0, pad);
        write_plane_run(k, nullptr, pad);
    }
    pos += pad;
    if (double_lines)
        for (int k = 0; k < 4; ++k)
            write_plane_run(k, &PlaneHistory[k][pos - MAG_RING_LINE], MAG_RING_LINE);
    return pos;
}

} // namespace

// show_mag has checked everything this relies on: bytes_per_line 1..128,
// both paces non-zero, flag A and flag B long enough for every position.
// The positions live in locals during the loop, where the byte stores into
// the rings and planes cannot alias them.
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

    // Phases of a mod positions_per_screen and (a + 1) mod positions_per_step.
    uint32_t screen_phase = first % positions_per_screen;
    uint32_t step_phase = (first + 1) % positions_per_step;
    unsigned column = 0;

    for (uint32_t a = first; a < end; ++a) {
        if (screen_phase == 0) {
            reset_plane_cursors();
            if (a != 0)
                picture_pause();
        }
        if (++screen_phase == positions_per_screen)
            screen_phase = 0;
        if (step_phase == 0)
            scroll_step();
        if (++step_phase == positions_per_step)
            step_phase = 0;
        if (a == bytes_per_line)
            flag_mask = 0xFF;

        uint8_t flag_a = flags[flag_a_pos];
        uint8_t f = FlagLine[flag_column] & flag_mask;
        if (flag_a & 0x80)
            f ^= flags[flag_b_pos++];
        flags[flag_a_pos] = uint8_t(flag_a << 1);
        FlagLine[flag_column] = f;

        if (column < MAG_RING_LINE) {
            make_column(f, ring_pos);
            ++ring_pos;
        } else {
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

        if (++column == bytes_per_line) {
            column = 0;
            ring_pos = finish_line(ring_pos, bytes_per_line, double_lines);
        }
        if (ring_pos == MAG_RING_BYTES)
            ring_pos = 0;
        if ((a & 7) == 7)
            ++flag_a_pos;
        if (++flag_column == bytes_per_line)
            flag_column = 0;
    }

    s.flag_a_pos = flag_a_pos;
    s.flag_b_pos = flag_b_pos;
    s.flag_column = uint16_t(flag_column);
    s.ring_pos = uint16_t(ring_pos);
    s.flag_mask = flag_mask;
}
