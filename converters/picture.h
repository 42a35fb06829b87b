// A picture of 4-bit colour numbers, as the encoders take it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;       // colour numbers 0..15, row by row
    std::array<uint8_t, 48> palette{}; // green, red, blue of entries 0..15, 8-bit levels
    std::string comment;               // bytes as stored (Shift-JIS)

    uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    void set(int x, int y, uint8_t c) { pixels[size_t(y) * size_t(width) + size_t(x)] = c; }
};
