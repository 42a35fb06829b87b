// Draws the bundled sample pictures, each scene by its own code, in 16
// colours with ordered dithering, and writes them with the encoder:
//   make_samples FOLDER
// Deterministic: the same scenes every time (but for the last bits of the
// C library's sin and exp, which may move a dithered pixel or two). The
// committed MAG samples were written when the encoder took the nearest
// fitting copy; its files of the same pictures are now smaller and show
// the same, and the committed ones are kept as they are.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "converters/mag_encoder.h"
#include "converters/mki_encoder.h"

namespace {

// ---- tools of the trade ----

struct Rgb {
    int r, g, b; // 0..15, the analog palette's levels
};

// Shift-JIS bytes of the comments, by the code page 932 table (written
// out here, so the tool needs no converter).
const char* const SUNSET_TEXT = "\x97\x5B\x8F\xC4\x82\xAF\x82\xCC\x8A\x43";           // 夕焼けの海
const char* const MOUNTAIN_TEXT = "\x8E\x52\x82\xCC\x8C\x69\x90\x46";                  // 山の景色
const char* const FIREWORK_TEXT = "\x89\xC4\x82\xCC\x89\xD4\x89\xCE";                  // 夏の花火
const char* const MOON_TEXT = "\x8C\x8E\x96\xE9\x82\xCC\x8B\x75";                      // 月夜の丘
const char* const AURORA_TEXT = "\x83\x49\x81\x5B\x83\x8D\x83\x89\x82\xCC\x96\xE9";    // オーロラの夜

// Entries are stored green, red, blue, and a level times 17 spreads 0..15 over 0..255, so 8
// becomes 136. The scenes name colours by their place in this list, so moving an entry recolours
// whatever uses its number.
void set_palette(Picture& p, std::initializer_list<Rgb> colours)
{
    size_t c = 0;
    for (const Rgb& rgb : colours) {
        p.palette[3 * c] = uint8_t(rgb.g * 17);
        p.palette[3 * c + 1] = uint8_t(rgb.r * 17);
        p.palette[3 * c + 2] = uint8_t(rgb.b * 17);
        ++c;
    }
}

// A MAG comment begins with 23 bytes of machine code and author, which
// the viewer prints on a line of their own.
std::string mag_comment(const std::string& text)
{
    // The head is 18 characters long, so resize adds five spaces; a longer one would be cut at 23,
    // which keeps the text after it in place.
    std::string head = "PC98hinoki samples";
    head.resize(23, ' ');
    return head + text;
}

// The scenes start from a canvas filled with colour 0 and then overwrite it, later objects
// covering earlier ones.
Picture blank(int width, int height, const std::string& comment)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.pixels.assign(size_t(width) * size_t(height), 0);
    p.comment = comment;
    return p;
}

