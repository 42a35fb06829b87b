// hinoki-png's work per picture, side by side with libpng's: in each round,
// picture by picture, the viewer decoding the file on the emulated machine
// (view_picture, the file already in memory) and the one PNG writer writing
// the screen it left into memory, then libpng reading the same screen as a
// PNG (its packed rows) and writing it again at its defaults. The 4:3 look
// (-m) likewise: the screen scaled by pixman and written by the one writer,
// beside the same pixels written by libpng as RGB at its defaults (as -m
// wrote them before it had a writer of its own). Medians of the rounds with
// the lowest and highest, and the ratios taken round by round.
//   bench_convert [--rounds N] [--level N] FOLDER     --level: the writer's, 1 to 9 (default: its own)
//   bench_convert --write-pictures FOLDER COUNT SAMPLES   the pictures of bench/convert
#include <dirent.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "converters/converters.h"
#include "converters/mag_encoder.h"
#include "converters/mki_encoder.h"
#include "tools/test_picture.h"

namespace {

// Returns empty Bytes when the file cannot be opened, so the caller cannot tell that from a file
// of length zero.
Bytes read_all(const std::string& path)
{
    Bytes bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    unsigned char buffer[65536];
    // fread gives 0 at the end and on a read error alike; after an error the bytes read so far are
    // kept.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

bool write_all(const std::string& path, const Bytes& bytes)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    bool ok = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return out && std::fclose(out) == 0 && ok;
}

// A third of the pictures are the bundled samples in turn; the others are
// test pictures of their own seeds, as MAG and MKI of 400 and 200 lines.
int write_pictures(const std::string& folder, int count, const std::string& samples)
{
    const char* const names[] = {"1SUNSET.MAG", "2MOUNTN.MAG", "3FIREWK.MAG", "4MOON.MKI", "5AURORA.MKI"};
    for (int i = 0; i < count; ++i) {
        Bytes file;
        std::string extension;
        if (i % 3 == 0) {
            const char* name = names[i / 3 % 5];
            file = read_all(samples + "/" + name);
            extension = std::strrchr(name, '.') + 1;
        } else {
            int kind = i % 4, height = kind < 2 ? 400 : 200;
            Picture picture = make_test_picture(640, height, unsigned(i));
            if (kind % 2 == 0) {
                MagEncodeOptions options;
                options.double_lines = height == 200;
                file = encode_mag(picture, options);
                extension = "MAG";
            } else {
                MkiEncodeOptions options;
                options.four_lines = height == 200;
                file = encode_mki(picture, options);
                extension = "MKI";
            }
        }
        char path[4096];
        std::snprintf(path, sizeof path, "%s/P%03d.%s", folder.c_str(), i + 1, extension.c_str());
        if (file.empty() || !write_all(path, file)) {
            std::fprintf(stderr, "bench_convert: cannot write %s\n", path);
            return 1;
        }
    }
    return 0;
}

// ---- libpng at its defaults, in memory ----

struct Stored {
    png_uint_32 width = 0, height = 0;
    int depth = 8, colour_type = 0, colours = 0;
    png_color palette[256];
    std::vector<uint8_t> rows; // as stored: packed, stride bytes a row
    size_t stride = 0;
};

void append(png_structp png, png_bytep data, size_t length)
{
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

bool libpng_write(const Stored& s, std::string& out)
{
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append, nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (s.colours)
        png_set_PLTE(png, info, s.palette, s.colours);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < s.height; ++y)
        png_write_row(png, &s.rows[y * s.stride]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct Reader {
    const std::string* file;
    size_t at;
};

void take(png_structp png, png_bytep out, size_t count)
{
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (r->file->size() - r->at < count)
        png_error(png, "short");
    std::memcpy(out, r->file->data() + r->at, count);
    r->at += count;
}

bool libpng_read(const std::string& file, Stored& s)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader reader{&file, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, take);
    png_read_info(png, info);
    s.width = png_get_image_width(png, info);
    s.height = png_get_image_height(png, info);
    s.depth = png_get_bit_depth(png, info);
    s.colour_type = png_get_color_type(png, info);
    png_colorp colours = nullptr;
    s.colours = 0;
    if (png_get_PLTE(png, info, &colours, &s.colours))
        std::memcpy(s.palette, colours, size_t(s.colours) * sizeof *colours);
    s.stride = png_get_rowbytes(png, info);
    s.rows.resize(s.stride * s.height);
    for (png_uint_32 y = 0; y < s.height; ++y)
        png_read_row(png, &s.rows[y * s.stride], nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The screen as libpng stores it: colour numbers two to a byte.
Stored stored_screen(const ViewedPicture& v)
{
    Stored s;
    s.width = 640;
    s.height = 400;
    s.depth = 4;
    s.colour_type = PNG_COLOR_TYPE_PALETTE;
    s.colours = 16;
    for (int c = 0; c < 16; ++c)
        s.palette[c] = {png_byte(v.palette[c].red * 17), png_byte(v.palette[c].green * 17),
                        png_byte(v.palette[c].blue * 17)};
    s.stride = 320;
    s.rows.resize(320 * 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; x += 2)
            s.rows[size_t(y) * 320 + size_t(x / 2)] = uint8_t(v.screen[y][x] << 4 | v.screen[y][x + 1]);
    return s;
}

Stored stored_rgb(const std::vector<uint8_t>& rgb, int width, int height)
{
    Stored s;
    s.width = png_uint_32(width);
    s.height = png_uint_32(height);
    s.colour_type = PNG_COLOR_TYPE_RGB;
    s.stride = 3 * size_t(width);
    s.rows = rgb;
    return s;
}

// ---- the rounds ----

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Spread {
    double median, low, high;
};
Spread spread_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

ViewedPicture viewed;
int level = 0; // the one writer's: its default

// One round over the files: hinoki-png's work and libpng's, per picture in
// turn; the round's seconds of each, and their bytes.
struct Round {
    double ours = 0, libpng = 0, decode = 0;
    size_t our_bytes = 0, libpng_bytes = 0;
};

Round round_4bit(const std::vector<Bytes>& files, const std::vector<std::string>& stored)
{
    Round r;
    std::string png, again;
    Stored s;
    for (size_t i = 0; i < files.size(); ++i) {
        auto start = Clock::now();
        view_picture_bytes(files[i], viewed);
        auto decoded = Clock::now();
        encode_png_picture({640, 400, &viewed.screen[0][0], viewed.palette}, level, png);
        auto written = Clock::now();
        libpng_read(stored[i], s);
        libpng_write(s, again);
        auto theirs = Clock::now();
        r.decode += seconds(decoded - start);
        r.ours += seconds(written - start);
        r.libpng += seconds(theirs - written);
        r.our_bytes += png.size();
        r.libpng_bytes += again.size();
    }
    return r;
}

// The 4:3 look: decode is the scaling here, ours the scaled pixels written
// by the one writer, libpng the same pixels written by libpng as RGB.
Round round_monitor(const std::vector<Bytes>& files)
{
    Round r;
    std::string png, again;
    for (const Bytes& file : files) {
        view_picture_bytes(file, viewed);
        auto start = Clock::now();
        std::vector<uint8_t> rgb = scale_to_rgb(viewed, 0, 0, 640, 400, 640, 480);
        auto scaled = Clock::now();
        encode_png_picture({640, 480, rgb.data(), nullptr}, level, png);
        auto written = Clock::now();
        libpng_write(stored_rgb(rgb, 640, 480), again);
        auto theirs = Clock::now();
        r.decode += seconds(scaled - start);
        r.ours += seconds(written - start);
        r.libpng += seconds(theirs - written + (scaled - start));
        r.our_bytes += png.size();
        r.libpng_bytes += again.size();
    }
    return r;
}

void report(const char* what, const std::vector<Round>& rounds, size_t pictures, const char* ours,
            const char* theirs, const char* part)
{
    std::vector<double> o, t, d, ratio;
    for (const Round& r : rounds) {
        o.push_back(1e6 * r.ours / double(pictures));
        t.push_back(1e6 * r.libpng / double(pictures));
        d.push_back(1e6 * r.decode / double(pictures));
        ratio.push_back(r.ours / r.libpng);
    }
    Spread so = spread_of(o), st = spread_of(t), sd = spread_of(d), sr = spread_of(ratio);
    std::printf("%s, %zu pictures, %zu rounds side by side (median, lowest-highest):\n", what, pictures,
                rounds.size());
    std::printf("  %s %.0f us (%.0f-%.0f) a picture, of which %s %.0f us (%.0f-%.0f)\n", ours, so.median, so.low,
                so.high, part, sd.median, sd.low, sd.high);
    std::printf("  %s %.0f us (%.0f-%.0f) a picture\n", theirs, st.median, st.low, st.high);
    std::printf("  time: %.2f (%.2f-%.2f) of libpng's; bytes: %.0f a picture, %.3f of libpng's %.0f\n", sr.median,
                sr.low, sr.high, double(rounds[0].our_bytes) / double(pictures),
                double(rounds[0].our_bytes) / double(rounds[0].libpng_bytes),
                double(rounds[0].libpng_bytes) / double(pictures));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--write-pictures") == 0)
        return write_pictures(argv[2], std::atoi(argv[3]), argv[4]);
    int rounds = 7;
    for (; argc >= 4 && argv[1][0] == '-'; argv += 2, argc -= 2) {
        if (std::strcmp(argv[1], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[2]));
        else if (std::strcmp(argv[1], "--level") == 0)
            level = std::atoi(argv[2]);
        else
            break;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_convert [--rounds N] [--level N] FOLDER\n"
                             "       bench_convert --write-pictures FOLDER COUNT SAMPLES\n");
        return 2;
    }
    std::vector<std::string> names;
    if (DIR* dir = opendir(argv[1])) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::vector<Bytes> files;
    std::vector<std::string> stored; // each screen as libpng writes it at its defaults
    for (const std::string& name : names) {
        Bytes file = read_all(std::string(argv[1]) + "/" + name);
        view_picture_bytes(file, viewed);
        if (!viewed.shown)
            continue;
        files.push_back(file);
        stored.emplace_back();
        libpng_write(stored_screen(viewed), stored.back());
    }
    if (files.empty()) {
        std::fprintf(stderr, "bench_convert: no pictures in %s\n", argv[1]);
        return 1;
    }
    std::vector<Round> four_bit, monitor;
    // The 4:3 look takes ten times as long: a fifth of the pictures.
    std::vector<Bytes> some(files.begin(), files.begin() + std::max<size_t>(1, files.size() / 5));
    for (int r = 0; r < rounds; ++r) {
        four_bit.push_back(round_4bit(files, stored));
        monitor.push_back(round_monitor(some));
    }
    report("The screen as a 4-bit PNG", four_bit, files.size(), "hinoki-png (decoding, writing)",
           "libpng reading it as PNG and writing it at its defaults", "decoding");
    report("The 4:3 look (-m)", monitor, some.size(), "hinoki-png (scaling, writing)",
           "the same pixels written by libpng as RGB at its defaults", "scaling");
    return 0;
}
