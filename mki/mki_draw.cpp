// MKI drawing: unit by unit from the top line down, straight into the
// planes, which are also the history that later lines are XORed with.
#include <algorithm>
#include <cstring>

#include "display/display.h"
#include "driver/driver.h"
#include "mki/mki.h"

namespace {

// Copies the line just drawn onto the next screen line, reading it back
// from the planes.
void copy_line_down(bool xored)
{
    for (int k = 0; k < 4; ++k) {
        FarPtr& to = PlaneCursors[k];
        FarPtr from = {to.segment, uint16_t(to.offset - 80)};
        uint8_t* line = far_span(from, 160);
        if (line && far_span(to, 80) == line + 80) {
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

// One plane-byte step: four pairs, bit 7 of the grid byte first, which is
// shifted out; a clear bit reads nothing and only shifts.
inline uint32_t pack_plane_bytes(uint8_t& flags)
{
    uint32_t planes = 0;
    if ((flags & 0xF0) == 0) { // no pair has data: the common flat area
        flags = uint8_t(flags << 4);
        return planes;
    }
    for (int pair = 0; pair < 4; ++pair) {
        if (flags & 0x80)
            planes = accumulate_pixel_pair(planes, uint8_t(read_byte(PictureStream)));
        else
            planes = accumulate_pixel_pair(planes, 0);
        flags = uint8_t(flags << 1);
    }
    return planes;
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

// The next n * 2 bytes from each cursor (and XOR source), when they lie
// inside the planes: always, for the positions show_mki sets.
inline bool run_spans(uint8_t* planes_at[4], const uint8_t* sources_at[4], unsigned n, bool xored)
{
    for (int k = 0; k < 4; ++k) {
        planes_at[k] = far_span(PlaneCursors[k], 2 * n);
        sources_at[k] = xored ? far_span(XorSources[k], 2 * n) : planes_at[k]; // plain: not read
        if (!planes_at[k] || !sources_at[k])
            return false;
    }
    return true;
}

// The units from u on before the next multiple of m.
inline int units_to_multiple(int u, int m) { return m - ((u % m) + m) % m; }

// Units first .. end - 1, in runs that end before a scroll step or after a
// decoded line; within a run the plane positions are proven once.
void draw_units(int first, int end, bool xored)
{
    // u % pace == 0 exactly when u % units_per_step == 0; show_mki sets 40
    // or 20, and a pace of 0 makes no steps.
    const int pace = units_per_step < 0 ? -units_per_step : units_per_step;
    for (int u = first; u < end;) {
        unsigned room = units_in_bounds();
        if (room == 0)
            return; // and so for every later unit
        uint8_t* const grid = mki_buffer->flag_b_grid;
        if (pace != 0 && u % pace == 0)
            scroll_step();
        int line_end = u + units_to_multiple(u, MKI_UNITS_PER_LINE);
        int run_end = std::min(end, line_end);
        if (pace != 0)
            run_end = std::min(run_end, u + units_to_multiple(u, pace));
        run_end = std::min(run_end, u + int(room));
        unsigned n = unsigned(run_end - u);
        uint8_t* planes_at[4];
        const uint8_t* sources_at[4];
        bool spans = run_spans(planes_at, sources_at, n, xored);

        for (unsigned i = 0; i < 2 * n; i += 2) {
            uint8_t flags = grid[flag_b_cursor];
            for (unsigned half = i; half < i + 2; ++half) {
                uint32_t planes = pack_plane_bytes(flags);
                if (spans && xored)
                    store_plane_bytes_xor(planes_at, sources_at, half, planes);
                else if (spans)
                    store_plane_bytes(planes_at, half, planes);
                else if (xored)
                    store_plane_bytes_xor(planes);
                else
                    store_plane_bytes(planes);
            }
            grid[flag_b_cursor++] = flags; // used up
        }
        u = run_end;
        if (spans)
            for (int k = 0; k < 4; ++k) {
                PlaneCursors[k].offset = uint16_t(PlaneCursors[k].offset + 2 * n);
                if (xored)
                    XorSources[k].offset = uint16_t(XorSources[k].offset + 2 * n);
            }
        if (mki_double_lines && u == line_end && PlaneCursors[0].offset <= MKI_SCREEN_BYTES - 80)
            copy_line_down(xored);
    }
}

} // namespace

void draw_plain_units(int16_t first_plain_units) { draw_units(0, first_plain_units, false); }

void draw_xor_units(int16_t first, int16_t end) { draw_units(first, end, true); }

void draw_mki_picture(int16_t first_plain_units)
{
    const int16_t* bound = mki_chunk_bounds;
    flag_b_cursor = 0;
    draw_plain_units(first_plain_units);
    draw_xor_units(first_plain_units, bound[0]);
    if (option_flags & OPT_PALETTE_STEPS) {
        int16_t s = MkiChunkBounds[0], band = 800;
        if (mki_double_lines) {
            s = int16_t(s / 2);
            band = int16_t(band / 2);
        }
        for (uint16_t i = 0; i < 16; ++i) {
            set_palette_entry(i);
            draw_xor_units(s, int16_t(s + band));
            s = int16_t(s + band);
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
