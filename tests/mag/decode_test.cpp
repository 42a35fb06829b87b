// MAG pictures in, planes out: whole pictures through our encoder, and
// hand-made flag streams for the rules the encoder could share a mistake on.
#include <cstring>
#include <functional>

#include "display/display.h"
#include "driver/driver.h"
#include "mag/mag.h"
#include "tests/mag/mag_support.h"

namespace {

struct PictureCase {
    const char* name;
    int width, height, x_start;
    bool doubled;
};

TEST(MagDecodeTest, PicturesDecodeToTheirPixels)
{
    const PictureCase cases[] = {
        {"full screen", 640, 400, 0, false},
        {"200-line picture", 640, 200, 0, true},
        {"narrow, x_start not a multiple of 8", 100, 400, 13, false},
        {"right half drawn from the left edge", 320, 400, 320, false},
        {"wide: 100 columns, the first 80 shown", 800, 400, 0, false},
        {"widest: 128 columns from x_start 5", 1019, 300, 5, false},
        {"wide 200-line: the ring starts again before a line ends", 800, 200, 0, true},
        {"short: the blank fill below", 640, 150, 0, false},
        {"short 200-line of an odd column count", 292, 150, 0, true},
        {"one pixel", 1, 1, 7, false},
    };
    // Both forms of the planes' stores: the portable one, and the vector
    // one where the processor has it.
    const bool has_avx2 = planar_avx2;
    for (bool avx2 : {false, true}) {
        if (avx2 && !has_avx2)
            continue;
        unsigned seed = 1;
        for (const PictureCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (avx2 ? ", vector form" : ", portable form"));
            MagViewer fresh;
            planar_avx2 = avx2;

            Picture picture = make_test_picture(c.width, c.height, seed++);
            picture.comment = "test picture";
            MagEncodeOptions options;
            options.x_start = c.x_start;
            options.double_lines = c.doubled;
            show_picture(encode_mag(picture, options));

            EXPECT_EQ(fresh.console, ": MAKI02  test picture\n");
            std::vector<uint8_t> want = expected_screen(picture, c.x_start, c.doubled);
            EXPECT_TRUE(same_pixels(plane_pixels(), want));
            EXPECT_TRUE(same_pixels(screen_pixels(), want)) << "the screen is not at rest";
            for (int e = 0; e < 16; ++e) {
                EXPECT_EQ(machine_palette[e].green, picture.palette[size_t(3 * e)] >> 4) << "entry " << e;
                EXPECT_EQ(machine_palette[e].red, picture.palette[size_t(3 * e + 1)] >> 4) << "entry " << e;
                EXPECT_EQ(machine_palette[e].blue, picture.palette[size_t(3 * e + 2)] >> 4) << "entry " << e;
            }
        }
    }
    planar_avx2 = has_avx2;
}

// Each copy code alone (and literals where it does not fit), in both halves.
TEST(MagDecodeTest, EveryCopyCodeInBothHalves)
{
    for (int code = 1; code <= 15; ++code) {
        SCOPED_TRACE("copy code " + std::to_string(code));
        MagViewer fresh;

        Picture picture = make_test_picture(160, 128, unsigned(code));
        MagEncodeOptions options;
        options.copy_codes = uint16_t(1u << code);
        MagEncodeReport report;
        show_picture(encode_mag(picture, options, &report));

        EXPECT_GT(report.left_codes[size_t(code)], 0u);
        EXPECT_GT(report.right_codes[size_t(code)], 0u);
        EXPECT_TRUE(same_pixels(plane_pixels(), expected_screen(picture)));
    }
}

// Hand-made flag streams, with FlagLine holding another picture's flags.
struct FlagCase {
    const char* name;
    std::function<void(MagFile&)> make;   // sets width, lines, flags and pixel data
    std::vector<std::string> lines;       // colour numbers of the first columns of each line
    bool after_a_full_width_picture = false; // its history lines, of colour 1, before it
};