// An ordered dithering matrix: the values 0 to 63 occur once each, spread so that neighbours
// differ widely and a partial mix of two colours looks even.
const int BAYER[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// The half step keeps the result between 1/128 and 127/128, so a fraction of exactly 0 never picks
// the next colour. The matrix repeats every 8 pixels both ways.
double threshold(int x, int y) { return (BAYER[y & 7][x & 7] + 0.5) / 64.0; }

double clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// A position along a ramp of colour numbers (0 = the first), dithered
// between the two entries it falls between.
uint8_t ramp(std::initializer_list<uint8_t> colours, double v, int x, int y)
{
    // v counts entries, not a share of the ramp: three colours run from 0 to 2. At v = 2.3 the
    // fraction 0.3 exceeds 19 of the 64 thresholds, so 19 pixels in 64 take entry 3 and the rest
    // entry 2. The list must not be empty. Callers that put the pixel's present colour first use
    // the ramp as an overlay that fades in.
    const uint8_t* c = colours.begin();
    int last = int(colours.size()) - 1;
    if (v <= 0)
        return c[0];
    if (v >= last)
        return c[last];
    int i = int(v);
    return v - i > threshold(x, y) ? c[i + 1] : c[i];
}

// A fixed scramble of position and seed in place of a running generator, so a pixel's value does
// not depend on drawing order, and scenery can be evaluated twice with the same result.
uint32_t hash(int x, int y, uint32_t seed)
{
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    return h ^ (h >> 15);
}

// The low 24 bits divided by 2^24 give a value from 0 up to but not including 1.
double random01(int x, int y, uint32_t seed) { return (hash(x, y, seed) & 0xFFFFFF) / double(0x1000000); }

// Maps 0 to 0 and 1 to 1 with a flat slope at both ends, so the noise shows no creases where its
// cells meet.
double smooth(double t) { return t * t * (3 - 2 * t); }

double value_noise(double x, double y, uint32_t seed)
{
    // floor rather than a plain cast, so that negative coordinates also get a fraction in 0..1.
    // The four corner values of the cell are blended first across, then down.
    int xi = int(std::floor(x)), yi = int(std::floor(y));
    double fx = smooth(x - xi), fy = smooth(y - yi);
    double a = random01(xi, yi, seed), b = random01(xi + 1, yi, seed);
    double c = random01(xi, yi + 1, seed), d = random01(xi + 1, yi + 1, seed);
    return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
}

// Fractal noise in 0..1: octaves of value noise, each half the size.
double fbm(double x, double y, int octaves, uint32_t seed)
{
    double sum = 0, weight = 0.5, total = 0;
    for (int o = 0; o < octaves; ++o) {
        // Each octave shifts the seed by 101, so that the layers do not repeat one pattern at
        // different scales.
        sum += weight * value_noise(x, y, seed + uint32_t(o) * 101);
        total += weight;
        weight *= 0.5;
        x *= 2;
        y *= 2;
    }
    // Dividing by the summed weights brings the result back to 0..1: three octaves weigh 0.5 +
    // 0.25 + 0.125 = 0.875. At least one octave is needed, or this would divide zero by zero.
    return sum / total;
}

// A ridge line: one height per column, by midpoint displacement.
std::vector<double> ridge(int width, double base, double roughness, uint32_t seed)
{
    // Halving needs a power of two, so 640 columns are built as 1024 and cut at the end. The extra
    // entry at the far end lets the last midpoint read its right neighbour.
    int size = 1;
    while (size < width)
        size *= 2;
    std::vector<double> h(size_t(size) + 1, base);
    double amplitude = roughness;
    // Coarse steps come first, because a midpoint averages two heights that earlier rounds have
    // settled: 512 from 0 and 1024, then 256 and 768. The random shift shrinks to 0.55 of its size
    // per round, so large shapes dominate and fine ones only roughen.
    for (int step = size; step > 1; step /= 2, amplitude *= 0.55)
        for (int i = step / 2; i < size; i += step)
            h[size_t(i)] = (h[size_t(i - step / 2)] + h[size_t(i + step / 2)]) / 2 +
                           (random01(i, step, seed) - 0.5) * 2 * amplitude;
    h.resize(size_t(width));
    return h;
}

void dot(Picture& p, double x, double y, double radius, uint8_t colour)
{
    // The centre is rounded to a pixel first. With the extra 0.3, radius 0.7 allows a squared
    // distance of 0.79 and draws one pixel, while 1.6 allows 2.86 and draws a 3 by 3 block. Pixels
    // outside the picture are skipped, so callers may draw across the edge.
    int r = int(std::ceil(radius));
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            int px = int(std::lround(x)) + dx, py = int(std::lround(y)) + dy;
            if (px >= 0 && py >= 0 && px < p.width && py < p.height && dx * dx + dy * dy <= radius * radius + 0.3)
                p.set(px, py, colour);
        }
}

// ---- 夕焼けの海: the sun setting over the sea ----

