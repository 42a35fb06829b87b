// Every PNG the programs write, over the bundled samples and pictures of
// every geometry: hinoki-png's files for each option and its thumbnails,
// and hinoki's captures pass pngcheck and read back through libpng as the
// pixels and palette the viewer left, the 4:3 look as the scaling made it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "converters/mag_encoder.h"
#include "converters/mki_encoder.h"
#include "tests/converters/convert_support.h"
#include "tools/test_picture.h"

namespace fs = std::filesystem;

namespace {

// The part of name before the dot becomes the name of the PNG, so the tests can work out where the
// output lands.
struct Source {
    std::string name;
    Bytes file;
};

// The fixtures add shapes that stress the edges: an odd width from x = 5 with doubled lines (77
// picture lines take 154 on the screen), a picture of 520 lines where the screen has 400, and MKI
// pictures of 200 and of 400 lines.
std::vector<Source> samples_and_fixtures()
{
    std::vector<Source> sources;
    for (const char* name : {"1SUNSET.MAG", "2MOUNTN.MAG", "3FIREWK.MAG", "4MOON.MKI", "5AURORA.MKI"})
        sources.push_back({name, read_file(fs::path(HINOKI_SOURCE_DIR) / "samples" / name)});
    MagEncodeOptions shifted;
    shifted.x_start = 5;
    shifted.double_lines = true;
    sources.push_back({"SHIFTED.MAG", encode_mag(make_test_picture(301, 77, 3), shifted)});
    sources.push_back({"TALL.MAG", encode_mag(make_test_picture(640, 520, 4), MagEncodeOptions{})});
    MkiEncodeOptions four_lines;
    four_lines.four_lines = true;
    sources.push_back({"LINES.MKI", encode_mki(make_test_picture(640, 200, 5), four_lines)});
    sources.push_back({"FLAT.MKI", encode_mki(make_test_picture(640, 400, 6), MkiEncodeOptions{})});
    return sources;
}

// Passes only when the shell reports exit status 0. The path stands in single quotes, so it must
// not contain one; standard error stays visible to explain a failure.
bool pngcheck_passes(const fs::path& png)
{
    std::string command = "pngcheck -q '" + png.string() + "' >/dev/null";
    return std::system(command.c_str()) == 0;
}

// The screen's colours at (x, y), as the PNG's red, green, blue.
std::array<uint8_t, 3> colour_at(const ViewedPicture& v, int x, int y)
{
    // Levels run from 0 to 15, and 17 spreads them over a whole byte: 0 stays 0, 8 becomes 136, 15
    // becomes 255.
    const PaletteLevels& p = v.palette[v.screen[y][x]];
    return {uint8_t(p.red * 17), uint8_t(p.green * 17), uint8_t(p.blue * 17)};
}

TEST(PngFiles, PassPngcheckAndReadBackAsTheViewerLeftThem)
{
    if (std::system("command -v pngcheck >/dev/null") != 0)
        GTEST_SKIP() << "pngcheck is not installed (scripts/install-deps)";
    struct Output {
        const char* name;
        std::string level;
        bool rectangle, native, monitor;
    } outputs[] = {
        {"the screen", "", false, false, false},         {"its rectangle", "", true, false, false},
        {"its own lines", "", true, true, false},        {"fast", "-1", false, false, false},
        {"small", "-9", false, false, false},            {"the 4:3 look", "", false, false, true},
        {"its rectangle at 4:3", "", true, false, true},
    };
    // One object serves every source and is filled anew for each, so all expectations below refer
    // to the picture viewed last.
    static ViewedPicture viewed;
    for (const Source& source : samples_and_fixtures()) {
        SCOPED_TRACE(source.name);
        view_picture_bytes(source.file, viewed);
        ASSERT_TRUE(viewed.shown) << viewed.reason;
        TempDir dir;
        dir.write(source.name, source.file);
        const std::string png_name = source.name.substr(0, source.name.find('.')) + ".png";
        for (const Output& output : outputs) {
            SCOPED_TRACE(output.name);
            // Every output of one source goes to the same PNG name. Without -f the second run
            // would be refused because the file exists.
            std::vector<std::string> args = {"-f", source.name};
            if (!output.level.empty())
                args.push_back(output.level);
            if (output.rectangle)
                args.push_back("-r");
            if (output.native)
                args.push_back("-n");
            if (output.monitor)
                args.push_back("-m");
            Command run = run_png(args, dir.path);
            ASSERT_EQ(run.status, 0) << run.err;
            fs::path png = dir.path / png_name;
            EXPECT_TRUE(pngcheck_passes(png));
            RgbPng got = read_rgb_png(png);
            const int x0 = output.rectangle ? viewed.left : 0, width = output.rectangle ? viewed.width : 640;
            const int lines = output.rectangle ? viewed.lines : 400;
            // The option -n drops lines only where the picture doubled them: 154 screen lines give
            // 77 rows, while a picture of 400 lines keeps all of its rows.
            const int step = output.native && viewed.double_lines ? 2 : 1;
            std::vector<uint8_t> want;
            if (output.monitor) {
                // The height is lines * 1.2 rounded to the nearest whole number: 400 gives 2402 /
                // 5 = 480, and 154 gives 926 / 5 = 185 for an exact 184.8.
                want = scale_to_rgb(viewed, x0, 0, width, lines, width, (lines * 6 + 2) / 5);
            } else {
                EXPECT_EQ(got.colour_type, 3);
                for (int y = 0; y < lines; y += step)
                    for (int x = 0; x < width; ++x) {
                        std::array<uint8_t, 3> c = colour_at(viewed, x0 + x, y);
                        want.insert(want.end(), c.begin(), c.end());
                    }
            }
            EXPECT_EQ(got.width, width);
            EXPECT_EQ(got.rgb.size(), want.size());
            EXPECT_TRUE(got.rgb == want);
            if (!output.monitor) { // the 16 colours as the palette, 4 bits a pixel
                Capture indexed = read_capture(png);
                EXPECT_EQ(indexed.bit_depth, 4);
                ASSERT_EQ(indexed.palette.size(), 16u);
                // The entries are checked one by one because a palette in another order, with the
                // pixels renumbered to match, would still pass the RGB comparison above.
                for (int c = 0; c < 16; ++c)
                    EXPECT_EQ(indexed.palette[size_t(c)], (std::array<uint8_t, 3>{uint8_t(viewed.palette[c].red * 17),
                                                                                  uint8_t(viewed.palette[c].green * 17),
                                                                                  uint8_t(viewed.palette[c].blue * 17)}));
            }
        }

        // Thumbnails are made from the whole screen, not from the rectangle, and at 4:3: size 200
        // gives 200 x 150.
        Command thumbnail = run_png({"--thumbnail", "200", source.name, "thumb.png"}, dir.path);
        ASSERT_EQ(thumbnail.status, 0) << thumbnail.err;
        EXPECT_TRUE(pngcheck_passes(dir.path / "thumb.png"));
        EXPECT_TRUE(read_rgb_png(dir.path / "thumb.png").rgb == scale_to_rgb(viewed, 0, 0, 640, 400, 200, 150));

        ProgramRun show;
        show.args = {source.name};
        show.cwd = dir.path;
        show.env = {{"PC98_CAPTURE", (dir.path / "captures").string()}};
        ProgramResult shown = run_hinoki(show);
        ASSERT_EQ(shown.status, 0) << shown.err;
        std::vector<std::string> captures = folder_names(dir.path / "captures");
        ASSERT_GE(captures.size(), 2u) << "one at each pause, one at the end";
        for (const std::string& name : captures)
            EXPECT_TRUE(pngcheck_passes(dir.path / "captures" / name)) << name;
        // Taking back() as the final capture relies on the names sorting in the order the captures
        // were made.
        Capture last = read_capture(dir.path / "captures" / captures.back());
        EXPECT_EQ(last.bit_depth, 4);
        // The rows lie one after another in memory, so one range of 640 * 400 bytes covers the
        // screen. It holds colour numbers, which makes this comparison stricter than one of
        // colours.
        std::vector<uint8_t> screen(&viewed.screen[0][0], &viewed.screen[0][0] + 640 * 400);
        EXPECT_TRUE(last.pixels == screen) << "the capture at the end is the screen the picture left";
    }
}

} // namespace
