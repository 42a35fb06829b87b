// hinoki-pack through the real program: every kind of PNG shown back
// exactly, the colour rules and their warnings, refusals that leave
// nothing behind, names and comment in Shift-JIS, and the check that
// keeps a file only when the viewer shows it as the picture.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <set>

#include "converters/mag_encoder.h"
#include "converters/pack.h"
#include "mag/mag.h"
#include "tests/converters/convert_support.h"
#include "tools/test_picture.h"

namespace fs = std::filesystem;

namespace {

// Sixteen colours on the levels: colour c is (17c, 255 - 17c, 17 * (c / 2)).
std::array<uint8_t, 3> level_colour(int c) { return {uint8_t(17 * c), uint8_t(255 - 17 * c), uint8_t(17 * (c / 2))}; }

// A test picture's colour numbers as a PNG of a given kind.
PngImage png_of(const Picture& picture, int colour_type, int bit_depth, int colours = 16)
{
    PngImage image;
    image.width = picture.width;
    image.height = picture.height;
    image.colour_type = colour_type;
    image.bit_depth = bit_depth;
    for (int c = 0; c < 256 && colour_type == 3; ++c) {
        std::array<uint8_t, 3> rgb = level_colour(c % 16);
        image.palette.insert(image.palette.end(), rgb.begin(), rgb.end());
        if (int(image.palette.size()) / 3 == (1 << bit_depth))
            break;
    }
    for (uint8_t n : picture.pixels) {
        int c = n % colours;
        std::array<uint8_t, 3> rgb = level_colour(c);
        uint16_t scale = bit_depth == 16 ? 257 : 1;
        switch (colour_type) {
        case 3: image.samples.push_back(uint16_t(c)); break;
        case 0: image.samples.push_back(uint16_t(bit_depth == 16 ? 4369 * c : 17 * c)); break;
        case 4: image.samples.insert(image.samples.end(), {uint16_t(17 * c), 255}); break;
        case 2:
        case 6:
            for (uint8_t v : rgb)
                image.samples.push_back(uint16_t(v * scale));
            if (colour_type == 6)
                image.samples.push_back(uint16_t(255 * scale));
            break;
        }
    }
    return image;
}

// What the viewer shows of a file: every pixel's colour (r, g, b) where
// the picture stands, compared with the PNG's.
void expect_shown_as(const Bytes& file, const PngPixels& png, bool doubled, int left = 0)
{
    static ViewedPicture viewed;
    view_picture_bytes(file, viewed);
    ASSERT_TRUE(viewed.shown) << viewed.reason;
    int wrong = 0;
    for (int y = 0; y < png.height * (doubled ? 2 : 1); ++y)
        for (int x = 0; x < png.width; ++x) {
            const PaletteLevels& p = viewed.palette[viewed.screen[y][left + x]];
            const uint8_t* want = &png.rgb[3 * size_t((doubled ? y / 2 : y) * png.width + x)];
            wrong += p.red * 17 != want[0] || p.green * 17 != want[1] || p.blue * 17 != want[2];
        }
    EXPECT_EQ(wrong, 0);
}

TEST(HinokiPack, EveryKindOfPngShowsBackExactly)
{
    struct Case {
        const char* name;
        int width, height, colour_type, bit_depth, colours;
        std::vector<std::string> options;
        const char* out;
        const char* signature;
    } cases[] = {
        {"indexed, 4 bits, to MAG", 200, 120, 3, 4, 16, {}, "a.mag", "MAKI02  "},
        {"indexed, 8 bits of 256 entries, to MKI", 640, 400, 3, 8, 16, {"-k", "A"}, "a.mki", "MAKI01A "},
        {"indexed, 2 bits, four colours, 200-line MAG", 320, 200, 3, 2, 4, {"-2"}, "a.mag", "MAKI02  "},
        {"grey, 8 bits, to MKI B", 640, 400, 0, 8, 16, {"--kind=b"}, "a.mki", "MAKI01B "},
        {"grey, 16 bits, 200-line MKI", 640, 200, 0, 16, 16, {"--200-line"}, "a.MKI", nullptr},
        {"grey and alpha, opaque, to MAG", 64, 64, 4, 8, 16, {}, "a.MAG", "MAKI02  "},
        {"RGB, 8 bits, to MAG at x = 5", 300, 400, 2, 8, 16, {"-p", "5,7"}, "a.mag", "MAKI02  "},
        {"RGB, 16 bits, to MKI", 640, 400, 2, 16, 16, {}, "a.mki", nullptr},
        {"RGBA, opaque, to MAG", 640, 400, 6, 8, 16, {}, "a.mag", "MAKI02  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_png(dir.path / "in.png", png_of(make_test_picture(c.width, c.height, 11), c.colour_type, c.bit_depth, c.colours));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"in.png", c.out});
        Command run = run_pack(args, dir.path);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "") << "colours on the levels need no warning";
        EXPECT_EQ(folder_names(dir.path), (std::vector<std::string>{c.out, "in.png"}));
        Bytes file = read_file(dir.path / c.out);
        if (c.signature) {
            EXPECT_EQ(std::string(file.begin(), file.begin() + 8), c.signature);
        }
        PngPixels png;
        std::string error;
        ASSERT_TRUE(read_png_file((dir.path / "in.png").string(), png, error)) << error;
        bool doubled = std::find(c.options.begin(), c.options.end(), "-2") != c.options.end() ||
                       std::find(c.options.begin(), c.options.end(), "--200-line") != c.options.end();
        int left = std::find(c.options.begin(), c.options.end(), "-p") != c.options.end() ? 5 : 0;
        expect_shown_as(file, png, doubled, left);
    }
}

// An indexed picture keeps its colour numbers; the palette holds the PNG's
// colours in the order of its entries.
TEST(HinokiPack, AnIndexedPictureKeepsItsNumbers)
{
    TempDir dir;
    Picture picture = make_test_picture(64, 32, 3);
    write_png(dir.path / "in.png", png_of(picture, 3, 4));
    ASSERT_EQ(run_pack({"in.png", "out.mag"}, dir.path).status, 0);
    static ViewedPicture viewed;
    view_picture_bytes(read_file(dir.path / "out.mag"), viewed);
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            wrong += viewed.screen[y][x] != picture.at(x, y);
    EXPECT_EQ(wrong, 0);
    for (int c = 0; c < 16; ++c) {
        std::array<uint8_t, 3> rgb = level_colour(c);
        EXPECT_EQ(viewed.palette[c].red, rgb[0] / 17) << c;
        EXPECT_EQ(viewed.palette[c].green, rgb[1] / 17) << c;
        EXPECT_EQ(viewed.palette[c].blue, rgb[2] / 17) << c;
    }
}

PngImage rgb_png(const std::vector<std::array<uint8_t, 3>>& colours)
{
    PngImage image{16, 8, 2, 8, {}, {}, {}};
    for (int i = 0; i < 16 * 8; ++i)
        for (uint8_t v : colours[size_t(i) % colours.size()])
            image.samples.push_back(v);
    return image;
}

TEST(HinokiPack, ColoursGoToTheNearestLevelWithAWarning)
{
    struct Case {
        const char* name;
        std::vector<std::array<uint8_t, 3>> colours;
        std::vector<std::string> warnings;
    } cases[] = {
        {"on the levels", {{0, 0, 0}, {255, 17, 34}}, {}},
        {"one level off",
         {{0, 0, 0}, {250, 20, 34}},
         {"colour 1 #fa1422 becomes #ff1122, the nearest of the 16 levels per channel"}},
        {"either side of halfway", {{8, 9, 0}}, {"colour 0 #080900 becomes #001100, the nearest"}},
        {"two on one level",
         {{0, 0, 0}, {1, 2, 3}},
         {"colour 1 #010203 becomes #000000", "colours 0 #000000 and 1 #010203 both become #000000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_png(dir.path / "in.png", rgb_png(c.colours));
        Command run = run_pack({"in.png", "out.mag"}, dir.path);
        ASSERT_EQ(run.status, 0) << run.err;
        for (const std::string& w : c.warnings)
            EXPECT_NE(run.err.find("hinoki-pack: in.png: warning: " + w), std::string::npos) << w << "\n" << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), long(c.warnings.size())) << run.err;
    }
}

TEST(HinokiPack, MoreThanSixteenColoursOnlyWithQuantize)
{
    TempDir dir;
    PngImage image{200, 100, 2, 8, {}, {}, {}};
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            image.samples.insert(image.samples.end(), {uint16_t(x * 255 / 199), uint16_t(y * 255 / 99), 128});
    write_png(dir.path / "in.png", image);
    Command refused = run_pack({"in.png", "out.mag"}, dir.path);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("hinoki-pack: in.png: "), std::string::npos);
    EXPECT_NE(refused.err.find(" colours; a MAG or MKI picture has 16 at most (--quantize reduces them)"),
              std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir.path / "out.mag"));

    Command reduced = run_pack({"--quantize", "in.png", "out.mag"}, dir.path);
    ASSERT_EQ(reduced.status, 0) << reduced.err;
    EXPECT_EQ(reduced.err, "hinoki-pack: in.png: 20000 colours reduced to 16, dithered, by libimagequant\n")
        << "no figure of the quantiser's own";
    static ViewedPicture viewed;
    view_picture_bytes(read_file(dir.path / "out.mag"), viewed);
    ASSERT_TRUE(viewed.shown);
    // Dithered: the mean over a block follows the gradient.
    for (int bx : {20, 100, 180}) {
        long red = 0;
        for (int y = 40; y < 60; ++y)
            for (int x = bx - 10; x < bx + 10; ++x)
                red += viewed.palette[viewed.screen[y][x]].red * 17;
        EXPECT_NEAR(double(red) / 400, bx * 255.0 / 199, 24) << "x " << bx;
    }
}

