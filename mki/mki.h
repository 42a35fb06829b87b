// The MKI viewer ("MAKI01A " and "MAKI01B " pictures).
#pragma once

#include <cstdint>

// The eight header words, in file order (most significant byte first there).
struct MkiHeader {
    uint16_t flag_b_size;
    uint16_t pixel_a_size;
    uint16_t pixel_b_size;
    uint16_t screen_mode; // bit 0: a 200-line picture
    uint16_t x_start;
    uint16_t y_start;
    uint16_t x_end; // first column after the picture
    uint16_t y_end; // first line after the picture
};

inline constexpr uint16_t MKI_FLAG_A_BYTES = 1000;
inline constexpr uint16_t MKI_GRID_BYTES = 16000; // one byte per 16-pixel unit of 400 lines
inline constexpr uint16_t MKI_UNITS_PER_LINE = 40;
inline constexpr uint16_t MKI_SCREEN_BYTES = 32000; // one plane of 400 lines

// The one far block of a picture: flag A as read, then flag B spread out so
// that unit u finds its eight pixel-pair bits at flag_b_grid[u].
struct MkiBuffer {
    uint8_t flag_a[MKI_FLAG_A_BYTES];
    uint8_t flag_b_grid[MKI_GRID_BYTES];
};
static_assert(sizeof(MkiBuffer) == 17000);

// Unit numbers at which the drawing changes pace or palette (400 lines).
extern const int16_t MkiChunkBounds[4];

// Per-picture state, set afresh by show_mki.
extern MkiBuffer* mki_buffer;
// Header, buffer and drawing state as at the program's start.
void mki_reset();
extern MkiHeader mki_header;
extern int16_t mki_working_bounds[4]; // working copy, halved for 200 lines
extern int16_t units_per_step;      // units per scroll step: 40, or 20 for 200 lines
extern uint8_t mki_double_lines;    // 1: each decoded line is shown twice
extern uint16_t flag_a_cursor;      // index into flag_a
extern uint16_t flag_b_cursor;      // index into flag_b_grid

// first_plain_units: 80 for "MAKI01A ", 160 for "MAKI01B "; also the XOR
// distance in units (2 or 4 decoded lines).
void show_mki(int16_t first_plain_units);

// Draws the pixel data into the planes, frees mki_buffer and pauses.
void draw_mki_picture(int16_t first_plain_units);
// Units 0 .. first_plain_units - 1, stored as decoded.
void draw_plain_units(int16_t first_plain_units);
// Units first .. end - 1, each XORed with the planes first_plain_units back;
// the ranges of one picture must follow each other in increasing order.
void draw_xor_units(int16_t first, int16_t end);
