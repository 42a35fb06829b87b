#include "tools/test_picture.h"

#include <cmath>

namespace {
// A small fixed generator, the same on every platform.
struct Random {
    uint32_t state;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

const uint8_t BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
} // namespace

std::array<uint8_t, 48> make_test_palette(unsigned seed)
{
    std::array<uint8_t, 48> palette{};
    Random r{seed * 2654435761u + 1};
    for (int c = 0; c < 16; ++c)
        for (int k = 0; k < 3; ++k)
            palette[size_t(3 * c + k)] = uint8_t(((r.next() % 16) << 4) | (r.next() % 16));
    return palette;
}

Picture make_test_picture(int width, int height, unsigned seed)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.pixels.assign(size_t(width) * size_t(height), 0);
    p.palette = make_test_palette(seed);
    Random r{seed * 747796405u + 12345};
    int cx = int(r.next() % unsigned(width > 0 ? width : 1)), cy = int(r.next() % unsigned(height > 0 ? height : 1));
    double radius = 0.2 * (width < height ? width : height) + 10;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // sky: a vertical gradient dithered over colours 1..7
            int level = (y * 7 * 16) / (height > 0 ? height : 1);
            uint8_t c = uint8_t(1 + (level + BAYER[y & 3][x & 3]) / 16);
            // a disc in flat colour 9 with a ring of 10
            double d = std::hypot(x - cx, y - cy);
            if (d < radius)
                c = 9;
            else if (d < radius + 3)
                c = 10;
            // ground: checkered tiles
            if (y > height * 3 / 4)
                c = uint8_t(((x / 16 + y / 8) & 1) ? 12 : 13);
            // a noisy band that no copy can predict
            if (y > height / 2 && y < height / 2 + 6)
                c = uint8_t(r.next() & 15);
            // thin diagonal lines
            if ((x + y) % 97 == 0 || (x - y + 4096) % 131 == 0)
                c = 15;
            p.set(x, y, c);
        }
    return p;
}
