// The one PNG writer: every kind of picture it takes reads back through
// libpng as the pixels it was given, in the colour type and depth its
// colours call for, and passes pngcheck; bad pictures and failing files
// are refused with their errno.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/png_write.h"
#include "tests/support/support.h"

namespace {

// A PNG read back: its header, its palette and every pixel as red, green,
// blue; indices too when it is indexed.
struct ReadBack {
    bool ok = false;
    int width = 0, height = 0, colour_type = -1, bit_depth = 0, palette_size = 0;
    std::vector<uint8_t> rgb, indices;
};

struct MemoryReader {
    const std::string* png;
    size_t at = 0;
};

void read_from_memory(png_structp png, png_bytep out, size_t count)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->png->size() - reader->at < count)
        png_error(png, "short");
    std::memcpy(out, reader->png->data() + reader->at, count);
    reader->at += count;
}

ReadBack read_back(const std::string& file)
{
    ReadBack r;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&file};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return ReadBack{};
    }
    png_set_read_fn(png, &reader, read_from_memory);
    png_read_info(png, info);
    r.width = int(png_get_image_width(png, info));
    r.height = int(png_get_image_height(png, info));
    r.colour_type = png_get_color_type(png, info);
    r.bit_depth = png_get_bit_depth(png, info);
    png_colorp colours = nullptr;
    png_get_PLTE(png, info, &colours, &r.palette_size);
    const bool indexed = r.colour_type == PNG_COLOR_TYPE_PALETTE;
    png_set_packing(png); // an index a byte
    png_read_update_info(png, info);
    const size_t pixels = size_t(r.width) * size_t(r.height);
    std::vector<uint8_t> rows(pixels * (indexed ? 1 : 3));
    for (int y = 0; y < r.height; ++y)
        png_read_row(png, rows.data() + size_t(y) * size_t(r.width) * (indexed ? 1 : 3), nullptr);
    png_read_end(png, nullptr);
    if (indexed) {
        r.indices = rows;
        for (uint8_t i : rows) {
            if (i >= r.palette_size)
                png_error(png, "an index beyond the palette");
            r.rgb.insert(r.rgb.end(), {colours[i].red, colours[i].green, colours[i].blue});
        }
    } else {
        r.rgb = rows;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    r.ok = true;
    return r;
}

// A picture to write and what it should come back as.
struct Case {
    const char* name;
    int width, height;
    int bytes_per_pixel; // 1: colour numbers with the levels
    int colours;         // how many different ones it uses
    size_t padding;      // bytes beyond each row (a picture cut from a wider one)
    int colour_type, bit_depth;
    // Rows that repeat the one above (which goes as zeros), then a band of
    // the colour whose packed bytes are zeros, below a repeated row.
    bool repeats = false;
};

const Case CASES[] = {
    {"the screen's colour numbers", 640, 400, 1, 16, 0, PNG_COLOR_TYPE_PALETTE, 4},
    {"colour numbers, an odd width", 7, 3, 1, 16, 0, PNG_COLOR_TYPE_PALETTE, 4},
    {"colour numbers, 32 and 8 at a time and one by one", 63, 5, 1, 16, 0, PNG_COLOR_TYPE_PALETTE, 4},
    {"colour numbers cut from wider rows", 5, 4, 1, 6, 635, PNG_COLOR_TYPE_PALETTE, 4},
    {"two colours", 9, 2, 3, 2, 0, PNG_COLOR_TYPE_PALETTE, 1},
    {"one colour", 3, 3, 3, 1, 0, PNG_COLOR_TYPE_PALETTE, 1},
    {"four colours", 11, 5, 3, 4, 0, PNG_COLOR_TYPE_PALETTE, 2},
    {"five colours", 11, 5, 3, 5, 0, PNG_COLOR_TYPE_PALETTE, 4},
    {"sixteen colours", 33, 3, 3, 16, 0, PNG_COLOR_TYPE_PALETTE, 4},
    {"seventeen colours", 33, 3, 3, 17, 0, PNG_COLOR_TYPE_PALETTE, 8},
    {"256 colours", 64, 8, 3, 256, 0, PNG_COLOR_TYPE_PALETTE, 8},
    {"257 colours", 64, 8, 3, 257, 0, PNG_COLOR_TYPE_RGB, 8},
    {"many colours cut from wider rows", 640, 480, 3, 5000, 12, PNG_COLOR_TYPE_RGB, 8},
    {"words of 17 colours", 832, 32, 4, 17, 0, PNG_COLOR_TYPE_PALETTE, 8},
    {"words of many colours", 100, 50, 4, 1000, 8, PNG_COLOR_TYPE_RGB, 8},
    {"colour numbers of doubled rows, then of 0", 640, 40, 1, 16, 0, PNG_COLOR_TYPE_PALETTE, 4, true},
    {"doubled rows of few colours, then of one", 70, 40, 3, 200, 5, PNG_COLOR_TYPE_PALETTE, 8, true},
    {"doubled rows of many colours, then of one", 70, 40, 4, 2000, 0, PNG_COLOR_TYPE_RGB, 8, true},
};