Picture sunset()
{
    Picture p = blank(640, 400, mag_comment(std::string(SUNSET_TEXT) + " - the sun sets over the sea"));
    set_palette(p, {{0, 0, 1},    {3, 1, 6},   {6, 2, 8},   {10, 3, 8},  {14, 5, 5},   {15, 8, 3},
                    {15, 11, 4},  {15, 14, 9}, {15, 15, 14}, {1, 2, 5},  {2, 3, 8},    {4, 5, 10},
                    {9, 5, 9},    {5, 2, 5},   {9, 3, 6},   {15, 9, 7}});
    const int horizon = 262;
    const double sun_x = 420, sun_y = 268, sun_r = 46;
    std::vector<double> island = ridge(640, 0, 10, 11);
    std::vector<double> rocks = ridge(640, 0, 24, 12);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            // Squeezing x by 0.8 makes the glow wider than it is high; the disc itself is measured
            // below without it, so that it stays round.
            double d = std::hypot((x - sun_x) * 0.8, y - sun_y);
            uint8_t c;
            if (y < horizon) {
                double t = double(y) / horizon;
                // The ramp climbs from colour 1 at the top towards 7 at the horizon, and the
                // second term lifts it by up to 2.4 entries near the sun.
                double v = 6.2 * std::pow(t, 1.35) + 2.4 * std::exp(-d / 150);
                c = ramp({1, 2, 3, 4, 5, 6, 7}, v, x, y);
                // Long clouds lying over the glow, lit from below.
                double band = std::exp(-std::pow((y - 150) / 60.0, 2));
                double n = fbm(x / 170.0, y / 16.0, 4, 3) * band;
                if (n > 0.36) {
                    // Where the cloud is thicker, n is larger and the colour darker; nearness to
                    // the sun and a lower row make it lighter.
                    double lit = 0.2 + 1.6 * std::exp(-d / 230) - (n - 0.36) * 6 + (y - 120) / 160.0;
                    c = ramp({13, 14, 15}, 2 * lit, x, y);
                }
                if (std::hypot(x - sun_x, y - sun_y) < sun_r) {
                    // The sun's centre lies below the horizon, so only its upper part is drawn.
                    // The gaps fall on rows 248, 249, 256 and 257, where the sky colour stays.
                    bool gap = y > sun_y - 22 && (y % 8) < 2; // bands of haze across the low sun
                    if (!gap)
                        c = ramp({7, 8}, 1.6 - std::hypot(x - sun_x, y - sun_y) / sun_r, x, y);
                }
                // A far island on the horizon, and the rocks of the shore.
                double hill = 26 * std::exp(-std::pow((x - 150) / 95.0, 2)) + island[size_t(x)];
                // Painted after the sky and sun, so it covers them. The limit of 330 keeps the
                // island's uneven ridge from showing under the sun, whose disc starts near column
                // 374.
                if (x < 330 && y > horizon - hill)
                    c = 13;
            } else {
                double t = double(y - horizon) / (400 - horizon);
                // The 3 keeps the first row of water from dividing by zero. A noise cell is 1 /
                // (1.6 * z) columns wide: about 2 at the horizon and 87 on the bottom row.
                double z = 1.0 / (y - horizon + 3); // nearer waves are larger
                double wave = fbm(x * z * 1.6, y * 0.7, 3, 5);
                double v = 2.2 * std::pow(t, 0.6) + (wave - 0.5) * 1.4;
                c = ramp({11, 10, 9}, v, x, y);
                // The sun's path on the water: broken streaks, wider nearer.
                double half = 18 + (y - horizon) * 0.95;
                double s = std::exp(-std::pow((x - sun_x) / half, 2) * 2);
                double streak = fbm(x * z * 3.2, y * 0.9, 2, 9) * s + s * 0.25;
                if (streak > 0.42)
                    c = ramp({12, 4, 5, 6, 7}, (streak - 0.42) * 9, x, y);
                else if (t < 0.08 && s < 0.3)
                    c = ramp({12, 11}, t * 12 + wave, x, y);
            }
            // The shore is about 58 rows high at the left edge and sinks quickly; the 6 taken off
            // brings it below zero further right, where nothing is drawn. It comes last, over sky
            // and water alike.
            double rock = 64 * std::exp(-x / 85.0) + rocks[size_t(x)] * 0.5 - 6;
            if (rock > 0 && y > 400 - rock)
                c = 0;
            p.set(x, y, c);
        }
    // Birds on their way home.
    const double birds[][3] = {{250, 120, 7}, {272, 104, 5}, {290, 126, 6}, {560, 70, 4}, {575, 80, 4}};
    for (const auto& b : birds)
        for (double u = -b[2]; u <= b[2]; u += 0.5)
            dot(p, b[0] + u, b[1] - std::abs(u) * 0.55 + std::abs(std::sin(u * 0.7)) * 1.2, 0.6, 0);
    return p;
}

// ---- 山の景色: snowy mountains over a lake (200 lines) ----

