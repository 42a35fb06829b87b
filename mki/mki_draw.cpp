// MKI drawing: unit by unit from the top line down, straight into the
// planes, which are also the history that later lines are XORed with.
#include <algorithm>
#include <cstring>

#include "display/display.h"
#include "dos/dos.h"
#include "mki/mki.h"

namespace {

// Copies the line just drawn onto the next screen line, reading it back
// from the planes.
void copy_line_down(bool xored)
{
    for (int k = 0; k < 4; ++k) {
        FarPtr& to = PlaneCursors[k];
        FarPtr from = {to.segment, uint16_t(to.offset - 80)};
        uint8_t* line = far_locate(from, 160);
        if (line && far_locate(to, 80) == line + 80) {
            far_charge_reads(80);
            far_charge_writes(80);
            std::memcpy(line + 80, line, 80);
            to.offset = uint16_t(to.offset + 80);
            continue;
        }
        for (int i = 0; i < 80; ++i) {
            far_write(to, far_read({to.segment, uint16_t(to.offset - 80)}));
            ++to.offset;
        }
    }
    if (xored)
        for (FarPtr& source : XorSources)
            source.offset = uint16_t(source.offset + 80);
}

// copy_line_down where the line just drawn ends at byte at of proven
// spans that reach the copy too.
void copy_proven_line_down(uint8_t* plane_at, unsigned at, bool xored)
{
    far_charge_reads(4 * 80);
    far_charge_writes(4 * 80);
    for (int k = 0; k < 4; ++k) {
        uint8_t* const line = plane_at + k * PLANE_STRIDE + at;
        std::memcpy(line, line - 80, 80);
        PlaneCursors[k].offset = uint16_t(PlaneCursors[k].offset + 80);
        if (xored)
            XorSources[k].offset = uint16_t(XorSources[k].offset + 80);
    }
}

// One pair of a plane-byte step: its data byte when bit 7 of the grid byte
// is set; without one the pair only shifts. The bit is shifted out.
inline uint32_t next_pair(uint32_t planes, uint8_t& flags)
{
    bool has_data = flags & 0x80;
    flags = uint8_t(flags << 1);
    return accumulate_pixel_pair(planes, has_data ? uint8_t(read_byte(PictureStream)) : uint8_t(0));
}

// One plane-byte step: the four pairs of the grid byte's top four bits.
inline uint32_t pack_plane_bytes(uint8_t& flags)
{
    uint32_t planes = next_pair(0, flags);
    planes = next_pair(planes, flags);
    planes = next_pair(planes, flags);
    return next_pair(planes, flags);
}

// Units that may still be drawn: the ranges are fixed by first_plain_units,
// not by the file; this only keeps any other call inside the grid and the
// screen.
inline unsigned units_in_bounds()
{
    unsigned offset = PlaneCursors[0].offset;
    if (flag_b_cursor >= MKI_GRID_BYTES || offset > MKI_SCREEN_BYTES - 2u)
        return 0;
    unsigned grid = MKI_GRID_BYTES - flag_b_cursor, screen = (MKI_SCREEN_BYTES - 2u - offset) / 2 + 1;
    return grid < screen ? grid : screen;
}

// count bytes from each cursor (and XOR source), when they lie inside the
// planes, each plane's a plane on from the last (PLANE_STRIDE): always,
// for the positions show_mki sets. Gives plane 0's; the plain units XOR
// with nothing (a null source).
inline bool locate_spans(uint8_t*& plane_at, const uint8_t*& source_at, unsigned count, bool xored)
{
    plane_at = far_locate(PlaneCursors[0], count);
    source_at = xored ? far_locate(XorSources[0], count) : nullptr;
    if (!plane_at || (xored && !source_at))
        return false;
    for (int k = 1; k < 4; ++k)
        if (far_locate(PlaneCursors[k], count) != plane_at + k * PLANE_STRIDE ||
            (xored && far_locate(XorSources[k], count) != source_at + k * PLANE_STRIDE))
            return false;
    return true;
}

// What a run's count plane bytes cost, written (and read from the sources).
inline void charge_run(unsigned count, bool xored)
{
    far_charge_writes(4 * count);
    if (xored)
        far_charge_reads(4 * count);
}

// ---- a run of units whose plane bytes lie in proven spans ----

// The pixel data of the runs ahead. Where the plane positions of all the
// units are proven, it is read from the stream up to eight lines at a
// time, so that a picture takes a few dozen reads instead of one a run;
// else run by run. Either way each run's bytes are charged when it has
// taken them, before anything else happens, as a read of its own would
// charge them.
constexpr unsigned AHEAD_UNITS = 8 * MKI_UNITS_PER_LINE;
struct PixelData {
    uint8_t bytes[8 * AHEAD_UNITS + 8]; // eight bytes to spare for the packing's reads
    unsigned at = 0, end = 0;           // the next byte and the end of those read
};

// The pixel data of the count units from grid on: read and charged now,
// or, read ahead, the bytes of the units from grid on, ahead of them (up
// to a line end or the end of the units drawn, where a run ends too),
// once those read before are taken.
const uint8_t* run_pixel_data(PixelData& data, const uint8_t* grid, unsigned count, unsigned ahead,
                              bool read_ahead)
{
    if (!read_ahead) {
        data.at = 0;
        data.end = bits_set(grid, count);
        read_bytes(PictureStream, data.bytes, data.end);
    } else if (data.at == data.end) { // the units between hold no byte
        data.at = 0;
        data.end = bits_set(grid, ahead);
        read_bytes_ahead(PictureStream, data.bytes, data.end);
    }
    return data.bytes + data.at;
}

// The run took taken bytes: charged now where they were read ahead.
inline void pixel_data_taken(PixelData& data, unsigned taken, bool read_ahead)
{
    data.at += taken;
    if (read_ahead)
        charge_stream_bytes(taken);
}

// count units from grid on, with their pixel data, into the spans from
// byte at on, XORed with the sources from byte source_at on (where there
// are sources). The grid bytes are used up. Returns the pixel data bytes
// taken.
unsigned draw_unit_run(uint8_t* grid, unsigned count, const uint8_t* data, uint8_t* plane_at,
                       const uint8_t* source_at, unsigned at, unsigned source_offset)
{
    // Each unit's eight pixel pairs as pixel data holds them, a pair whose
    // grid bit is clear 0, the byte that only shifts: the plane-byte steps
    // of pack_plane_bytes from the block, two a unit (four units at a time
    // where the processor has AVX2).
    const unsigned taken =
        store_spread_pixel_columns(grid, count, data, plane_at + at, source_at ? source_at + source_offset : nullptr);
    std::memset(grid, 0, count);
    return taken;
}

// Where no span could be proven: the unit through the cursors (and XOR
// sources) byte by byte, as far_read and far_write reach them.
void draw_unit_bytewise(uint8_t& flags, bool xored)
{
    for (int half = 0; half < 2; ++half) {
        uint32_t planes = pack_plane_bytes(flags);
        for (int k = 0; k < 4; ++k)
            PlaneAccumulator[k] = uint8_t(planes >> (8 * k));
        if (xored)
            store_plane_bytes_xor();
        else
            store_plane_bytes();
    }
}

// The units from u on before the next multiple of m.
inline int units_to_multiple(int u, int m) { return m - ((u % m) + m) % m; }

// The plane bytes that units first .. end - 1 can reach from the cursors:
// two a unit and, for a 200-line picture, a copied line at each line end.
inline unsigned reach_of(int first, int end)
{
    const unsigned units = unsigned(end - first);
    return 2 * units + (mki_double_lines ? 80 * (units / MKI_UNITS_PER_LINE + 1) : 0);
}

// A range of units being drawn, in runs that end with a decoded line.
// The plane positions of all of them are proven at once where they lie in
// the planes, else those of each run. The units to the next line end and
// to the next scroll step are counted down, not divided out per run.
struct UnitRange {
    int end;
    bool xored;
    int pace;        // units per scroll step; 0: none
    int to_line_end; // units to the next line end
    int to_step;     // units to the next scroll step; 0: one before the next unit; -1: none
    bool all_proven; // every plane byte of the range lies in the spans proven at its start
    uint8_t* plane_at;
    const uint8_t* source_at;
    unsigned at; // the cursors' bytes past the proven spans' start
    PixelData data;
};

UnitRange unit_range(int first, int end, bool xored)
{
    UnitRange r;
    r.end = end;
    r.xored = xored;
    // u % pace == 0 exactly when u % units_per_step == 0; show_mki sets 40
    // or 20, and a pace of 0 makes no steps.
    r.pace = units_per_step < 0 ? -units_per_step : units_per_step;
    r.to_line_end = units_to_multiple(first, MKI_UNITS_PER_LINE);
    r.to_step = r.pace != 0 ? units_to_multiple(first, r.pace) % r.pace : -1;
    r.all_proven = first < end && locate_spans(r.plane_at, r.source_at, reach_of(first, end), xored);
    r.at = 0;
    return r;
}

// The n units of a run from unit u on, their grid bytes from flag_b_cursor
// on, through the spans or byte by byte. Each grid byte is used up: its
// bits are shifted out. A 200-line picture's scroll step in mid-line
// splits the run in two.
void draw_run(UnitRange& r, int u, unsigned n, bool spans)
{
    uint8_t* const grid = mki_buffer->flag_b_grid + flag_b_cursor;
    for (unsigned unit = 0; unit < n;) {
        if (r.to_step == 0) {
            scroll_step();
            r.to_step = r.pace;
        }
        const unsigned stop = r.to_step < 0 ? n : std::min(n, unit + unsigned(r.to_step));
        if (r.to_step > 0)
            r.to_step -= int(stop - unit);
        if (spans) {
            const unsigned count = stop - unit, left = unsigned(r.end - u) - unit;
            const unsigned ahead = std::min(left, unsigned(r.to_line_end) - unit + AHEAD_UNITS - MKI_UNITS_PER_LINE);
            const uint8_t* run_data = run_pixel_data(r.data, grid + unit, count, ahead, r.all_proven);
            const unsigned taken = draw_unit_run(grid + unit, count, run_data, r.plane_at, r.source_at,
                                                 r.at + 2 * unit, r.at + 2 * unit);
            pixel_data_taken(r.data, taken, r.all_proven);
            unit = stop;
        } else
            for (; unit < stop; ++unit)
                draw_unit_bytewise(grid[unit], r.xored);
    }
}

// After a run of n units: the grid, the cursors and the place in the
// spans move past it; where it ends a line, a 200-line picture's line is
// shown once more below.
void end_run(UnitRange& r, unsigned n, bool spans)
{
    flag_b_cursor = uint16_t(flag_b_cursor + n);
    if (spans) {
        r.at += 2 * n;
        for (int k = 0; k < 4; ++k) {
            PlaneCursors[k].offset = uint16_t(PlaneCursors[k].offset + 2 * n);
            if (r.xored)
                XorSources[k].offset = uint16_t(XorSources[k].offset + 2 * n);
        }
    }
    r.to_line_end -= int(n);
    if (r.to_line_end != 0)
        return;
    r.to_line_end = MKI_UNITS_PER_LINE;
    if (mki_double_lines && PlaneCursors[0].offset <= MKI_SCREEN_BYTES - 80) {
        if (r.all_proven && r.at >= 80) {
            copy_proven_line_down(r.plane_at, r.at, r.xored);
            r.at += 80;
        } else
            copy_line_down(r.xored);
    }
}

// Units first .. end - 1, a run at a time, each up to a line end and
// inside the grid and the screen.
void draw_units(int first, int end, bool xored)
{
    UnitRange r = unit_range(first, end, xored);
    for (int u = first; u < end;) {
        unsigned room = units_in_bounds();
        if (room == 0)
            return; // and so for every later unit
        const unsigned n = unsigned(std::min({end - u, r.to_line_end, int(room)}));
        if (!r.all_proven)
            r.at = 0;
        const bool spans = r.all_proven || locate_spans(r.plane_at, r.source_at, 2 * n, xored);
        if (spans)
            charge_run(2 * n, xored);
        draw_run(r, u, n, spans);
        end_run(r, n, spans);
        u += int(n);
    }
}

} // namespace

void draw_plain_units(int16_t first_plain_units) { draw_units(0, first_plain_units, false); }

void draw_xor_units(int16_t first, int16_t end) { draw_units(first, end, true); }

void draw_mki_picture(int16_t first_plain_units)
{
    const int16_t* bound = mki_working_bounds;
    flag_b_cursor = 0;
    draw_plain_units(first_plain_units);
    draw_xor_units(first_plain_units, bound[0]);
    if (option_flags & OPT_PALETTE_STEPS) {
        int16_t band_start = MkiChunkBounds[0], band = 800;
        if (mki_double_lines) {
            band_start = int16_t(band_start / 2);
            band = int16_t(band / 2);
        }
        for (uint16_t i = 0; i < 16; ++i) {
            set_palette_entry(i);
            draw_xor_units(band_start, int16_t(band_start + band));
            band_start = int16_t(band_start + band);
        }
    } else {
        draw_xor_units(bound[0], bound[1]);
        for (uint16_t i = 0; i < 16; ++i)
            set_palette_entry(i);
        draw_xor_units(bound[1], bound[2]);
    }
    draw_xor_units(bound[2], bound[3]);
    far_free(mki_buffer);
    mki_buffer = nullptr;
    picture_pause();
}
