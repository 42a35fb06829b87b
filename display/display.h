// The PC-98 display as the viewer drives it: screen set-up and restore, the
// scroll-in reveal and pacing, planar pixel packing and the palette.
#pragma once

#include <array>
#include <cstddef>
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

// Left k: 2 where bit k of the colour is set; right k: 1.
#define HINOKI_LEFT(k)                                                                                            \
    {(0 >> k & 1) * 2, (1 >> k & 1) * 2, (2 >> k & 1) * 2, (3 >> k & 1) * 2, (4 >> k & 1) * 2, (5 >> k & 1) * 2,  \
     (6 >> k & 1) * 2, (7 >> k & 1) * 2, (8 >> k & 1) * 2, (9 >> k & 1) * 2, (10 >> k & 1) * 2, (11 >> k & 1) * 2, \
     (12 >> k & 1) * 2, (13 >> k & 1) * 2, (14 >> k & 1) * 2, (15 >> k & 1) * 2}
#define HINOKI_RIGHT(k)                                                                                           \
    {0 >> k & 1, 1 >> k & 1, 2 >> k & 1,  3 >> k & 1,  4 >> k & 1,  5 >> k & 1,  6 >> k & 1,  7 >> k & 1,          \
     8 >> k & 1, 9 >> k & 1, 10 >> k & 1, 11 >> k & 1, 12 >> k & 1, 13 >> k & 1, 14 >> k & 1, 15 >> k & 1}

// Left 0..3, then right 0..3; indexed by a colour number.
inline constexpr uint8_t NibblePlaneTables[8][16] = {HINOKI_LEFT(0),  HINOKI_LEFT(1),  HINOKI_LEFT(2),
                                                     HINOKI_LEFT(3),  HINOKI_RIGHT(0), HINOKI_RIGHT(1),
                                                     HINOKI_RIGHT(2), HINOKI_RIGHT(3)};
#undef HINOKI_LEFT
#undef HINOKI_RIGHT

// The eight look-ups of a data byte d done once: byte k of entry d is
// left k [d >> 4] | right k [d & 0x0F], the pair's two bits for plane k.
constexpr std::array<uint32_t, 256> pair_bits_of_bytes()
{
    std::array<uint32_t, 256> table{};
    for (unsigned d = 0; d < 256; ++d)
        for (unsigned k = 0; k < 4; ++k)
            table[d] |= uint32_t(NibblePlaneTables[k][d >> 4] | NibblePlaneTables[4 + k][d & 0x0F]) << (8 * k);
    return table;
}
inline constexpr std::array<uint32_t, 256> PixelPairPlaneBits = pair_bits_of_bytes();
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

// The decoders' loops keep the four PlaneAccumulator bytes in one word,
// plane k in byte k, and write through plane spans proven for a whole run
// (far_span), so that a data byte costs one look-up and a column no
// window look-ups. The cursors move once the run is written.

inline uint32_t accumulate_pixel_pair(uint32_t planes, uint8_t d)
{
    return ((planes << 2) & 0xFCFCFCFCu) | PixelPairPlaneBits[d];
}

// Byte i of each plane's span.
inline void store_plane_bytes(uint8_t* const planes_at[4], unsigned i, uint32_t planes)
{
    planes_at[0][i] = uint8_t(planes);
    planes_at[1][i] = uint8_t(planes >> 8);
    planes_at[2][i] = uint8_t(planes >> 16);
    planes_at[3][i] = uint8_t(planes >> 24);
}

inline void store_plane_bytes_xor(uint8_t* const planes_at[4], const uint8_t* const sources_at[4], unsigned i,
                                  uint32_t planes)
{
    planes_at[0][i] = uint8_t(planes ^ sources_at[0][i]);
    planes_at[1][i] = uint8_t((planes >> 8) ^ sources_at[1][i]);
    planes_at[2][i] = uint8_t((planes >> 16) ^ sources_at[2][i]);
    planes_at[3][i] = uint8_t((planes >> 24) ^ sources_at[3][i]);
}

// Runs of columns at once, for the decoders' runs between two events: the
// same bytes as store_plane_bytes (or store_plane_bytes_xor) column by
// column, column i at byte i of each plane's span. Each has a portable
// form and, where the processor has AVX2, a vector form; the choice is
// made once at the start (planar_avx2; tests switch it to try both).
extern bool planar_avx2;

// Bytes directed by bits, for the flag B bytes of eight MAG positions and
// the pixel pairs of an MKI unit: for each of count bit bytes (bit 7
// first), the next byte from `from` for each set bit and 0 for each clear
// one, eight bytes to `to` per bit byte. Returns the bytes taken; from
// holds eight bytes to spare past them.
unsigned spread_bytes(const uint8_t* bits, unsigned count, const uint8_t* from, uint8_t* to);

// Plane k's bytes of a run lie k planes on from plane 0's (machine_planes
// is one block), so that one position reaches all four.
inline constexpr ptrdiff_t PLANE_STRIDE = PLANE_BYTES;

// The pixel pairs of MKI units: spread_bytes of count bit bytes, then the
// 2 x count columns they make (eight pixels a column, four bytes of two
// pixels each, the left pixel in the high nibble) packed as
// accumulate_pixel_pair packs them, XORed with the bytes from source on
// (none where source is null), and stored from to on; both are plane 0's
// bytes, a plane apart from the others. Returns the bytes taken from
// `from`, which holds eight bytes to spare past them.
unsigned store_spread_pixel_columns(const uint8_t* bits, unsigned count, const uint8_t* from, uint8_t* to,
                                    const uint8_t* source);

// The set bits of count bytes.
unsigned bits_set(const uint8_t* bytes, unsigned count);

// ---- palette ----

extern uint8_t PaletteBuffer[48]; // green, red, blue of entries 0..15, as in the file
extern uint16_t palette_read_pos;

void set_palette_entry(uint16_t entry);

// Every display global back to its start value (tests and fuzzing).
void display_reset();
