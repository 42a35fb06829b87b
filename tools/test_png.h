// PNG files of every kind for the converters' tests and the fuzz seeds,
// written by libpng.
#pragma once

#include <cstdint>
#include <vector>

#include "converters/picture.h"

// Samples row by row, one value per channel (8-bit, or 16-bit values for a
// depth of 16); palette as r, g, b.
struct PngImage {
    int width = 0, height = 0;
    int colour_type = 0, bit_depth = 8;
    std::vector<uint16_t> samples;
    std::vector<uint8_t> palette;
    std::vector<uint8_t> transparency; // tRNS of an indexed file
    bool interlaced = false;           // Adam7
};
// The file's bytes; none when libpng refuses the image.
Bytes png_file(const PngImage& image);
