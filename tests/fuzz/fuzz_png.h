// Shared by the PNG fuzz target and its replay test: one input is a mode
// byte, then a PNG file, read as hinoki-pack reads it and, when its size
// fits the screen, its colours put on the PC-98's levels.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "converters/pack.h"

// Bits of the mode byte.
inline constexpr uint8_t FUZZ_QUANTIZE = 0x01; // --quantize: more than 16 colours reduced

// nullptr when what was read holds together, otherwise what does not.
inline const char* fuzz_png_input(const uint8_t* data, size_t size)
{
    if (size == 0)
        return nullptr;
    uint8_t mode = data[0];
    static std::string file;
    file.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    FILE* stream = fmemopen(file.data(), file.size(), "rb");
    if (!stream)
        return file.empty() ? nullptr : "the input could not be opened as a stream";
    PngPixels png;
    std::string error;
    bool read = read_png_stream(stream, png, error);
    std::fclose(stream);
    if (!read)
        return error.empty() ? "a PNG refused with no reason" : nullptr;
    if (png.width < 1 || png.height < 1)
        return "a PNG read with no pixels";
    size_t pixels = size_t(png.width) * size_t(png.height);
    if (png.width > 640 || png.height > 400) // hinoki-pack refuses it here
        return png.width > 4096 || png.height > 4096 || png.rgb.size() == 3 * pixels ? nullptr : "pixels not all read";
    if (png.rgb.size() != 3 * pixels || (png.indexed && png.index.size() != pixels))
        return "pixels not all read";
    PackedColours colours;
    if (!pack_colours(png, mode & FUZZ_QUANTIZE, colours, error))
        return error.empty() ? "colours refused with no reason" : nullptr;
    if (colours.numbers.size() != pixels || colours.count < 1 || colours.count > 16)
        return "colour numbers not one a pixel, or not 1 to 16 of them";
    for (uint8_t n : colours.numbers)
        if (n >= colours.count)
            return "a colour number past those in use";
    return nullptr;
}
