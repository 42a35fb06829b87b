// MKI drawing: unit by unit from the top line down, straight into the
// planes, which are also the history that later lines are XORed with.
#include "display/display.h"
#include "driver/driver.h"
#include "mki/mki.h"

namespace {

// Copies the line just drawn onto the next screen line, reading it back
// from the planes.
void copy_line_down(bool xored)
{
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 80; ++i) {
            FarPtr& to = PlaneCursors[k];
            far_write(to, far_read({to.segment, uint16_t(to.offset - 80)}));
            ++to.offset;
        }
    if (xored)
        for (FarPtr& source : XorSources)
            source.offset = uint16_t(source.offset + 80);
}

void draw_unit(int16_t u, bool xored)
{
    // The ranges are fixed by first_plain_units, not by the file; this only
    // keeps any other call inside the grid and the screen.
    if (flag_b_cursor >= MKI_GRID_BYTES || PlaneCursors[0].offset > MKI_SCREEN_BYTES - 2)
        return;
    if (u % units_per_step == 0)
        scroll_step();
    uint8_t& flags = mki_buffer->flag_b_grid[flag_b_cursor];
    for (int half = 0; half < 2; ++half) {
        for (uint8_t& a : PlaneAccumulator)
            a = 0;
        for (int pair = 0; pair < 4; ++pair) {
            accumulate_pixel_pair((flags & 0x80) ? uint8_t(read_byte(PictureStream)) : uint8_t(0));
            flags = uint8_t(flags << 1);
        }
        if (xored)
            store_plane_bytes_xor();
        else
            store_plane_bytes();
    }
    if (mki_double_lines && (u + 1) % MKI_UNITS_PER_LINE == 0 &&
        PlaneCursors[0].offset <= MKI_SCREEN_BYTES - 80)
        copy_line_down(xored);
    ++flag_b_cursor;
}

} // namespace

void draw_plain_units(int16_t first_plain_units)
{
    for (int u = 0; u < first_plain_units; ++u)
        draw_unit(int16_t(u), false);
}

void draw_xor_units(int16_t first, int16_t end)
{
    for (int u = first; u < end; ++u)
        draw_unit(int16_t(u), true);
}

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