Picture mountains()
{
    Picture p = blank(640, 200, mag_comment(std::string(MOUNTAIN_TEXT) + " - mountains over a lake"));
    set_palette(p, {{1, 3, 1},    {3, 6, 13},  {5, 9, 15},  {9, 12, 15},  {13, 14, 15}, {7, 8, 12},
                    {12, 10, 9},  {5, 4, 6},   {9, 7, 8},   {15, 15, 15}, {9, 10, 13},  {2, 5, 2},
                    {4, 8, 3},    {8, 11, 4},  {3, 5, 10},  {7, 10, 14}});
    const int shore = 162;
    std::vector<double> far = ridge(640, 84, 26, 21), mid = ridge(640, 104, 50, 22), near = ridge(640, 150, 7, 23);
    for (int x = 0; x < 640; ++x) { // two great peaks in the middle range
        // Heights are row numbers, so subtracting raises the ridge: by 38 rows around column 230
        // and 26 around column 470.
        mid[size_t(x)] -= 38 * std::exp(-std::pow((x - 230) / 70.0, 2)) + 26 * std::exp(-std::pow((x - 470) / 60.0, 2));
        near[size_t(x)] += 6 * std::sin(x / 90.0);
    }
    // Gives the colour of one point above the shore, testing the nearest layer first and returning
    // at once, so forest hides rock and rock hides the far range. It reads no pixels, which lets
    // the lake ask for mirrored points.
    auto scene = [&](int x, int y) -> uint8_t {
        // Row difference across six columns, fewer at the edges, where the indices are held inside
        // the picture. A negative slope means the ground rises to the right, so the face looks
        // left.
        double m = mid[size_t(x)], slope = mid[size_t(std::min(x + 3, 639))] - mid[size_t(std::max(x - 3, 0))];
        if (y >= near[size_t(x)]) { // forest: foliage texture, lit from the left
            double leaf = fbm(x / 3.0, y / 2.0, 2, 31);
            double v = 1.8 - (y - near[size_t(x)]) / 14 + (leaf - 0.5) * 2.4;
            return ramp({0, 11, 12, 13}, v, x, y);
        }
        if (y >= m) { // rock and snow, the faces turned to the left lit
            double below = y - m;
            // Shifting x with the depth below the ridge slants the streaks downhill: to the left
            // on faces that look left, to the right on the others.
            double gully = fbm((x + below * (slope < 0 ? 0.6 : -0.6)) / 9.0, y / 14.0, 3, 32);
            bool lit = slope + (gully - 0.5) * 5 < 0;
            // The snow ends between rows 78 and 114 as the noise moves it, and in any case 40 rows
            // below the ridge.
            double snowline = 96 + (gully - 0.5) * 36;
            if (y < snowline && below < 40)
                return lit ? ramp({10, 9}, 1.6 - below / 30 + gully - 0.5, x, y) : ramp({5, 10}, 1.2 - below / 40, x, y);
            double v = (lit ? 2.0 : 0.9) - below / 45 + (gully - 0.5) * 1.5;
            return ramp({7, 8, 6}, v, x, y);
        }
        if (y >= far[size_t(x)])
            return y < 82 + fbm(x / 9.0, 0, 2, 33) * 12 ? 10 : 5;
        double v = 3.3 * y / 110.0;
        double cloud = fbm(x / 60.0, y / 10.0, 4, 34) * std::exp(-std::pow((y - 40) / 22.0, 2));
        if (cloud > 0.45)
            return ramp({3, 4, 9}, (cloud - 0.45) * 14, x, y);
        return ramp({1, 2, 3, 4}, v, x, y);
    };
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 640; ++x) {
            if (y < shore) {
                p.set(x, y, scene(x, y));
                continue;
            }
            // The lake mirrors the scene, darker, with ripples.
            int ripple = int(std::lround(std::sin(y * 1.7 + x / 23.0) * (y - shore) * 0.12));
            // Row 162 shows row 161 and row 199 shows row 124, so the reflection joins the scene
            // at the shore without a gap.
            int mirror = int(clamp(2 * shore - y - 1, 0, shore - 1));
            uint8_t above = scene(int(clamp(x + ripple, 0, 639)), mirror);
            // Maps scene colours to water colours: snow and bright sky to 15, lighter rock to 2,
            // deeper sky and shadow to 14, dark rock to 1. The last case takes the forest colours
            // 11 to 13; forest colour 0 goes to 14 with the sky.
            uint8_t c = above == 9 || above == 4 || above == 3  ? 15
                        : above == 10 || above == 6 || above == 8 ? 2
                        : above <= 2 || above == 5                ? 14
                        : above == 7                              ? 1
                                                                  : 11;
            if (fbm(x / 26.0, y * 0.9, 2, 35) > 0.64) // wind on the water
                c = c == 11 ? 14 : 15;
            p.set(x, y, c);
        }
    return p;
}

