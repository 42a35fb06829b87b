// The screen as every presenter shows it: the graphics through the display
// areas and the palette, the text screen over them, the blink phase.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "presenters/compose.h"
#include "tests/support/support.h"

namespace {

struct Pixel {
    int x, y;
    uint32_t rgb;
};

// Colour 5 at x 16 of plane line 0, colour 3 at x 24 of plane line 1;
// palette entry 5 is green 1, red 2, blue 3.
void draw_the_planes()
{
    machine_planes[0][2] = 0x80;
    machine_planes[2][2] = 0x80;
    machine_planes[0][80 + 3] = 0x80;
    machine_planes[1][80 + 3] = 0x80;
    port_out(0xA8, 5);
    port_out(0xAA, 1);
    port_out(0xAC, 2);
    port_out(0xAE, 3);
}

// Area 1 starts one line (40 words) down, for 399 lines; area 2 shows
// line 0 below it.
void scroll_one_line()
{
    port_out(0xA2, 0x70);
    for (uint8_t b : {40, 0, 0xF0, 0x18, 0, 0, 0x10, 0})
        port_out(0xA0, b);
}

TEST(Compose, GraphicsPaletteTextAndBlink)
{
    const uint32_t WHITE = 0xFFFFFFFF, BLACK = 0xFF000000, ENTRY_5 = 0xFF221133;
    const uint32_t ENTRY_3 = 0xFFAA00AA; // the power-on palette's magenta
    TempDir dir;
    // Every pixel of 'A' lit, so that a glyph's cell shows whole.
    compose_load_font(dir.write("font.hex", std::string("0041:") + std::string(32, 'F') + "\n").c_str());
    struct Case {
        const char* name;
        bool graphics, scrolled;
        std::string console;
        bool blink_on;
        std::vector<Pixel> expected;
    } cases[] = {
        {"graphics off: black under the text", false, false, SETUP + "A", true,
         {{0, 0, WHITE}, {7, 15, WHITE}, {8, 0, BLACK}, {16, 0, BLACK}}},
        {"graphics through the palette", true, false, SETUP, true,
         {{16, 0, ENTRY_5}, {17, 0, BLACK}, {24, 1, ENTRY_3}, {0, 0, BLACK}}},
        {"text over the graphics", true, false, SETUP + "  A", true, {{16, 0, WHITE}, {24, 1, ENTRY_3}}},
        {"through the display areas", true, true, SETUP, true, {{24, 0, ENTRY_3}, {16, 0, BLACK}, {16, 399, ENTRY_5}}},
        {"blinking text, visible phase", false, false, SETUP + "\033[5mA", true, {{0, 0, WHITE}}},
        {"blinking text, hidden phase", false, false, SETUP + "\033[5mA\033[mA", false,
         {{0, 0, BLACK}, {8, 0, WHITE}}},
    };
    auto rgb = std::make_unique<uint32_t[][640]>(400);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerState state;
        draw_the_planes();
        if (c.graphics)
            bios_int18(0x40, 0);
        if (c.scrolled)
            scroll_one_line();
        text_screen_write(composed_text, c.console.data(), c.console.size());
        compose_screen(c.blink_on, rgb.get());
        for (const Pixel& p : c.expected)
            EXPECT_EQ(rgb[p.y][p.x], p.rgb) << "x " << p.x << ", y " << p.y;
    }
}

TEST(Compose, BlinkPhaseIs600MillisecondsVisibleFirst)
{
    const struct {
        long long us;
        bool on;
    } cases[] = {{0, true}, {299999, true}, {300000, false}, {599999, false}, {600000, true}};
    for (const auto& c : cases)
        EXPECT_EQ(compose_blink_on(c.us), c.on) << c.us;
}

// A font that cannot be had is said in a host line that says why.
TEST(Compose, FontsThatCannotBeHadAreSaid)
{
    TempDir dir;
    std::filesystem::path big = dir.write("big.hex", std::string("0041:") + std::string(32, 'F') + "\n");
    std::filesystem::resize_file(big, FONT_MOST_BYTES + 1);
    const struct {
        std::string path, said;
    } cases[] = {
        {"/dev/zero", "hinoki: font /dev/zero: not a regular file\n"},
        {big.string(), "hinoki: font " + big.string() + ": more than 16 MB, larger than any font of glyphs\n"},
        {"/nonexistent.hex", "hinoki: font /nonexistent.hex: No such file or directory\n"},
        {dir.write("none.hex", "no glyphs\n").string(), "hinoki: font " + (dir.path / "none.hex").string() +
                                                             ": no glyphs in it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ViewerState state;
        compose_load_font(c.path.c_str());
        ::testing::internal::CaptureStderr();
        host_messages_print();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
    }
}

} // namespace