TEST(HinokiPack, RefusesWithTheReasonAndLeavesNothing)
{
    Picture small = make_test_picture(64, 32, 1);
    const std::vector<std::string> plain = {"in.png", "out.mag"};
    struct Case {
        const char* name;
        int width, height; // of the PNG given, a test picture
        std::vector<std::string> args;
        const char* message;
        bool transparent = false;
    } cases[] = {
        {"too wide", 648, 8, plain, "in.png: 648 x 8 pixels; the screen is 640 pixels wide"},
        {"too tall", 8, 401, plain, "in.png: 8 x 401 pixels; the screen holds 400 lines"},
        {"too tall for 200 lines", 16, 201, {"-2", "in.png", "out.mag"},
         "in.png: 16 x 201 pixels; the screen holds 200 lines of a 200-line picture"},
        {"past the screen from x", 640, 8, {"-p", "9,0", "in.png", "out.mag"},
         "in.png: at x = 9 its 640 pixels start 1 pixels into their first 8-pixel column"},
        {"a 200-line picture of one column", 8, 8, {"-2", "in.png", "out.mag"},
         "in.png: a 200-line MAG picture spans two 8-pixel columns at least"},
        {"an MKI of another size", 320, 400, {"in.png", "out.mki"},
         "in.png: 320 x 400 pixels; an MKI picture fills the screen, 640 x 400"},
        {"an MKI of 400 lines with -2", 640, 400, {"-2", "in.png", "out.mki"},
         "in.png: 640 x 400 pixels; an MKI picture fills the screen, 640 x 200 with --200-line"},
        {"an MKI elsewhere", 640, 400, {"-p", "8,0", "in.png", "out.mki"},
         "--position: an MKI picture always stands at 0,0"},
        {"an MKI with names", 640, 400, {"-u", "me", "in.png", "out.mki"},
         "--user: an MKI file has no names, only a comment"},
        {"transparent", 16, 8, plain, "in.png: some pixels are transparent; a MAG or MKI picture has none", true},
        {"no format", 64, 32, {"in.png", "out.pic"}, "out.pic: the name ends in neither .mag nor .mki"},
        {"a character Shift-JIS lacks", 64, 32, {"-c", "nice 😀 picture", "in.png", "out.mag"},
         "--comment: the character \"😀\" (U+1F600) has no Shift-JIS form"},
        {"a control character", 64, 32, {"-c", "one\ttwo", "in.png", "out.mag"},
         "--comment: the control character 09h cannot stand in it"},
        {"no UTF-8", 64, 32, {"-u", "\xff\xfe", "in.png", "out.mag"}, "--user: not UTF-8 text"},
        {"a lone continuation byte", 64, 32, {"-u", "a\x80", "in.png", "out.mag"}, "--user: not UTF-8 text"},
        {"an overlong NUL, lead C0h", 64, 32, {"-u", "\xC0\x80", "in.png", "out.mag"}, "--user: not UTF-8 text"},
        {"an overlong form, lead C1h", 64, 32, {"-u", "\xC1\xBF", "in.png", "out.mag"}, "--user: not UTF-8 text"},
        {"an overlong form of three bytes", 64, 32, {"-u", "\xE0\x80\x80", "in.png", "out.mag"},
         "--user: not UTF-8 text"},
        {"a surrogate", 64, 32, {"-u", "\xED\xA0\x80", "in.png", "out.mag"}, "--user: not UTF-8 text"},
        {"past U+10FFFF", 64, 32, {"-u", "\xF4\x90\x80\x80", "in.png", "out.mag"}, "--user: not UTF-8 text"},
        {"a character cut short", 64, 32, {"-u", "\xE3\x81", "in.png", "out.mag"}, "--user: not UTF-8 text"},
        {"a long user name", 64, 32, {"-u", "ひのきのえをかくひとです", "in.png", "out.mag"},
         "--user: 24 bytes in Shift-JIS, 18 at most"},
        {"a long machine name", 64, 32, {"-M", "PC-98", "in.png", "out.mag"},
         "--machine: 5 bytes in Shift-JIS, 4 at most"},
        {"a long MKI comment", 640, 400, {"-c", "twenty-five bytes of text", "in.png", "out.mki"},
         "--comment: 25 bytes in Shift-JIS, 24 at most"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PngImage png = png_of(make_test_picture(c.width, c.height, 1), 3, 4);
        if (c.transparent)
            png.transparency = {255, 0};
        write_png(dir.path / "in.png", png);
        Command run = run_pack(c.args, dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.substr(0, 13 + std::strlen(c.message)), std::string("hinoki-pack: ") + c.message) << run.err;
        EXPECT_EQ(folder_names(dir.path), (std::vector<std::string>{"in.png"}));
    }

    TempDir dir;
    dir.write("in.png", std::string("GIF89a, not a PNG"));
    dir.write("old.mag", std::string("keep"));
    write_png(dir.path / "good.png", png_of(small, 3, 4));
    EXPECT_EQ(run_pack({"in.png", "out.mag"}, dir.path).err, "hinoki-pack: in.png: not a PNG file\n");
    EXPECT_EQ(run_pack({"good.png", "old.mag"}, dir.path).err, "hinoki-pack: old.mag exists (-f replaces it)\n");
    EXPECT_EQ(read_text(dir.path / "old.mag"), "keep");
    EXPECT_EQ(run_pack({"-f", "good.png", "old.mag"}, dir.path).status, 0);
    EXPECT_EQ(read_text(dir.path / "old.mag").substr(0, 8), "MAKI02  ");
    EXPECT_EQ(run_pack({"--kind=C", "good.png", "x.mki"}, dir.path).status, 2);
    EXPECT_EQ(run_pack({"good.png"}, dir.path).status, 2);
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A chunk of its type and data, its length and CRC as PNG has them.
Bytes png_chunk(const char* type, const Bytes& data, uint32_t length)
{
    Bytes chunk(4 + 4 + data.size() + 4);
    for (int i = 0; i < 4; ++i) {
        chunk[size_t(i)] = uint8_t(length >> (24 - 8 * i));
        chunk[size_t(4 + i)] = uint8_t(type[i]);
    }
    std::copy(data.begin(), data.end(), chunk.begin() + 8);
    uLong crc = crc32(crc32(0, nullptr, 0), chunk.data() + 4, uInt(4 + data.size()));
    for (int i = 0; i < 4; ++i)
        chunk[8 + data.size() + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    return chunk;
}

// The chunks beside the pixels are skipped, whatever length they give:
// a file of 187 bytes whose text chunk said 2 GB took that much memory
// before it was refused (found by fuzz_png). Read through /usr/bin/time,
// which says the most memory the program held.
TEST(HinokiPack, ChunksBesideThePixelsTakeNoMemory)
{
    Bytes good = png_file(png_of(make_test_picture(64, 32, 1), 3, 4));
    const Bytes ihdr(good.begin(), good.begin() + 8 + 25), rest(good.begin() + 8 + 25, good.end());
    Bytes text(100000, 'x'), zeros(10000000, 0), packed(compressBound(uLong(zeros.size())));
    text[4] = 0; // the keyword "xxxx"
    uLongf packed_size = packed.size();
    ASSERT_EQ(compress(packed.data(), &packed_size, zeros.data(), uLong(zeros.size())), Z_OK);
    packed.resize(packed_size);
    packed = joined({Bytes{'z', 0, 0}, packed}); // keyword, its end, the compression method
    Bytes says_2_gb = png_chunk("iTXt", {}, 0x7A000028);
    says_2_gb.resize(8); // the file ends after the chunk's length and type
    struct Case {
        const char* name;
        Bytes file;
        int status;
        const char* err;
    } cases[] = {
        {"a text chunk that says 2 GB", joined({ihdr, says_2_gb}), 1,
         "hinoki-pack: in.png: a broken PNG file (Read Error)\n"},
        {"text of 100 KB and compressed text of 10 MB",
         joined({ihdr, png_chunk("tEXt", text, uint32_t(text.size())), png_chunk("zTXt", packed, uint32_t(packed.size())),
                 rest}),
         0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("in.png", c.file);
        Command run = run_command("/usr/bin/time", {"-q", "-f", "%M", HINOKI_PACK_BINARY, "in.png", "out.mag"}, dir.path);
        size_t figure = run.err.rfind('\n', run.err.size() - 2) + 1;
        EXPECT_EQ(run.err.substr(0, figure), c.err);
        EXPECT_LT(std::atol(run.err.c_str() + figure), 64 * 1024) << "kilobytes at most";
        EXPECT_EQ(fs::exists(dir.path / "out.mag"), c.status == 0);
    }
}

// A position is two numbers of digits with a comma between; nothing else
// is taken for 0.
TEST(HinokiPack, APositionIsTwoNumbers)
{
    TempDir dir;
    write_png(dir.path / "in.png", png_of(make_test_picture(64, 32, 1), 3, 4));
    write_png(dir.path / "dot.png", png_of(make_test_picture(1, 1, 1), 3, 4)); // may stand at 65535,65535
    struct Case {
        const char* position;
        int x, y; // -1: refused
        const char* png = "in.png";
    } cases[] = {
        {"5,7", 5, 7},      {"0,0", 0, 0},    {"65472,0", 65472, 0}, {",", -1, -1},  {"5,", -1, -1},
        {",5", -1, -1},     {"5", -1, -1},    {" 5,7", -1, -1},    {"+5,7", -1, -1}, {"5,-7", -1, -1},
        {"65536,0", -1, -1}, {"5,7,", -1, -1}, {"0x5,7", -1, -1},   {"", -1, -1},
        {"5;7", -1, -1},     {"5 7", -1, -1},  {"5.7", -1, -1},    {"65535,65535", 65535, 65535, "dot.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        fs::remove(dir.path / "out.mag");
        Command run = run_pack({"-p", c.position, c.png, "out.mag"}, dir.path);
        if (c.x < 0) {
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.err.find(std::string("hinoki-pack: --position ") + c.position + ": X,Y, two numbers"), 0u)
                << run.err;
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        static ViewedPicture viewed;
        view_picture_bytes(read_file(dir.path / "out.mag"), viewed);
        EXPECT_EQ(mag_header.x_start, c.x);
        EXPECT_EQ(mag_header.y_start, c.y);
    }
}

TEST(HinokiPack, NamesAndCommentAreShownInShiftJis)
{
    TempDir dir;
    write_png(dir.path / "in.png", png_of(make_test_picture(64, 32, 2), 3, 4));
    write_png(dir.path / "full.png", png_of(make_test_picture(640, 400, 2), 3, 4));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string console; // what the viewer prints after the name line
    } cases[] = {
        {"names and comment", {"-M", "PC98", "-u", "ひのき", "-c", "夕焼けの海", "in.png", "a.mag"},
         ": MAKI02  PC98" + sjis("ひのき") + std::string(12, ' ') + " \n" + sjis("夕焼けの海") + "\n"},
        {"no names", {"-c", "sea", "in.png", "b.mag"}, ": MAKI02  " + std::string(23, ' ') + "\nsea\n"},
        {"an MKI comment", {"-c", "月夜の丘", "full.png", "c.mki"}, ": MAKI01B " + sjis("月夜の丘") + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Command run = run_pack(c.args, dir.path);
        ASSERT_EQ(run.status, 0) << run.err;
        static ViewedPicture viewed;
        view_picture_bytes(read_file(dir.path / c.args.back()), viewed);
        std::string shown = viewed.console.substr(std::min(viewed.console.find(": MAKI"), viewed.console.size()));
        EXPECT_EQ(utf8(shown), utf8(c.console));
    }
}

// An MKI file is made of both kinds, the smaller kept; either can be asked for.
TEST(HinokiPack, TheSmallerMkiKindUnlessOneIsAsked)
{
    TempDir dir;
    write_png(dir.path / "in.png", png_of(make_test_picture(640, 400, 6), 3, 4));
    ASSERT_EQ(run_pack({"-k", "A", "in.png", "a.mki"}, dir.path).status, 0);
    ASSERT_EQ(run_pack({"-k", "B", "in.png", "b.mki"}, dir.path).status, 0);
    ASSERT_EQ(run_pack({"in.png", "c.mki"}, dir.path).status, 0);
    Bytes a = read_file(dir.path / "a.mki"), b = read_file(dir.path / "b.mki"), c = read_file(dir.path / "c.mki");
    EXPECT_EQ(std::string(a.begin(), a.begin() + 8), "MAKI01A ");
    EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "MAKI01B ");
    EXPECT_EQ(c, a.size() <= b.size() ? a : b);
}

// The check itself: it passes the file as written, and names the first
// pixel or palette entry where a changed file differs.
TEST(HinokiPack, TheCheckFindsWhereAFileShowsOtherwise)
{
    Picture picture = make_test_picture(640, 40, 9);
    MagEncodeOptions literals;
    literals.copy_codes = 0; // every half from pixel data: a changed byte shows
    MagFile parts = encode_mag_file(picture, literals);
    struct Case {
        const char* name;
        std::function<void(MagFile&)> change;
        const char* difference; // empty: shows as the picture
    } cases[] = {
        {"as written", [](MagFile&) {}, ""},
        {"a pixel byte changed", [](MagFile& f) { f.pixels[0] ^= 0x10; }, "at screen pixel (0,0) colour"},
        {"a palette level changed", [](MagFile& f) { f.palette[5] ^= 0x80; }, "palette entry 1 differs"},
        {"refused by the viewer", [](MagFile& f) { f.screen_mode = 0x80; }, "the viewer refuses it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MagFile f = parts;
        c.change(f);
        static ViewedPicture viewed;
        view_picture_bytes(write_mag_file(f), viewed);
        std::string difference;
        bool same = shows_as(viewed, picture, 0, false, difference);
        EXPECT_EQ(same, std::string(c.difference).empty());
        EXPECT_EQ(difference.substr(0, std::strlen(c.difference)), c.difference) << difference;
    }
}

} // namespace