// ---- 夏の花火: fireworks over the town (a narrow picture) ----

Picture fireworks()
{
    Picture p = blank(320, 400, mag_comment(std::string(FIREWORK_TEXT) + " - fireworks over the town"));
    set_palette(p, {{0, 0, 1},   {1, 1, 4},   {2, 2, 7},   {15, 15, 12}, {15, 12, 3},  {12, 6, 1},
                    {15, 6, 11}, {9, 2, 7},   {6, 15, 8},  {2, 8, 4},    {7, 12, 15},  {1, 1, 2},
                    {15, 13, 6}, {4, 3, 7},   {8, 6, 3},   {9, 9, 12}});
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 320; ++x) {
            uint8_t c = ramp({2, 1, 0}, 2.0 * y / 360, x, y);
            double haze = fbm(x / 50.0, y / 40.0, 3, 41) * std::exp(-std::pow((y - 250) / 90.0, 2));
            if (haze > 0.5)
                c = ramp({c, 13}, (haze - 0.5) * 5, x, y);
            // About one pixel in 400 becomes a star; the row limit keeps them away from the roofs.
            if (random01(x, y, 42) > 0.9975 && y < 300)
                c = 15;
            p.set(x, y, c);
        }
    // The three colours follow a ray outwards from core to dark, and radius also scales how far
    // the sparks fly. Later bursts are painted over earlier ones.
    struct Burst {
        double x, y, radius;
        int rays;
        uint8_t core, main, dark;
        uint32_t seed;
    };
    const Burst bursts[] = {
        {110, 120, 86, 56, 3, 4, 5, 1},
        {232, 84, 62, 44, 3, 6, 7, 2},
        {196, 216, 50, 36, 10, 8, 9, 3},
    };
    for (const Burst& b : bursts) {
        // The glow of the burst in the smoke.
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 320; ++x) {
                double d = std::hypot(x - b.x, y - b.y) / b.radius;
                // The chance of a smoke pixel falls evenly from about 16 percent at the centre to
                // none at 1.3 radii.
                if (d < 1.3 && random01(x, y, b.seed + 7) < 0.12 * (1.3 - d))
                    p.set(x, y, 13);
            }
        for (int r = 0; r < b.rays; ++r) {
            // A ray is moved by less than half the spacing to the next one, so the burst looks
            // uneven but no two rays share an angle.
            double angle = 2 * M_PI * (r + random01(r, 0, b.seed) * 0.5) / b.rays;
            double speed = b.radius * (0.8 + 0.25 * random01(r, 1, b.seed));
            for (double t = 0.08; t < 1.0; t += 0.018) {
                // The term with t squared is gravity: a spark sags by 7.5 rows halfway and by
                // nearly 30 at the end.
                double x = b.x + std::cos(angle) * speed * t, y = b.y + std::sin(angle) * speed * t + 30 * t * t;
                if (random01(r, int(t * 1000), b.seed + 3) < t * 0.35)
                    continue; // the trail breaks up as it burns out
                uint8_t c = t < 0.35 ? b.core : t < 0.8 ? b.main : b.dark;
                dot(p, x, y, t > 0.85 ? 1.6 : 0.7, c);
            }
        }
    }
    // A rocket still rising.
    for (double y = 330; y > 268; y -= 2.5)
        dot(p, 60 + (330 - y) * 0.05, y, 0.5, y < 276 ? 3 : 14);
    // The town: roofs, a tower, lit windows.
    int x = 0;
    // Houses are 14 to 39 columns wide with gaps of up to 3. Six of them take at most 6 * 42 = 252
    // columns, so house 6, the tower, always starts inside the picture.
    for (uint32_t k = 0; x < 320; ++k) {
        int width = 14 + int(random01(int(k), 0, 50) * 26);
        int top = 330 + int(random01(int(k), 1, 50) * 40);
        if (k == 6)
            top = 290; // the tower
        // The last house is cut at the right edge, while its full width still sets the window
        // pattern.
        for (int bx = x; bx < std::min(x + width, 320); ++bx)
            for (int y = top; y < 400; ++y) {
                // Windows repeat every 5 columns and 7 rows, each 2 wide and 3 high, with the
                // outer two columns of the wall kept free.
                bool window = (bx - x) % 5 >= 2 && (bx - x) % 5 <= 3 && (y - top) % 7 >= 3 && (y - top) % 7 <= 5 &&
                              bx - x >= 2 && bx < x + width - 2 && y > top + 2;
                // The random value belongs to the window's cell, not the pixel, so a window is lit
                // or dark as a whole. A house has at most 8 cells across, so the step of 20 keeps
                // houses from sharing values.
                bool lit = window && random01((bx - x) / 5 + int(k) * 20, (y - top) / 7, 51) < 0.35;
                p.set(bx, y, lit ? 12 : y == top ? 14 : 11);
            }
        x += width + int(random01(int(k), 2, 50) * 4);
    }
    return p;
}

