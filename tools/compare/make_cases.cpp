// Writes the picture folders that tools/compare-builds shows with an old
// and a new build:
//   make_compare_cases FOLDER COUNT [SEED]
// FOLDER/00000, FOLDER/00001, ...: one to four picture files each (P1.MAG,
// P2.MKI, ...), shown in one run so that the MAG history and the scroll
// carry from one picture to the next, and a file "options" with the run's
// option arguments. The pictures come from our encoders (every size and
// position a MAG header allows, 200 and 400 lines, MKI A and B), from
// random flag streams (every copy code, flag B too short or too long,
// pixel data cut short), and from either with bytes flipped, cut off,
// inserted or removed. The same bytes for the same COUNT and SEED.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "converters/mag_encoder.h"
#include "converters/mki_encoder.h"
#include "tools/test_picture.h"

namespace {

struct Random {
    uint64_t state;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state >> 16);
    }
    int below(int n) { return n <= 0 ? 0 : int(next() % uint32_t(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); } // inclusive
    bool chance(int percent) { return below(100) < percent; }
    uint8_t byte() { return uint8_t(next()); }
};

// Picture contents that lead the encoders down different roads: the test
// picture (flat areas, gradients, noise), pure noise (literal data), one
// colour (copies only), stripes and blocks (long-distance copies).
Picture make_content(Random& r, int width, int height)
{
    const unsigned seed = r.next();
    Picture p = make_test_picture(width, height, seed);
    const int kind = r.below(6);
    const uint8_t a = uint8_t(r.below(16)), b = uint8_t(r.below(16));
    const int period = r.between(1, 40);
    for (int y = 0; y < height && kind != 0 && kind != 5; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t c = 0;
            switch (kind) {
            case 1: c = uint8_t(r.below(16)); break;
            case 2: c = a; break;
            case 3: c = (x / period) % 2 ? a : b; break;
            case 4: c = uint8_t(((x / period + y / (period % 7 + 1)) & 1) ? a : (x * 3 + y) & 15); break;
            }
            p.set(x, y, c);
        }
    p.comment = "compare " + std::to_string(seed);
    if (r.chance(10))
        p.comment = std::string(size_t(r.between(0, 40)), 'c');
    return p;
}

int pick_width(Random& r)
{
    switch (r.below(6)) {
    case 0: return r.between(1, 16);
    case 1: return r.between(17, 639);
    case 2: return 640;
    case 3: return r.between(641, 1030); // wider than the screen
    case 4: return 8 * r.between(1, 80);
    default: return r.between(1, 320);
    }
}

int pick_height(Random& r)
{
    switch (r.below(6)) {
    case 0: return r.between(1, 20);
    case 1: return r.between(21, 399);
    case 2: return 400;
    case 3: return 200;
    case 4: return r.between(401, 900); // more than one screen
    default: return r.between(1, 120);
    }
}

// Columns (x_start div 8 .. x_last div 8) kept within what the decoder
// takes, so that most pictures are drawn; a few go past it on purpose.
Bytes encoded_mag(Random& r, MagHistory* history)
{
    int width = pick_width(r);
    int x_start = r.chance(60) ? 0 : r.chance(50) ? r.between(1, 15) : r.between(0, 1000);
    if (!r.chance(3))
        while ((x_start + width - 1) / 8 - x_start / 8 + 1 > 128)
            width = width / 2 + 1;
    const bool double_lines = r.chance(35);
    int height = pick_height(r);
    if (double_lines && height > 400 && r.chance(70))
        height = r.between(1, 400);
    if (width * height > 640 * 900)
        height = 640 * 900 / width;

    MagEncodeOptions options;
    options.x_start = x_start;
    options.y_start = r.chance(80) ? 0 : r.between(0, 500);
    options.double_lines = double_lines;
    if (r.chance(30))
        options.copy_codes = uint16_t(r.next() & 0xFFFE);
    if (r.chance(20))
        options.extra_flag_a_bytes = r.between(1, 30);
    options.history = history;
    MagFile file = encode_mag_file(make_content(r, width, height), options);
    if (r.chance(20)) {
        file.model_code = r.byte();
        file.model_flags = r.byte();
        file.header_start = r.byte();
        file.pad_byte = r.byte();
        file.screen_mode = uint8_t(file.screen_mode | (r.byte() & 0x7E));
    }
    return write_mag_file(file);
}

// Flag bytes of random nibbles, each copy code as likely as a literal half.
Bytes random_flag_b(Random& r, size_t count)
{
    Bytes out(count);
    const int literal_percent = r.between(0, 60);
    for (uint8_t& b : out) {
        uint8_t high = r.chance(literal_percent) ? 0 : uint8_t(r.between(1, 15));
        uint8_t low = r.chance(literal_percent) ? 0 : uint8_t(r.between(1, 15));
        b = r.chance(15) ? r.byte() : uint8_t(high << 4 | low);
    }
    return out;
}

size_t set_bits(const Bytes& bytes)
{
    size_t n = 0;
    for (uint8_t b : bytes)
        n += size_t(__builtin_popcount(b));
    return n;
}

Bytes random_bytes(Random& r, size_t count)
{
    Bytes out(count);
    for (uint8_t& b : out)
        b = r.byte();
    return out;
}

