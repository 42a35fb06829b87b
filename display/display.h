// The PC-98 display as the viewer drives it: screen set-up and restore, the
// scroll-in reveal and pacing, planar pixel packing and the palette.
#pragma once

#include <cstdint>

#include "machine/machine.h"

// ---- hardware: ports and values the viewer uses ----

inline constexpr uint16_t PORT_GDC_PARAMETER = 0xA0;
inline constexpr uint16_t PORT_GDC_COMMAND = 0xA2;
inline constexpr uint16_t PORT_PALETTE_INDEX = 0xA8;
inline constexpr uint16_t PORT_PALETTE_GREEN = 0xAA;
inline constexpr uint16_t PORT_PALETTE_RED = 0xAC;
inline constexpr uint16_t PORT_PALETTE_BLUE = 0xAE;
inline constexpr uint16_t PORT_MODE_FLIPFLOP = 0x6A;
inline constexpr uint16_t PORT_ACCESS_PAGE = 0xA6;
inline constexpr uint16_t PORT_SYSTEM = 0x31;
inline constexpr uint8_t GDC_SCROLL = 0x70;

// ---- screen set-up and restore ----

void setup_graphics_screen();
int restore_text_screen();

// ---- scroll-in reveal and pacing ----

struct ScrollState {
    uint16_t area1_start;
    uint16_t area1_lines;
    uint16_t area2_start;
    uint16_t area2_lines;
};
inline constexpr uint16_t SCROLL_BASE = 0xC000;
extern ScrollState scroll_state;
extern uint8_t scroll_im_bit;

void scroll_step();
void scroll_to_rest();
int picture_pause();

// ---- planar pixel packing ----

// Left 0..3, then right 0..3; indexed by a colour number.
extern const uint8_t NibblePlaneTables[8][16];
extern uint8_t PlaneAccumulator[4];
extern const uint16_t plane_segment[4];
extern FarPtr PlaneCursors[4];
extern FarPtr XorSources[4];

void reset_plane_cursors();

inline void accumulate_pixel_pair(uint8_t d)
{
    unsigned hi = d >> 4, lo = d & 0x0F;
    for (int k = 0; k < 4; ++k)
        PlaneAccumulator[k] =
            uint8_t((PlaneAccumulator[k] << 2) | NibblePlaneTables[k][hi] | NibblePlaneTables[4 + k][lo]);
}

inline void store_plane_bytes()
{
    for (int k = 0; k < 4; ++k) {
        far_write(PlaneCursors[k], PlaneAccumulator[k]);
        ++PlaneCursors[k].offset;
    }
}

inline void store_plane_bytes_xor()
{
    for (int k = 0; k < 4; ++k) {
        far_write(PlaneCursors[k], uint8_t(PlaneAccumulator[k] ^ far_read(XorSources[k])));
        ++PlaneCursors[k].offset;
        ++XorSources[k].offset;
    }
}

// ---- palette ----

extern uint8_t PaletteBuffer[48]; // green, red, blue of entries 0..15, as in the file
extern uint16_t palette_read_pos;

void set_palette_entry(uint16_t entry);

// Every display global back to its start value (tests and fuzzing).
void display_reset();