// ---- 月夜の丘: a moonlit night over a hill ----

Picture moonlit()
{
    Picture p = blank(640, 400, std::string(MOON_TEXT) + " hinoki");
    set_palette(p, {{0, 0, 0},    {1, 1, 4},   {2, 2, 6},    {3, 4, 8},  {5, 6, 10},  {8, 9, 12},
                    {15, 15, 13}, {12, 12, 11}, {9, 9, 9},   {11, 12, 14}, {5, 5, 8}, {1, 2, 3},
                    {2, 4, 5},    {15, 12, 5},  {6, 4, 3},   {12, 13, 15}});
    const double moon_x = 468, moon_y = 108, moon_r = 54;
    std::vector<double> far = ridge(640, 300, 16, 61), near = ridge(640, 350, 12, 62);
    for (int x = 0; x < 640; ++x) {
        far[size_t(x)] -= 40 * std::exp(-std::pow((x - 180) / 150.0, 2));
        near[size_t(x)] -= 36 * std::exp(-std::pow((x - 520) / 120.0, 2));
    }
    const double craters[][3] = {{-18, -14, 12}, {14, 8, 16}, {-6, 24, 9}, {24, -20, 7}, {-28, 14, 6}, {4, -30, 5}};
    // The layers are settled per pixel from back to front: sky, stars, moon, clouds, far hill,
    // near hill. Changing that order would let a farther thing cover a nearer one.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            double d = std::hypot(x - moon_x, y - moon_y);
            double v = 0.6 + 1.6 * y / 300.0 + 2.6 * std::exp(-(d - moon_r) / 90);
            uint8_t c = ramp({1, 2, 3, 4, 5}, v, x, y);
            // Stars keep about 119 pixels away from the moon's centre, clear of its brightest
            // glow; about four in ten take the bright colour.
            if (random01(x, y, 63) > 0.9982 && d > moon_r * 2.2)
                c = random01(x, y, 64) > 0.6 ? 15 : 5;
            if (d < moon_r) {
                double shade = 0;
                for (const auto& k : craters) {
                    // A crater is an offset from the moon's centre and a radius. It adds 0.9 of
                    // shade in its middle and 0.4 at its rim, and overlapping craters add up.
                    double cd = std::hypot(x - moon_x - k[0], y - moon_y - k[1]) / k[2];
                    if (cd < 1)
                        shade += 0.9 - 0.5 * cd;
                }
                // The fourth power keeps the darkening to the edge: 0.06 at half the radius, 0.9
                // at the rim.
                shade += (fbm(x / 14.0, y / 14.0, 3, 65) - 0.4) * 1.6 + std::pow(d / moon_r, 4) * 0.9;
                c = ramp({6, 7, 8}, shade, x, y);
            }
            // Thin clouds drifting under the moon, silver where it lights them.
            double band = std::exp(-std::pow((y - 168) / 30.0, 2));
            double n = fbm(x / 120.0, y / 12.0, 4, 66) * band;
            // The max holds the light at its full strength across the disc, where d - moon_r is
            // negative and the exponential would otherwise go on growing.
            if (n > 0.34)
                c = ramp({10, 9}, 1.5 * std::exp(-std::max(0.0, d - moon_r) / 110) + (0.45 - n) * 3, x, y);
            if (y >= far[size_t(x)])
                c = ramp({12, 11}, (y - far[size_t(x)]) / 7 + fbm(x / 6.0, y / 6.0, 2, 67) - 0.5, x, y);
            if (y >= near[size_t(x)])
                c = 0;
            p.set(x, y, c);
        }
    // A cottage on the far hill with a warm window.
    int hx = 150, hy = int(far[150]) - 2;
    for (int y = hy - 22; y <= hy + 4; ++y)
        for (int x = hx - 20; x <= hx + 20; ++x) {
            // The roof starts as a point on row hy - 22 and widens by two columns a side per row
            // until the loop's limit of 20. The two lit windows below are 6 columns by 6 rows.
            bool roof = y < hy - 10 && std::abs(x - hx) <= (y - (hy - 22)) * 2;
            bool wall = y >= hy - 10 && std::abs(x - hx) <= 16;
            if (roof || wall)
                p.set(x, y, (wall && y >= hy - 6 && y <= hy - 1 && ((x >= hx - 11 && x <= hx - 6) || (x >= hx + 4 && x <= hx + 9)))
                                ? 13
                                : roof ? 0 : 14);
        }
    // A lone tree on the near hill: branches halving as they go.
    struct Branch {
        double x, y, angle, length, width;
    };
    // A stack of branches still to draw, starting with a trunk that points straight up, since rows
    // count downwards.
    std::vector<Branch> todo = {{560, near[560] + 2, -M_PI / 2, 62, 4.5}};
    for (uint32_t k = 0; !todo.empty(); ++k) {
        // Copied out before the pop, since a reference would not outlive it. Order matters: k
        // counts branches as they leave the stack and picks their spread, so swapping the two
        // pushes below gives a different tree.
        Branch b = todo.back();
        todo.pop_back();
        for (double t = 0; t <= b.length; t += 0.7)
            dot(p, b.x + std::cos(b.angle) * t, b.y + std::sin(b.angle) * t, b.width * (1 - 0.3 * t / b.length), 0);
        // Short twigs are drawn but do not split. As both children are shorter than their parent,
        // this ends the loop: at 0.68 per step, 62 falls below 7 after six splits.
        if (b.length < 7)
            continue;
        double ex = b.x + std::cos(b.angle) * b.length, ey = b.y + std::sin(b.angle) * b.length;
        double spread = 0.35 + 0.3 * random01(int(k), 0, 68);
        todo.push_back({ex, ey, b.angle - spread, b.length * 0.68, b.width * 0.65});
        todo.push_back({ex, ey, b.angle + spread * 1.2, b.length * 0.62, b.width * 0.6});
    }
    return p;
}