const PaletteLevels LEVELS[16] = {{0, 0, 0},  {1, 2, 3},    {15, 0, 0},  {0, 15, 0},  {0, 0, 15},  {4, 5, 6},
                                  {7, 8, 9},  {10, 11, 12}, {13, 14, 15}, {15, 15, 15}, {3, 3, 3},   {9, 1, 5},
                                  {2, 12, 7}, {6, 6, 14},  {11, 0, 4},  {8, 13, 2}};

// The picture of a case (its bytes, with the words' unread top byte set to
// junk) and the red, green, blue it must read back as.
struct Made {
    std::vector<uint8_t> bytes, rgb;
    PngPicture picture;
};

Made make(const Case& c)
{
    Made m;
    const size_t pixel_bytes = size_t(c.bytes_per_pixel);
    const size_t stride = size_t(c.width) * pixel_bytes + c.padding;
    m.bytes.assign(stride * size_t(c.height), 0xEE);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            // every colour used, in an order that is not the palette's
            int row = c.repeats ? y / 2 : y;
            int k = int((unsigned(x) * 7919u + unsigned(row) * 104729u) % unsigned(c.colours));
            if (row * c.width + x < c.colours)
                k = row * c.width + x;
            if (c.repeats && y >= c.height * 3 / 4) // below the repeat of row 28
                k = 0;
            uint8_t* p = &m.bytes[size_t(y) * stride + size_t(x) * pixel_bytes];
            uint8_t red, green, blue;
            if (c.bytes_per_pixel == 1) {
                p[0] = uint8_t(k);
                red = uint8_t(LEVELS[k].red * 17), green = uint8_t(LEVELS[k].green * 17),
                blue = uint8_t(LEVELS[k].blue * 17);
            } else {
                red = uint8_t(k * 37), green = uint8_t(k >> 8), blue = uint8_t(255 - k % 251);
                if (c.bytes_per_pixel == 3) {
                    p[0] = red, p[1] = green, p[2] = blue;
                } else {
                    p[0] = blue, p[1] = green, p[2] = red, p[3] = uint8_t(x * 5 + row); // not the colour's
                }
            }
            m.rgb.insert(m.rgb.end(), {red, green, blue});
        }
    m.picture = {c.width, c.height, m.bytes.data(), c.bytes_per_pixel == 1 ? LEVELS : nullptr,
                 c.bytes_per_pixel == 1 ? 3 : c.bytes_per_pixel, c.padding ? stride : 0};
    return m;
}

// The filter byte of each row, from the file's IDAT data inflated.
std::vector<int> row_filters(const std::string& png, const ReadBack& r)
{
    std::string deflated;
    for (size_t at = 8; at + 12 <= png.size();) {
        const auto* p = reinterpret_cast<const uint8_t*>(png.data() + at);
        const size_t length = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
        if (png.compare(at + 4, 4, "IDAT") == 0)
            deflated += png.substr(at + 8, length);
        at += 12 + length;
    }
    const int bits = r.colour_type == PNG_COLOR_TYPE_PALETTE ? r.bit_depth : 24;
    const size_t line = (size_t(r.width) * size_t(bits) + 7) / 8 + 1;
    std::vector<uint8_t> rows(line * size_t(r.height));
    uLongf size = uLongf(rows.size());
    std::vector<int> filters;
    if (uncompress(rows.data(), &size, reinterpret_cast<const Bytef*>(deflated.data()), uLong(deflated.size())) != Z_OK ||
        size != rows.size())
        return filters;
    for (int y = 0; y < r.height; ++y)
        filters.push_back(rows[size_t(y) * line]);
    return filters;
}

std::string file_bytes(FILE* file)
{
    std::string bytes;
    std::rewind(file);
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, n);
    return bytes;
}

