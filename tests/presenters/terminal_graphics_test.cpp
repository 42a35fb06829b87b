// The screen drawn on a terminal: what a terminal's answers mean, where
// the picture goes, and what the bands of a frame send.
#include <gtest/gtest.h>
#include <glib.h>
#include <png.h>

#include <cstring>
#include <memory>
#include <regex>

#include "presenters/terminal_graphics.h"

namespace {

struct AnswerCase {
    const char* name;
    std::string received;
    bool complete;
    TerminalAnswers expected;
    TerminalGraphics graphics;
};

TEST(TerminalAnswers, WhatTheTerminalSaid)
{
    const AnswerCase cases[] = {
        {"nothing yet", "", false, {}, GRAPHICS_NONE},
        {"a VT340 with sixel", "\033[?63;1;2;4;6;9;15;22c", true, {true, true, false, 0, 0}, GRAPHICS_SIXEL},
        {"tmux: no graphics", "\033[?1;2c", true, {true, false, false, 0, 0}, GRAPHICS_SYMBOLS},
        {"the Linux console", "\033[?6c", true, {true, false, false, 0, 0}, GRAPHICS_SYMBOLS},
        {"4 only as a part of 14", "\033[?62;14;44c", true, {true, false, false, 0, 0}, GRAPHICS_SYMBOLS},
        {"kitty first, then the attributes", "\033_Gi=31;OK\033\\\033[?62;c", true, {true, false, true, 0, 0},
         GRAPHICS_KITTY},
        {"kitty and sixel: kitty wins", "\033_Gi=31;OK\033\\\033[?62;4c", true, {true, true, true, 0, 0},
         GRAPHICS_KITTY},
        {"a kitty error is no kitty", "\033_Gi=31;ENOTSUPPORTED:no\033\\\033[?62;4c", true, {true, true, false, 0, 0},
         GRAPHICS_SIXEL},
        {"the cell size", "\033[6;20;10t\033[?62;4c", true, {true, true, false, 10, 20}, GRAPHICS_SIXEL},
        {"a silly cell size is passed over", "\033[6;0;99999t\033[?1c", true, {true, false, false, 0, 0},
         GRAPHICS_SYMBOLS},
        {"keys typed meanwhile", "ab\033[A\r\033[?62;4c", true, {true, true, false, 0, 0}, GRAPHICS_SIXEL},
        {"the attributes cut short", "\033[?62;4", false, {false, false, false, 0, 0}, GRAPHICS_NONE},
        {"kitty cut short", "\033_Gi=31;O", false, {}, GRAPHICS_NONE},
        {"secondary attributes are not the primary", "\033[>41;379;0c", false, {}, GRAPHICS_NONE},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalAnswers answers;
        EXPECT_EQ(terminal_parse_answers(c.received, answers), c.complete);
        EXPECT_EQ(answers.attributes, c.expected.attributes);
        EXPECT_EQ(answers.sixel, c.expected.sixel);
        EXPECT_EQ(answers.kitty, c.expected.kitty);
        EXPECT_EQ(answers.cell_width, c.expected.cell_width);
        EXPECT_EQ(answers.cell_height, c.expected.cell_height);
        EXPECT_EQ(terminal_graphics_for(answers), c.graphics);
    }
}

struct LayoutCase {
    const char* name;
    TerminalScreen screen;
    TerminalLayout expected; // left, top, columns, rows, cell size, width, height, band rows
};

TEST(TerminalLayout, TheScreenAtFourToThreeAboveTheLastRow)
{
    const LayoutCase cases[] = {
        // 80 x 23 cells twice as high as wide: the height decides.
        {"symbols, cells of unknown size", {GRAPHICS_SYMBOLS, 80, 24, 0, 0}, {9, 0, 61, 23, 8, 8, 488, 184, 1}},
        {"symbols, a tall terminal", {GRAPHICS_SYMBOLS, 80, 60, 0, 0}, {0, 14, 80, 30, 8, 8, 640, 240, 1}},
        {"symbols, square cells", {GRAPHICS_SYMBOLS, 80, 61, 10, 10}, {0, 0, 80, 60, 8, 8, 640, 480, 1}},
        // xterm's 6 x 13 font, 100 x 40: the width decides.
        {"sixel in a wide xterm", {GRAPHICS_SIXEL, 100, 40, 6, 13}, {0, 2, 100, 35, 6, 13, 600, 450, 6}},
        {"sixel, the height decides", {GRAPHICS_SIXEL, 200, 25, 10, 20}, {68, 0, 64, 24, 10, 20, 640, 480, 3}},
        {"kitty", {GRAPHICS_KITTY, 200, 25, 10, 20}, {68, 0, 64, 24, 10, 20, 640, 480, 1}},
        {"pixels unknown: 8 x 16 cells", {GRAPHICS_SIXEL, 80, 25, 0, 0}, {8, 0, 64, 24, 8, 16, 512, 384, 3}},
        {"a terminal of one cell", {GRAPHICS_SIXEL, 1, 1, 6, 13}, {0, 0, 1, 1, 6, 13, 6, 6, 6}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalLayout l = terminal_layout(c.screen);
        const TerminalLayout& e = c.expected;
        EXPECT_EQ(l.left, e.left);
        EXPECT_EQ(l.top, e.top);
        EXPECT_EQ(l.columns, e.columns);
        EXPECT_EQ(l.rows, e.rows);
        EXPECT_EQ(l.cell_width, e.cell_width);
        EXPECT_EQ(l.cell_height, e.cell_height);
        EXPECT_EQ(l.width, e.width);
        EXPECT_EQ(l.height, e.height);
        EXPECT_EQ(l.band_rows, e.band_rows);
        if (c.screen.graphics == GRAPHICS_SIXEL) {
            EXPECT_EQ(l.band_rows * l.cell_height % 6, 0) << "a band is whole sixels";
        }
        if (c.screen.rows > 1) {
            EXPECT_LE(l.top + l.rows, c.screen.rows - 1) << "the last row stays free";
            EXPECT_LE(l.left + l.columns, c.screen.columns);
        }
    }
}

// A band is sent again when one of its source rows changed: each must hold
// every row that it shows.
TEST(TerminalLayout, BandsHoldTheSourceRowsTheyShow)
{
    const TerminalScreen screens[] = {{GRAPHICS_SYMBOLS, 80, 24, 0, 0},
                                      {GRAPHICS_SYMBOLS, 200, 60, 7, 15},
                                      {GRAPHICS_SIXEL, 100, 40, 6, 13},
                                      {GRAPHICS_KITTY, 57, 31, 9, 17}};
    for (const TerminalScreen& screen : screens) {
        SCOPED_TRACE(::testing::Message() << screen.graphics << " " << screen.columns << "x" << screen.rows);
        TerminalLayout l = terminal_layout(screen);
        int next = 0;
        for (int first = 0; first < l.rows; first += l.band_rows) {
            int count = std::min(l.band_rows, l.rows - first);
            SourceRows rows = terminal_band_source(l, first, count);
            if (screen.graphics == GRAPHICS_SYMBOLS) { // chafa reads them all: one band after another
                EXPECT_EQ(rows.begin, next);
                next = rows.end;
                continue;
            }
            for (int y = first * l.cell_height; y < std::min(l.height, (first + count) * l.cell_height); ++y) {
                int source = y * 400 / l.height;
                EXPECT_TRUE(source >= rows.begin && source < rows.end) << "picture row " << y;
            }
        }
        if (screen.graphics == GRAPHICS_SYMBOLS) {
            EXPECT_EQ(next, 400);
        }
    }
}

// ---- frames painted ----

using Frame = std::unique_ptr<uint32_t[][640]>;

Frame test_frame()
{
    Frame frame(new uint32_t[400][640]);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) // bars of 16 colours, rows of 4 shades
            frame[y][x] = 0xFF000000u | uint32_t(x / 40 * 16) << 16 | uint32_t(y / 100 * 80) << 8 | 0x33u;
    return frame;
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct Painter {
    TerminalPainter* p;
    explicit Painter(const TerminalScreen& s) : p(terminal_painter_new(s)) {}
    ~Painter() { terminal_painter_free(p); }
};

struct PaintCase {
    const char* name;
    TerminalScreen screen;
    const char* band_start; // what each band's image begins with
};

TEST(TerminalPaint, OnlyTheBandsThatChangedAreSentAgain)
{
    const PaintCase cases[] = {
        {"symbols", {GRAPHICS_SYMBOLS, 80, 24, 0, 0}, "\033["},
        {"sixel", {GRAPHICS_SIXEL, 100, 40, 6, 13}, "\033P"},
        {"kitty", {GRAPHICS_KITTY, 100, 40, 6, 13}, "\033_Ga=T"},
    };
    for (const PaintCase& c : cases) {
        SCOPED_TRACE(c.name);
        Painter painter(c.screen);
        const TerminalLayout& l = terminal_painter_layout(painter.p);
        int bands = (l.rows + l.band_rows - 1) / l.band_rows;
        Frame frame = test_frame();

        std::string first = terminal_paint(painter.p, frame.get());
        EXPECT_EQ(count_of(first, "\033[2J"), 1u) << "the first frame clears";
        std::regex position("\033\\[(\\d+);(\\d+)H");
        std::vector<int> rows;
        for (auto m = std::sregex_iterator(first.begin(), first.end(), position); m != std::sregex_iterator(); ++m) {
            rows.push_back(std::stoi((*m)[1]) - 1);
            EXPECT_EQ(std::stoi((*m)[2]) - 1, l.left);
            EXPECT_EQ(first.compare(size_t(m->position() + m->length()), std::strlen(c.band_start), c.band_start), 0);
        }
        ASSERT_EQ(int(rows.size()), bands) << "every band drawn";
        for (int b = 0; b < bands; ++b)
            EXPECT_EQ(rows[size_t(b)], l.top + b * l.band_rows);

        EXPECT_EQ(terminal_paint(painter.p, frame.get()), "") << "nothing changed, nothing sent";

        frame[399][0] ^= 0xFFFFFFu; // the last row: the last band only
        std::string last = terminal_paint(painter.p, frame.get());
        int last_band_row = l.top + (bands - 1) * l.band_rows;
        EXPECT_EQ(std::distance(std::sregex_iterator(last.begin(), last.end(), position), std::sregex_iterator()), 1);
        EXPECT_EQ(last.rfind("\033[" + std::to_string(last_band_row + 1) + ";", 0), 0u) << last.substr(0, 20);

        terminal_painter_resize(painter.p, c.screen);
        std::string again = terminal_paint(painter.p, frame.get());
        EXPECT_EQ(count_of(again, "\033[2J"), 1u) << "a resize clears and draws all";
        EXPECT_EQ(int(std::distance(std::sregex_iterator(again.begin(), again.end(), position), std::sregex_iterator())),
                  bands);
    }
}

// A kitty band: its PNG, decoded, is the frame scaled to the band's cells.
std::string kitty_payload(const std::string& bytes, size_t& at, int& columns, int& rows)
{
    std::string base64;
    columns = rows = 0;
    at = bytes.find("\033_Ga=T", at); // past the removal of earlier images
    for (;;) {
        size_t start = bytes.find("\033_G", at);
        size_t semicolon = bytes.find(';', start);
        size_t end = bytes.find("\033\\", semicolon);
        if (start == std::string::npos || semicolon == std::string::npos || end == std::string::npos)
            return "";
        std::string control = bytes.substr(start + 3, semicolon - start - 3);
        std::smatch m;
        if (std::regex_search(control, m, std::regex("c=(\\d+),r=(\\d+)"))) {
            columns = std::stoi(m[1]);
            rows = std::stoi(m[2]);
        }
        base64 += bytes.substr(semicolon + 1, end - semicolon - 1);
        at = end + 2;
        if (control.find("m=0") != std::string::npos)
            break;
    }
    gsize length = 0;
    guchar* data = g_base64_decode(base64.c_str(), &length);
    std::string png(reinterpret_cast<char*>(data), length);
    g_free(data);
    return png;
}

TEST(TerminalPaint, KittyBandsAreTheFrameScaledToTheirCells)
{
    TerminalScreen screen{GRAPHICS_KITTY, 57, 31, 9, 17};
    Painter painter(screen);
    const TerminalLayout& l = terminal_painter_layout(painter.p);
    Frame frame = test_frame();
    std::string bytes = terminal_paint(painter.p, frame.get());
    size_t at = 0;
    for (int first = 0; first < l.rows; first += l.band_rows) {
        SCOPED_TRACE(first);
        int columns, rows;
        std::string png = kitty_payload(bytes, at, columns, rows);
        ASSERT_FALSE(png.empty());
        EXPECT_EQ(columns, l.columns);
        EXPECT_EQ(rows, std::min(l.band_rows, l.rows - first));
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
        image.format = PNG_FORMAT_RGB;
        ASSERT_EQ(int(image.width), l.columns * l.cell_width);
        ASSERT_EQ(int(image.height), rows * l.cell_height);
        std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
        int wrong = 0;
        for (int y = 0; y < int(image.height); ++y)
            for (int x = 0; x < int(image.width); ++x) {
                int py = first * l.cell_height + y;
                uint32_t expected = py < l.height && x < l.width ? frame[py * 400 / l.height][x * 640 / l.width] : 0xFF000000u;
                const uint8_t* p = &rgb[(size_t(y) * image.width + size_t(x)) * 3];
                wrong += (0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) != expected;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// A sixel band: "Pan;Pad;Ph;Pv sets its size, which is the band's cells.
TEST(TerminalPaint, SixelBandsFillTheirCellsInWholeSixels)
{
    TerminalScreen screen{GRAPHICS_SIXEL, 100, 40, 6, 13};
    Painter painter(screen);
    const TerminalLayout& l = terminal_painter_layout(painter.p);
    Frame frame = test_frame();
    std::string bytes = terminal_paint(painter.p, frame.get());
    std::regex raster("\033P[0-9;]*q\"1;1;(\\d+);(\\d+)");
    int bands = 0, height = 0;
    for (auto m = std::sregex_iterator(bytes.begin(), bytes.end(), raster); m != std::sregex_iterator(); ++m) {
        EXPECT_EQ(std::stoi((*m)[1]), l.columns * l.cell_width);
        int h = std::stoi((*m)[2]);
        EXPECT_EQ(h % 6, 0);
        height += h;
        ++bands;
    }
    EXPECT_EQ(bands, (l.rows + l.band_rows - 1) / l.band_rows);
    EXPECT_GE(height, l.height) << "the whole picture drawn";
    EXPECT_LE(height, l.rows * l.cell_height) << "within its cells";
}

} // namespace