// ---- オーロラの夜: the northern lights over snow ----

Picture aurora()
{
    Picture p = blank(640, 400, std::string(AURORA_TEXT) + " hinoki");
    set_palette(p, {{0, 0, 1},   {0, 1, 3},   {1, 2, 5},    {1, 5, 3},   {2, 9, 5},   {5, 14, 8},
                    {11, 15, 12}, {5, 2, 6},  {12, 13, 15}, {3, 4, 7},   {8, 9, 12},  {13, 14, 15},
                    {1, 2, 2},   {5, 6, 9},   {10, 11, 14}, {2, 6, 6}});
    std::vector<double> hills = ridge(640, 296, 40, 71);
    for (int x = 0; x < 640; ++x)
        hills[size_t(x)] -= 34 * std::exp(-std::pow((x - 420) / 80.0, 2)) + 20 * std::exp(-std::pow((x - 130) / 60.0, 2));
    auto curtain = [](int x, int y, double base, double height, uint32_t seed) {
        // The noise is taken along x alone, so brightness varies from column to column and forms
        // upright rays.
        double rays = 0.45 + 0.75 * fbm(x / 5.0, 0, 3, seed);
        double above = base - y;
        if (above < -6)
            return 0.0;
        // Light rises from nothing to full over the six rows below the base, then fades upwards,
        // to about 37 percent at the given height.
        double fade = above < 0 ? 1 + above / 6 : std::exp(-above / height);
        return fade * rays;
    };
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            uint8_t c = ramp({0, 1, 2, 9}, 3.0 * y / 310, x, y);
            if (random01(x, y, 72) > 0.998)
                c = 8;
            double b1 = 205 + 45 * std::sin(x / 95.0) + 30 * fbm(x / 140.0, 0, 3, 73);
            double b2 = 150 + 35 * std::sin(x / 70.0 + 2) + 25 * fbm(x / 110.0, 5, 3, 74);
            double i1 = curtain(x, y, b1, 95, 75), i2 = curtain(x, y, b2, 70, 76) * 0.8;
            // The brighter curtain wins where the two overlap, instead of their sum, which would
            // wash out the rays.
            double i = std::max(i1, i2);
            // Starts where the first curtain's own light has reached zero. The mix with colour 15
            // begins at about 73 percent and thins out downwards.
            if (y > b1 + 6) // its glow on the sky below
                c = ramp({c, 15}, 0.9 * std::exp(-(y - b1) / 28), x, y);
            if (i > 0.12) {
                // Measured from the base of the curtain that won above, so that the violet fringe
                // follows the right one.
                double height_above = (i1 >= i2 ? b1 : b2) - y;
                if (height_above > 75 && i < 0.3)
                    c = ramp({c, 7}, (i - 0.12) * 3, x, y); // the red-violet upper fringe
                else
                    c = ramp({c, 3, 4, 5, 6}, (i - 0.12) * 5.2, x, y);
            }
            double h = hills[size_t(x)];
            if (y >= h) { // snowy mountains, lit from the aurora above
                double slope = hills[size_t(std::min(x + 8, 639))] - hills[size_t(std::max(x - 8, 0))];
                double snow = fbm(x / 9.0, y / 9.0, 2, 77);
                // Ground rising to the right is brighter and ground falling to the right darker;
                // the clamp keeps steep places from outweighing depth and texture.
                double v = 1.3 - clamp(slope * 0.08, -1, 1) - (y - h) / 30 + (snow - 0.5) * 1.2;
                c = ramp({12, 9, 10, 11}, v, x, y);
            }
            // The snowfield covers whatever the hills left on these rows, so it must come after
            // them.
            if (y >= 330) {
                double glow = std::exp(-std::pow((x - 300) / 220.0, 2)); // the sky's light on the snow
                c = ramp({13, 14, 11}, 0.4 + (y - 330) / 70.0 + glow * 0.9 + (fbm(x / 30.0, y / 4.0, 3, 78) - 0.5), x, y);
                if (glow > 0.5 && random01(x, y, 79) > 0.996)
                    c = 15;
            }
            p.set(x, y, c);
        }
    // Firs at the edge of the snow, layer on layer of snowy boughs.
    const double firs[][2] = {{40, 70}, {78, 96}, {112, 58}, {520, 88}, {560, 120}, {604, 76}, {630, 52}};
    // A fir is a column and a height. Taller ones stand lower and so look nearer: height 120 has
    // its base on row 364, height 52 on row 357.
    for (const auto& f : firs) {
        int base = 352 + int(f[1] / 10), top = base - int(f[1]);
        for (int y = top; y < base + 6; ++y)
            for (int x = int(f[0] - f[1] / 3); x <= int(f[0] + f[1] / 3); ++x) {
                // The fir at column 630 spans to column 647, past the right edge.
                if (x < 0 || x >= 640)
                    continue;
                // The height is cut into five layers, and this runs from 0 to 1 through each. A
                // layer starts at 55 percent of the cone's width and spreads to all of it, which
                // gives the stepped outline; its top 18 percent carries the snow.
                double layer = std::fmod(y - top, f[1] / 5) / (f[1] / 5);
                double half = (y - top) / 3.2 * (0.55 + 0.45 * layer);
                bool trunk = y >= base && std::abs(x - f[0]) <= 2;
                if (std::abs(x - f[0]) <= half || trunk)
                    p.set(x, y, layer < 0.18 && !trunk && std::abs(x - f[0]) < half - 1 ? 14 : 12);
            }
    }
    return p;
}

bool write_file(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes the buffer, so a full disk may show only now; the stream is tested
    // afterwards and also reports a failed open or write.
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_samples: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples FOLDER\n");
        return 2;
    }
    std::string dir = argv[1];
    // Goes with the one scene drawn 200 rows high; the other pictures have 400 and leave the
    // option alone.
    MagEncodeOptions lines200;
    lines200.double_lines = true;
    MkiEncodeOptions four_lines;
    four_lines.four_lines = true;
    // The chain stops at the first file that cannot be written; later scenes are then not even
    // drawn, and files already written stay.
    bool ok = write_file(dir + "/1SUNSET.MAG", encode_mag(sunset())) &&
              write_file(dir + "/2MOUNTN.MAG", encode_mag(mountains(), lines200)) &&
              write_file(dir + "/3FIREWK.MAG", encode_mag(fireworks())) &&
              write_file(dir + "/4MOON.MKI", encode_mki(moonlit())) &&
              write_file(dir + "/5AURORA.MKI", encode_mki(aurora(), four_lines));
    return ok ? 0 : 1;
}
