// Pictures for tests, benchmarks and fuzz seeds.
#pragma once

#include <array>
#include <cstdint>

#include "converters/picture.h"

// Picture-like content: flat areas, gradients dithered in 16 colours,
// shapes, a noisy band and thin lines, so that an encoder meets both
// repeats and literal data. Deterministic for a seed.
Picture make_test_picture(int width, int height, unsigned seed);
// A palette with distinct colours, each level's low four bits set too
// (only the upper four reach the hardware).
std::array<uint8_t, 48> make_test_palette(unsigned seed);
