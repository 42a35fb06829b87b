// hinoki-pack's rules, apart from its command line: the colours of a PNG
// picture as 16 colour numbers on the PC-98's 4-bit levels, and the check
// that a written file shows as the picture it was made from.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "converters/converters.h"

struct PackedColours {
    std::vector<uint8_t> numbers;                 // a colour number per pixel
    std::array<std::array<uint8_t, 3>, 16> levels{}; // red, green, blue 0..15 of each number
    int count = 0;                                // numbers in use, 1..16
    int source_colours = 0;                       // distinct colours of the PNG
    std::vector<std::string> warnings;            // colours the levels changed or merged
    std::string note;                             // what --quantize did
};

// At most 16 colours, each to its nearest level per channel; more only
// with allow_quantize, reduced by libimagequant with its dithering.
bool pack_colours(const PngPixels& png, bool allow_quantize, PackedColours& out, std::string& error);
// The file's 48 palette bytes: green, red, blue of each number, level x 17.
void set_palette_bytes(const PackedColours& colours, std::array<uint8_t, 48>& palette);

// Whether the viewer showed the picture exactly: its pixels from the left
// edge shifted by left (each line twice when doubled), colour 0 around it,
// and its 16 palette entries. Otherwise difference says where it is not.
bool shows_as(const ViewedPicture& viewed, const Picture& picture, int left, bool double_lines,
              std::string& difference);