// Flag streams as no encoder writes them: any copy code anywhere, flag B
// longer or shorter than flag A asks for, pixel data too short.
Bytes random_mag(Random& r)
{
    MagFile file;
    file.comment = "random";
    const int columns = r.chance(5) ? r.between(120, 140) : r.between(1, 110);
    const int x_start = 8 * r.between(0, 20) + r.below(8);
    file.x_start = uint16_t(x_start);
    file.x_last = uint16_t(x_start / 8 * 8 + 8 * columns - 1 - r.below(8));
    if (file.x_last < file.x_start)
        file.x_last = file.x_start;
    const int lines = r.chance(20) ? r.between(401, 700) : r.between(1, 400);
    file.y_start = uint16_t(r.below(50));
    file.y_last = uint16_t(file.y_start + lines - 1);
    file.screen_mode = r.chance(35) ? 0x01 : 0x00;
    if (r.chance(3))
        file.screen_mode = 0x80;
    file.palette = make_test_palette(r.next());

    const size_t positions = size_t(columns) * size_t(lines) + size_t(r.chance(30) ? r.between(0, 400) : 0);
    file.flag_a.resize((positions + 7) / 8);
    const int density = r.between(0, 100);
    for (uint8_t& b : file.flag_a)
        for (int bit = 0; bit < 8; ++bit)
            if (r.chance(density))
                b = uint8_t(b | (0x80 >> bit));
    size_t flag_b = set_bits(file.flag_a);
    if (r.chance(15))
        flag_b = size_t(r.between(0, int(flag_b) + 50));
    file.flag_b = random_flag_b(r, flag_b);
    const size_t pixels = positions * size_t(r.between(0, 4)) + size_t(r.below(100));
    file.pixels = random_bytes(r, pixels);
    file.pad_byte = r.byte();
    fit_mag_offsets(file);
    return write_mag_file(file);
}

Bytes encoded_mki(Random& r)
{
    const int height = r.chance(40) ? 200 : 400;
    MkiEncodeOptions options;
    options.four_lines = r.chance(50);
    if (r.chance(10))
        options.screen_mode = uint16_t(r.next() & 0xFFFE) | (height == 200 ? 1 : 0);
    return encode_mki(make_content(r, 640, height), options);
}

Bytes random_mki(Random& r)
{
    const int height = r.chance(40) ? 200 : 400;
    MkiEncodeOptions options;
    options.four_lines = r.chance(50);
    MkiFileParts parts = encode_mki_parts(make_content(r, 640, height), options);
    const int density = r.between(0, 100);
    for (uint8_t& b : parts.flag_a) {
        b = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (r.chance(density))
                b = uint8_t(b | (0x80 >> bit));
    }
    size_t flag_b = 2 * set_bits(parts.flag_a);
    parts.flag_b = random_bytes(r, flag_b);
    size_t pixels = set_bits(parts.flag_b);
    if (r.chance(40))
        pixels = size_t(r.between(0, int(pixels)));
    parts.pixels = random_bytes(r, pixels);
    if (r.chance(10))
        parts.header.screen_mode = uint16_t(r.next());
    return write_mki(parts);
}

// Hostile versions of a good file.
void mutate(Random& r, Bytes& file)
{
    const int rounds = r.between(1, 3);
    for (int round = 0; round < rounds && !file.empty(); ++round) {
        const size_t size = file.size();
        // Mostly in the header and flags, where a flip changes the most.
        auto where = [&] { return r.chance(60) ? size_t(r.below(int(std::min<size_t>(size, 1200)))) : size_t(r.below(int(size))); };
        switch (r.below(5)) {
        case 0:
            for (int i = r.between(1, 8); i > 0; --i)
                file[where()] ^= uint8_t(1 << r.below(8));
            break;
        case 1: file[where()] = r.byte(); break;
        case 2: file.resize(size_t(r.below(int(size)))); break;
        case 3: file.insert(file.begin() + long(where()), size_t(r.between(1, 4)), r.byte()); break;
        case 4: {
            size_t at = where();
            file.erase(file.begin() + long(at), file.begin() + long(std::min(size, at + size_t(r.between(1, 4)))));
            break;
        }
        }
    }
}

const char* const OPTIONS[] = {"", "", "", "", "", "/P", "/P", "/P", "/I", "/P /I", "/L1", "/D3", "/P /L2 /D1"};

bool write_file(const std::string& path, const void* data, size_t size)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || (size && std::fwrite(data, 1, size, out) != size) || std::fclose(out) != 0) {
        std::fprintf(stderr, "make_compare_cases: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: make_compare_cases FOLDER COUNT [SEED]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int count = std::atoi(argv[2]);
    const uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1;
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "make_compare_cases: %s: %s\n", folder.c_str(), std::strerror(errno));
        return 1;
    }
    for (int c = 0; c < count; ++c) {
        Random r{(seed + 1) * 0x9E3779B97F4A7C15ull ^ (uint64_t(c) + 1) * 0xBF58476D1CE4E5B9ull};
        for (int warm = 0; warm < 4; ++warm)
            r.next();
        char name[16];
        std::snprintf(name, sizeof name, "/%05d", c);
        const std::string dir = folder + name;
        if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "make_compare_cases: %s: %s\n", dir.c_str(), std::strerror(errno));
            return 1;
        }
        const int files = r.chance(50) ? 1 : r.chance(60) ? 2 : r.between(3, 4);
        MagHistory history; // what the earlier MAG pictures of the walk left
        const bool chained = r.chance(40);
        for (int f = 0; f < files; ++f) {
            const bool mag = r.chance(55);
            Bytes file;
            if (mag)
                file = r.chance(70) ? encoded_mag(r, chained ? &history : nullptr) : random_mag(r);
            else
                file = r.chance(70) ? encoded_mki(r) : random_mki(r);
            if (r.chance(35))
                mutate(r, file);
            const std::string path = dir + "/P" + std::to_string(f + 1) + (mag ? ".MAG" : ".MKI");
            if (!write_file(path, file.data(), file.size()))
                return 1;
        }
        const char* options = OPTIONS[r.below(int(sizeof OPTIONS / sizeof *OPTIONS))];
        if (!write_file(dir + "/options", options, std::strlen(options)))
            return 1;
    }
    return 0;
}