TEST(PngWrite, EveryKindReadsBackAsItsPixels)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        Made m = make(c);
        for (int level : {0, 1, 9}) {
            SCOPED_TRACE(level);
            std::string png;
            ASSERT_TRUE(encode_png_picture(m.picture, level, png)) << std::strerror(errno);
            ReadBack r = read_back(png);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.width, c.width);
            EXPECT_EQ(r.height, c.height);
            EXPECT_EQ(r.colour_type, c.colour_type);
            EXPECT_EQ(r.bit_depth, c.bit_depth);
            if (c.colour_type == PNG_COLOR_TYPE_PALETTE) {
                EXPECT_EQ(r.palette_size, c.bytes_per_pixel == 1 ? 16 : c.colours);
            }
            EXPECT_TRUE(r.rgb == m.rgb);
            // A row that repeats the one above (its colours, or in RGB its
            // bytes as given) goes as Up and zeros, any other unfiltered.
            const bool indexed = c.colour_type == PNG_COLOR_TYPE_PALETTE;
            const size_t row_bytes = indexed ? 3 * size_t(c.width) : size_t(c.width) * size_t(c.bytes_per_pixel);
            const size_t stride = indexed ? row_bytes : row_bytes + c.padding;
            const uint8_t* rows = indexed ? m.rgb.data() : m.bytes.data();
            std::vector<int> filters;
            for (int y = 0; y < c.height; ++y)
                filters.push_back(
                    y > 0 && std::memcmp(rows + size_t(y) * stride, rows + size_t(y - 1) * stride, row_bytes) == 0 ? 2
                                                                                                                : 0);
            EXPECT_EQ(row_filters(png, r), filters);
            if (c.bytes_per_pixel == 1) { // colour numbers stay the indices
                for (size_t i = 0; i < r.indices.size(); ++i)
                    ASSERT_EQ(r.indices[i], m.bytes[i / size_t(c.width) * (size_t(c.width) + c.padding) +
                                                    i % size_t(c.width)]);
            }

            FILE* file = std::tmpfile();
            ASSERT_TRUE(file);
            ASSERT_TRUE(write_png_picture(file, m.picture, level));
            EXPECT_TRUE(file_bytes(file) == png) << "the file is the bytes in memory";
            std::fclose(file);
        }
    }
}

TEST(PngWrite, EveryKindPassesPngcheck)
{
    if (std::system("command -v pngcheck >/dev/null") != 0)
        GTEST_SKIP() << "pngcheck is not installed (scripts/install-deps)";
    TempDir dir;
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        std::string png;
        ASSERT_TRUE(encode_png_picture(make(c).picture, 0, png));
        std::string path = dir.write("case.png", png).string();
        std::string command = "pngcheck -q '" + path + "' >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << "pngcheck -v " << path;
    }
}

TEST(PngWrite, RefusesWhatIsNoPictureAndSaysWhyAFileFailed)
{
    uint8_t pixels[4 * 4 * 4] = {};
    uint8_t beyond_15[4] = {0, 15, 16, 3};
    uint8_t beyond_15_of_16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x80, 12, 13, 14, 15, 0};
    struct Refused {
        const char* name;
        PngPicture picture;
    } refused[] = {
        {"no width", {0, 4, pixels, LEVELS, 3, 0}},
        {"no height", {4, 0, pixels, nullptr, 3, 0}},
        {"a negative width", {-4, 4, pixels, nullptr, 3, 0}},
        {"no pixels", {4, 4, nullptr, LEVELS, 3, 0}},
        {"two bytes a pixel", {4, 4, pixels, nullptr, 2, 0}},
        {"a colour number beyond 15", {4, 1, beyond_15, LEVELS, 3, 0}},
        {"a colour number beyond 15 among sixteen", {16, 1, beyond_15_of_16, LEVELS, 3, 0}},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        std::string png = "old";
        errno = 0;
        EXPECT_FALSE(encode_png_picture(r.picture, 0, png));
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(png, "");
    }
    // Colour numbers are packed 32, 8 and one at a time: a wrong one is
    // seen in each part of a row.
    for (int at : {5, 35, 39}) {
        SCOPED_TRACE(at);
        uint8_t row[40] = {};
        row[at] = 0x10;
        std::string png;
        EXPECT_FALSE(encode_png_picture({40, 1, row, LEVELS}, 0, png));
        EXPECT_EQ(errno, EINVAL);
    }
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_TRUE(full);
    errno = 0;
    EXPECT_FALSE(write_png_picture(full, {4, 4, pixels, LEVELS}, 0));
    EXPECT_EQ(errno, ENOSPC);
    std::fclose(full);
}

} // namespace
