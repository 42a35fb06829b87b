// The MAG viewer ("MAKI02  " pictures): header, information, flag streams
// and the decoding of flag positions straight into the graphics planes.
#pragma once

#include <cstdint>

// The 32 header bytes after the comment, in file order (the first byte is
// read and not kept).
struct MagHeader {
    uint8_t model_code;
    uint8_t model_flags;
    uint8_t screen_mode; // bit 0: 200-line picture; bit 7: not shown
    uint16_t x_start, y_start, x_last, y_last;
    uint32_t flag_a_offset, flag_b_offset, flag_b_size, pixel_offset, pixel_size;
};
extern MagHeader mag_header;

// One picture's decoding state, set afresh by show_mag for each picture.
struct MagDecodeState {
    uint16_t bytes_per_line; // columns (flag positions) per picture line
    uint16_t line_count;
    bool mag_double_lines;       // each line shown on two screen lines
    uint16_t positions_per_step; // flag positions per scroll step
    uint32_t positions_per_screen;
    uint32_t position_count; // flag positions decoded in all
    uint32_t flag_a_pos;     // next flag A byte in MagFlagBuffer
    uint32_t flag_b_pos;     // next flag B byte in MagFlagBuffer
    uint16_t flag_column;    // FlagLine entry of the next position
    uint8_t flag_mask;       // 0x00 on a picture's first line, then 0xFF
    uint16_t ring_pos;       // next column of the PlaneHistory lines
};
extern MagDecodeState mag_decode_state;

// Flag A then flag B, one far block per picture; nullptr between pictures.
extern uint8_t* MagFlagBuffer;

inline constexpr int MAG_FLAG_LINE_BYTES = 128;
inline constexpr int MAG_RING_LINE = 80;
inline constexpr int MAG_RING_LINES = 16;
inline constexpr int MAG_RING_BYTES = MAG_RING_LINES * MAG_RING_LINE; // columns in the ring
inline constexpr int MAG_HISTORY_LINES = 64; // lines decoded before the last 16 move to the front

// The flag bytes of the line above, one per column. Kept across pictures.
extern uint8_t FlagLine[MAG_FLAG_LINE_BYTES];
// The decoded lines, 80 columns a line whatever the width, by halves: a
// half is four pixels, plane k's four bits of them in the low nibble of
// byte k, the first pixel highest; a column is its left half and its
// right half, and its byte of plane k the left half's nibble above the
// right half's. A copy reaches 16 lines back, a ring of 16 lines (ring
// line i: the last line decoded whose number from the picture's first is
// i modulo 16). History line i is row i + 16; when all of them have been
// decoded into, the last 16 move to rows 0 .. 15 and decoding goes on at
// history line 0, so that from a line decoded into its row the 16 lines
// before it lie just before it, in one piece. Kept across pictures.
extern uint32_t PlaneHistory[MAG_RING_LINES + MAG_HISTORY_LINES][2 * MAG_RING_LINE];

// Where the half that a nibble 1..15 copies lies: 2 * byte_distance +
// odd_half halves back along the rings. Row n - 1 is nibble n.
struct MagCopyEntry {
    uint16_t byte_distance;
    uint8_t odd_half;
};
inline constexpr MagCopyEntry MagCopyTable[15] = {
    {0, 1},   {1, 0},   {2, 0},   {80, 0},  {80, 1},  {160, 0}, {160, 1},  {161, 0},
    {320, 0}, {320, 1}, {321, 0}, {640, 0}, {640, 1}, {641, 0}, {1280, 0},
};

// Shows the picture whose signature has just been read from PictureStream.
void show_mag();
// The picture's pixel data starts here in PictureStream: the decoder
// reads it a block at a time, and drops what it read of the last one.
void mag_pixel_data_starts();
// Decodes the flag positions first .. end - 1; first starts a line.
void decode_mag_range(uint32_t first, uint32_t end);
// A picture's first line is ring line 0: the history as the ring holds
// it, decoding starting again at history line 0 (ring_pos).
void mag_ring_starts();

// FlagLine and PlaneHistory back to their power-on zeros. The program never
// calls it; tests and fuzzers do, for a fresh start.
void mag_reset_history();
// Header, decoding state and history as at the program's start.
void mag_reset();
