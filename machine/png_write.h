// PNG files: the one writer of the captures, the terminal's kitty frames,
// the converters and the benchmarks. libpng and libdeflate are loaded with
// the first file written, so a program that writes none never loads them.
// A thread keeps its compressor and buffers for its next file. Self-contained
// (no machine state), so that a module links its own copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "machine/machine.h"

// Pixels row by row. With a palette, colour numbers 0..15 a byte coloured
// by the 16 levels (each level x 17): a 4-bit indexed PNG. Without one,
// colours of bytes_per_pixel bytes: 3 red, green, blue; 4 a little-endian
// word 0x..RRGGBB (its top byte unread). Colours are written as a palette
// PNG in the fewest bits a pixel when there are at most 256 of them, else
// as RGB.
struct PngPicture {
    int width = 0, height = 0;
    const uint8_t* pixels = nullptr;
    const PaletteLevels* palette = nullptr;
    int bytes_per_pixel = 3;
    size_t stride = 0; // bytes from one row to the next; 0: the rows follow one another
};

// compression_level 1 (fast) .. 9 (small), libdeflate's levels, or 0 for
// the default: 6 for a palette PNG, 8 for RGB. false on a failure, with
// errno set (EINVAL: a picture of no pixels or a colour number beyond 15;
// ENOSYS: no libpng or libdeflate); a file is left as far as it got.
bool write_png_picture(FILE* file, const PngPicture& picture, int compression_level);
// The same file in memory, in png (empty after a failure).
bool encode_png_picture(const PngPicture& picture, int compression_level, std::string& png);