Bytes hex_bytes(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

void one_column(MagFile& f, int lines)
{
    f.x_start = 0;
    f.x_last = 7;
    f.y_start = 0;
    f.y_last = uint16_t(lines - 1);
}

TEST(MagDecodeTest, FlagBytesAndCopiesAsTheRulesSay)
{
    const FlagCase cases[] = {
        {"flag byte 00h: four data bytes, bit k of each colour into plane k",
         [](MagFile& f) {
             one_column(f, 8);
             f.flag_a = {0x00};
             f.pixels = hex_bytes("13579BDF" "02468ACE" "00000000" "00000000" "00000000" "00000000" "00000000"
                                  "FEDCBA98");
         },
         {"13579BDF", "02468ACE", "00000000", "00000000", "00000000", "00000000", "00000000", "FEDCBA98"}},
        {"flag line XOR over three lines: 40h, 40h, 04h",
         [](MagFile& f) {
             one_column(f, 8);
             f.flag_a = {0xA0}; // lines 0 and 2 take a flag B byte
             f.flag_b = {0x40, 0x44};
             f.pixels = hex_bytes("ABCD" "1234" "5678" "9ABC" "DEF0" "1111" "2222" "3333");
         },
         {"0000ABCD", "00001234", "56781234", "9ABC1234", "DEF01234", "11111234", "22221234", "33331234"}},
        {"F0h: the left half from 16 lines up; then 44h copies the column above",
         [](MagFile& f) {
             one_column(f, 24);
             f.flag_a = {0x00, 0x00, 0xC0};
             f.flag_b = {0xF0, 0xB4}; // F0h, then F0h ^ B4h = 44h
             for (int y = 0; y < 16; ++y)
                 for (int i = 0; i < 8; i += 2)
                     f.pixels.push_back(uint8_t(((y + i) & 15) << 4 | ((y + i + 1) & 15)));
             Bytes right = hex_bytes("0F0F");
             f.pixels.insert(f.pixels.end(), right.begin(), right.end());
         },
         {"01234567", "12345678", "23456789", "3456789A", "456789AB", "56789ABC", "6789ABCD", "789ABCDE",
          "89ABCDEF", "9ABCDEF0", "ABCDEF01", "BCDEF012", "CDEF0123", "DEF01234", "EF012345", "F0123456",
          "01230F0F", "01230F0F", "01230F0F", "01230F0F", "01230F0F", "01230F0F", "01230F0F", "01230F0F"}},
        {"11h on the first column of a narrow line: the zeros right of the line above",
         [](MagFile& f) {
             f.x_start = 0;
             f.x_last = 15; // two columns, four lines
             f.y_last = 3;
             f.flag_a = {0x20};                 // line 1, column 0
             f.flag_b = {0x11};
             f.pixels = hex_bytes("12345678" "9ABCDEF1" "77777777" "00000000" "00000000");
         },
         {"123456789ABCDEF1", "0000000077777777", "0000000000000000", "0000000000000000"}},
        {"11h on the first column of a narrow line after a full-width picture: zeros still",
         [](MagFile& f) {
             f.x_start = 0;
             f.x_last = 15;
             f.y_last = 3;
             f.flag_a = {0x20};
             f.flag_b = {0x11};
             f.pixels = hex_bytes("12345678" "9ABCDEF1" "77777777" "00000000" "00000000");
         },
         {"123456789ABCDEF1", "0000000077777777", "0000000000000000", "0000000000000000"}, true},
        {"11h on the first column of a full line: the last column of the line above",
         [](MagFile& f) {
             f.x_start = 0;
             f.x_last = 639;
             f.y_last = 7;
             f.flag_a.assign(80, 0x00);
             f.flag_a[10] = 0x80; // line 1, column 0
             f.flag_b = {0x11};
             f.pixels.assign(79 * 4, 0x00);
             Bytes last = hex_bytes("1234ABCD");
             f.pixels.insert(f.pixels.end(), last.begin(), last.end());
             f.pixels.resize(f.pixels.size() + 7 * 79 * 4, 0x00);
         },
         {std::string(632, '0') + "1234ABCD", "ABCDABCD", "00000000", "00000000", "00000000", "00000000",
          "00000000", "00000000"}},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        MagViewer fresh;
        if (c.after_a_full_width_picture) {
            Picture wide = make_test_picture(640, 16, 1);
            std::fill(wide.pixels.begin(), wide.pixels.end(), uint8_t(1));
            show_picture(encode_mag(wide));
            fresh.console.clear();
        }
        std::memset(FlagLine, 0x44, sizeof FlagLine); // left over from an earlier picture
        MagFile file;
        c.make(file);
        fit_mag_offsets(file);
        show_picture(write_mag_file(file));

        EXPECT_EQ(fresh.console, ": MAKI02  \n");
        std::vector<uint8_t> pixels = plane_pixels(int(c.lines.size()));
        for (size_t y = 0; y < c.lines.size(); ++y) {
            std::string got;
            for (size_t x = 0; x < c.lines[y].size(); ++x)
                got += "0123456789ABCDEF"[pixels[y * 640 + x]];
            EXPECT_EQ(got, c.lines[y]) << "line " << y;
            for (size_t x = c.lines[y].size(); x < 640; ++x)
                ASSERT_EQ(pixels[y * 640 + x], 0) << "line " << y << ", x " << x;
        }
    }
}

// The second picture's first lines copy from above its first line: the
// rings still hold the first picture, as 16 lines whatever its height.
TEST(MagDecodeTest, TheNextPictureSeesTheHistoryOfTheLast)
{
    for (int first_lines : {48, 41, 16, 9, 64, 79, 130, 400}) {
        SCOPED_TRACE("first picture of " + std::to_string(first_lines) + " lines");
        MagViewer viewer;
        PicturesSharingHistory pictures = mag_pictures_sharing_history(first_lines);
        ASSERT_GT(pictures.copies_before_start, 100u);

        show_picture(pictures.first_file);
        ASSERT_TRUE(same_pixels(plane_pixels(), expected_screen(pictures.first)));
        show_picture(pictures.second_file);
        EXPECT_TRUE(same_pixels(plane_pixels(), expected_screen(pictures.second)));
    }
}

// A picture that ends inside a line (flag B runs out after its last line)
// leaves that line in the history part new, part the line 16 lines before
// it: the next picture copies it as it is.
TEST(MagDecodeTest, ALineLeftUnfinishedStaysInTheHistoryAsItIs)
{
    MagViewer viewer;
    // 16 columns (two flag A bytes a line) and 41 lines; then a line whose
    // first eight positions keep their flags and whose ninth asks for a
    // flag B byte that is not there.
    const Picture first = make_test_picture(128, 41, 13);
    MagFile file = encode_mag_file(first);
    ASSERT_EQ(file.flag_a.size(), 82u);
    file.flag_a.insert(file.flag_a.end(), {0x00, 0x80});
    fit_mag_offsets(file);
    show_picture(write_mag_file(file));
    ASSERT_EQ(viewer.console, ": MAKI02  \n");
    const std::vector<uint8_t> shown = plane_pixels();

    // 16 lines each of whose halves copies the half 16 lines above (FFh).
    MagFile second;
    second.x_last = 127;
    second.y_last = 15;
    second.flag_a = Bytes(32, 0x00);
    second.flag_a[0] = second.flag_a[1] = 0xFF;
    second.flag_b = Bytes(16, 0xFF);
    fit_mag_offsets(second);
    show_picture(write_mag_file(second));
    const std::vector<uint8_t> got = plane_pixels();

    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 128; ++x) {
            const int above = y == 41 % 16 && x < 64 ? 41 : y + (40 - y) / 16 * 16;
            ASSERT_EQ(int(got[size_t(640 * y + x)]), int(shown[size_t(640 * above + x)]))
                << "x " << x << ", y " << y << ": line " << above << " of the first picture";
        }
}

// A file that ends inside its pixel data: each missing byte is two pixels
// of colour 15, and the picture is drawn to its end without a message.
TEST(MagDecodeTest, TruncatedPixelDataReadsAsColour15)
{
    struct Case {
        const char* name;
        size_t missing;
    } cases[] = {{"one byte", 1}, {"one column", 4}, {"more than half the picture", 6401}};
    Picture picture = make_test_picture(640, 40, 9);
    MagEncodeOptions literals_only;
    literals_only.copy_codes = 0;
    Bytes file = encode_mag(picture, literals_only);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MagViewer fresh;
        show_picture(Bytes(file.begin(), file.end() - long(c.missing)));

        EXPECT_EQ(fresh.console, ": MAKI02  \n");
        Picture want = picture;
        for (size_t i = want.pixels.size() - 2 * c.missing; i < want.pixels.size(); ++i)
            want.pixels[i] = 15;
        EXPECT_TRUE(same_pixels(plane_pixels(), expected_screen(want)));
    }
}

} // namespace
