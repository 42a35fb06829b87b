// The screen drawn on a terminal: what a terminal's answers mean, where
// the picture goes, and what the bands of a frame send.
#include <gtest/gtest.h>
#include <glib.h>
#include <png.h>
#include <sixel/sixel.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>

#include "presenters/terminal_graphics.h"

namespace {

// Checks how a terminal's raw replies become a choice of graphics, how a grid of cells becomes a
// picture layout, and which bytes a painter sends for a frame. Tables of cases go through the
// parser, the screen and layout functions and the band-to-source mapping, with no terminal
// involved. The paint tests draw a generated 640 x 400 frame through a painter, which remembers
// what it sent last, so the order of their steps matters: first frame, same frame, changed rows,
// resize. Small helpers read the escape sequences back, and libpng and libsixel decode the images,
// so that pixels are compared and not encodings.
struct AnswerCase {
    const char* name;
    std::string received;
    bool complete;
    TerminalAnswers expected;
    TerminalGraphics graphics;
};

TEST(TerminalAnswers, WhatTheTerminalSaid)
{
    // An answer is complete only once the primary attributes, "\033[?...c", have come whole;
    // kitty's reply and the cell size may stand before them. Sixel is the parameter 4 on its own,
    // so 14 and 44 do not count. The cell size reply gives the height first: "6;20;10t" is a cell
    // 10 wide and 20 high. Bytes that belong to no reply are kept in order as typed keys, while a
    // whole cursor key sequence such as "\033[A" is dropped.
    const AnswerCase cases[] = {
        {"nothing yet", "", false, {}, GRAPHICS_NONE},
        {"a VT340 with sixel", "\033[?63;1;2;4;6;9;15;22c", true, {true, true, false, 0, 0, ""}, GRAPHICS_SIXEL},
        {"tmux: no graphics", "\033[?1;2c", true, {true, false, false, 0, 0, ""}, GRAPHICS_SYMBOLS},
        {"the Linux console", "\033[?6c", true, {true, false, false, 0, 0, ""}, GRAPHICS_SYMBOLS},
        {"4 only as a part of 14", "\033[?62;14;44c", true, {true, false, false, 0, 0, ""}, GRAPHICS_SYMBOLS},
        {"kitty first, then the attributes", "\033_Gi=31;OK\033\\\033[?62;c", true, {true, false, true, 0, 0, ""},
         GRAPHICS_KITTY},
        {"kitty and sixel: kitty wins", "\033_Gi=31;OK\033\\\033[?62;4c", true, {true, true, true, 0, 0, ""},
         GRAPHICS_KITTY},
        {"another APC string's OK is no kitty", "\033_Xi=31;OK\033\\\033[?62;4c", true, {true, true, false, 0, 0, ""},
         GRAPHICS_SIXEL},
        {"a kitty error is no kitty", "\033_Gi=31;ENOTSUPPORTED:no\033\\\033[?62;4c", true, {true, true, false, 0, 0, ""},
         GRAPHICS_SIXEL},
        {"the cell size", "\033[6;20;10t\033[?62;4c", true, {true, true, false, 10, 20, ""}, GRAPHICS_SIXEL},
        {"a private answer ending in t is no cell size", "\033[?6;20;10t\033[?62;4c", true,
         {true, true, false, 0, 0, ""}, GRAPHICS_SIXEL},
        {"a silly cell size is passed over", "\033[6;0;99999t\033[?1c", true, {true, false, false, 0, 0, ""},
         GRAPHICS_SYMBOLS},
        {"keys typed meanwhile", "ab\033[A\r\033[?62;4c", true, {true, true, false, 0, 0, "ab\r"}, GRAPHICS_SIXEL},
        {"Ctrl-C and Ctrl-\\ among the answers are keys", "\x03\033_Gi=31;OK\033\\\x1c\033[?62;4c", true,
         {true, true, true, 0, 0, "\x03\x1c"}, GRAPHICS_KITTY},
        {"the largest cell a real screen holds", "\033[6;720;720t\033[?62;4c", true,
         {true, true, false, 720, 720, ""}, GRAPHICS_SIXEL},
        {"a cell larger than a real screen holds is passed over", "\033[6;999;999t\033[?62;4c", true,
         {true, true, false, 0, 0, ""}, GRAPHICS_SIXEL},
        {"numbers past any int", "\033[6;99999999999999999999999;8t\033[?62;99999999999999999994c", true,
         {true, false, false, 0, 0, ""}, GRAPHICS_SYMBOLS},
        {"the attributes cut short", "\033[?62;4", false, {false, false, false, 0, 0, ""}, GRAPHICS_NONE},
        {"kitty cut short", "\033_Gi=31;O", false, {}, GRAPHICS_NONE},
        {"secondary attributes are not the primary", "\033[>41;379;0c", false, {}, GRAPHICS_NONE},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalAnswers answers;
        // The return value says whether to stop waiting for more, so the cut-short cases expect
        // false together with fields still at their defaults.
        EXPECT_EQ(terminal_parse_answers(c.received, answers), c.complete);
        EXPECT_EQ(answers.attributes, c.expected.attributes);
        EXPECT_EQ(answers.sixel, c.expected.sixel);
        EXPECT_EQ(answers.kitty, c.expected.kitty);
        EXPECT_EQ(answers.cell_width, c.expected.cell_width);
        EXPECT_EQ(answers.cell_height, c.expected.cell_height);
        EXPECT_EQ(answers.typed, c.expected.typed);
        // The choice is made from the parsed fields alone: no attributes give none, then kitty
        // goes before sixel, and attributes without either give symbols.
        EXPECT_EQ(terminal_graphics_for(answers), c.graphics);
    }
}

struct LayoutCase {
    const char* name;
    // In order: graphics, columns, rows, cell width, cell height. A cell size of 0 x 0 stands for
    // unknown.
    TerminalScreen screen;
    TerminalLayout expected; // left, top, columns, rows, cell size, width, height, band rows
};

TEST(TerminalLayout, TheScreenAtFourToThreeAboveTheLastRow)
{
    // Worked through for the wide xterm: 39 of 40 rows are usable, 100 * 6 = 600 pixels wide and
    // 39 * 13 = 507 high. At 4:3 the full width needs 450 pixels, which fit, so the width decides.
    // 450 / 13 rounds up to 35 rows, and (39 - 35) / 2 puts the top at 2. Six rows make a band, as
    // 6 * 13 = 78 is a multiple of 6. Symbols count 8 x 8 pixels to a cell whatever its real size,
    // which affects only the proportions.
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
        // Claims past a real screen are taken at an 8K screen's (MOST_*).
        {"120 x 40 cells said to be 65535 pixels square", {GRAPHICS_SIXEL, 120, 40, 546, 1638},
         {16, 0, 88, 39, 64, 108, 5616, 4212, 2}},
        {"2 x 1 cells of 65535 pixels", {GRAPHICS_KITTY, 2, 1, 32767, 65535}, {0, 0, 2, 1, 720, 720, 960, 720, 1}},
        {"cells of 999 x 999 pixels", {GRAPHICS_SIXEL, 80, 24, 999, 999}, {11, 0, 58, 23, 96, 180, 5520, 4140, 1}},
        {"65535 x 65535 cells", {GRAPHICS_SYMBOLS, 65535, 65535, 0, 0}, {241, 0, 1437, 539, 8, 8, 11496, 4312, 1}},
        {"65535 x 65535 cells of unknown size", {GRAPHICS_SIXEL, 65535, 65535, 0, 0},
         {241, 0, 1438, 539, 4, 8, 5749, 4308, 27}},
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
        // A sixel is six pixels high, so a band of another height could not end exactly where the
        // next begins. Cells 20 high need bands of three rows, 60 pixels; kitty and symbols have
        // no such limit.
        if (c.screen.graphics == GRAPHICS_SIXEL) {
            EXPECT_EQ(l.band_rows * l.cell_height % 6, 0) << "a band is whole sixels";
        }
        // With a single row there is none to spare and the picture takes it, so the rule of the
        // free last row starts at two rows.
        if (c.screen.rows > 1) {
            EXPECT_LE(l.top + l.rows, c.screen.rows - 1) << "the last row stays free";
            EXPECT_LE(l.left + l.columns, c.screen.columns);
        }
    }
}

// The terminal's cells from its window size, where that tells pixels;
// else from its answer, which does not change with the size.
TEST(TerminalLayout, TheCellsFromTheWindowSizeElseFromTheAnswer)
{
    // The answered 10 x 20 differs from every cell size that the window's pixels give below, so
    // each result shows which source was used.
    TerminalAnswers answered;
    answered.cell_width = 10;
    answered.cell_height = 20;
    const struct {
        const char* name;
        int columns, rows, x_pixels, y_pixels;
        TerminalScreen expected;
    } cases[] = {
        {"pixels told", 100, 40, 600, 520, {GRAPHICS_SIXEL, 100, 40, 6, 13}},
        {"a pixel a cell", 80, 24, 80, 24, {GRAPHICS_SIXEL, 80, 24, 1, 1}},
        {"no pixels told", 80, 24, 0, 0, {GRAPHICS_SIXEL, 80, 24, 10, 20}},
        {"fewer pixels than columns", 80, 24, 79, 480, {GRAPHICS_SIXEL, 80, 24, 10, 20}},
        {"fewer pixels than rows", 80, 24, 640, 23, {GRAPHICS_SIXEL, 80, 24, 10, 20}},
        {"no size at all: 80 x 24", 0, 0, 640, 480, {GRAPHICS_SIXEL, 80, 24, 10, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole division gives the cell: 600 / 100 = 6 and 520 / 40 = 13. With 79 pixels for 80
        // columns it would give 0, so the answer is taken for both sides, even though 480 / 24 is
        // usable. When the grid itself is unknown, the 640 x 480 pixels are not divided by the
        // assumed 80 x 24 either.
        TerminalScreen screen = terminal_screen_of(GRAPHICS_SIXEL, c.columns, c.rows, c.x_pixels, c.y_pixels, answered);
        EXPECT_EQ(screen.graphics, c.expected.graphics);
        EXPECT_EQ(screen.columns, c.expected.columns);
        EXPECT_EQ(screen.rows, c.expected.rows);
        EXPECT_EQ(screen.cell_width, c.expected.cell_width);
        EXPECT_EQ(screen.cell_height, c.expected.cell_height);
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
        // The source row at which the next symbol band has to begin; used for symbols only.
        int next = 0;
        for (int first = 0; first < l.rows; first += l.band_rows) {
            // The last band is shorter when the rows do not divide evenly: 35 rows in bands of 6
            // leave 5.
            int count = std::min(l.band_rows, l.rows - first);
            SourceRows rows = terminal_band_source(l, first, count);
            // Symbol bands must meet without gap or overlap, from source row 0 to 400, which the
            // check after the loop completes. A gap would leave changes in its rows unnoticed.
            if (screen.graphics == GRAPHICS_SYMBOLS) { // chafa reads them all: one band after another
                EXPECT_EQ(rows.begin, next);
                next = rows.end;
                continue;
            }
            // Other bands are checked by each picture row they show. In a picture 450 high, the
            // second band starts at row 78, which shows source row 78 * 400 / 450 = 69. The limit
            // at the picture's height matters for the last band, because the picture may end
            // inside its last row of cells.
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

// Pixels are 0xAARRGGBB, always opaque. Red takes 16 steps from 0 to 240 across, green 4 steps
// from 0 to 240 down, and blue stays at 0x33, which makes 64 distinct colours. A band drawn at the
// wrong place or scale thus shows up as wrong pixels.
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
    // The search goes on one byte after each find, so overlapping occurrences count as well.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Ties the painter's life to the scope, so it is freed even when a failed ASSERT_ returns from the
// test early.
struct Painter {
    TerminalPainter* p;
    explicit Painter(const TerminalScreen& s) : p(terminal_painter_new(s)) {}
    ~Painter() { terminal_painter_free(p); }
};

// The cell rows that the images in bytes cover, one entry per row drawn:
// a symbol line is one row, an image covers its height in cells.
std::vector<int> rows_drawn(const std::string& bytes, const TerminalLayout& l)
{
    std::vector<int> rows;
    std::regex position("\033\\[(\\d+);(\\d+)H");
    // Both patterns are anchored, because an image counts only when it follows the cursor position
    // directly. The sixel one captures the pixel height from the raster attributes, the kitty one
    // the number of rows from r=.
    std::regex sixel("^\033P[0-9;]*q\"1;1;\\d+;(\\d+)"), kitty("^\033_Ga=T[^;]*,r=(\\d+)");
    for (auto m = std::sregex_iterator(bytes.begin(), bytes.end(), position); m != std::sregex_iterator(); ++m) {
        // Terminal positions count from 1, these rows from 0 at the picture's top: with a top of
        // 2, screen row 9 is picture row 6.
        int row = std::stoi((*m)[1]) - 1 - l.top;
        EXPECT_EQ(std::stoi((*m)[2]) - 1, l.left);
        // The image's header is enough here; the cut keeps the regex away from the long image
        // data.
        std::string after = bytes.substr(size_t(m->position() + m->length()), 200);
        std::smatch image;
        int count = 1;
        // Pixels are rounded up to cells: 78 pixels in cells 13 high are 6 rows, and 450 are 35.
        // Without a match the count stays 1, for a line of symbols.
        if (std::regex_search(after, image, sixel))
            count = (std::stoi(image[1]) + l.cell_height - 1) / l.cell_height;
        else if (std::regex_search(after, image, kitty))
            count = std::stoi(image[1]);
        for (int r = row; r < row + count; ++r)
            rows.push_back(r);
    }
    return rows;
}

// The end is not included, as in the bands' own ranges; an end at or before first gives an empty
// list.
std::vector<int> row_range(int first, int end)
{
    std::vector<int> rows;
    for (int r = first; r < end; ++r)
        rows.push_back(r);
    return rows;
}

struct PaintCase {
    const char* name;
    TerminalScreen screen;
    const char* image_start; // what the bytes after a position begin with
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
        Frame frame = test_frame();

        std::string first = terminal_paint(painter.p, frame.get());
        EXPECT_EQ(count_of(first, "\033[2J"), 1u) << "the first frame clears";
        EXPECT_EQ(rows_drawn(first, l), row_range(0, l.rows)) << "every row drawn once, in order";
        // The "H" closes a cursor position, so this finds an image that starts right behind one.
        EXPECT_NE(first.find(std::string("H") + c.image_start), std::string::npos);

        // The painter compares with the frame it sent last, so the same pixels give an empty
        // string, without even a cursor movement.
        EXPECT_EQ(terminal_paint(painter.p, frame.get()), "") << "nothing changed, nothing sent";

        // The exclusive or flips the colour and leaves the alpha byte alone, so the pixel surely
        // differs from the one sent before.
        frame[399][0] ^= 0xFFFFFFu; // the last source row: the last band only
        // The first row of the last band: for 35 rows in bands of 6, 34 / 6 * 6 = 30.
        int last_band = (l.rows - 1) / l.band_rows * l.band_rows;
        EXPECT_EQ(rows_drawn(terminal_paint(painter.p, frame.get()), l), row_range(last_band, l.rows));

        frame[0][0] ^= 0xFFFFFFu; // the first and the last: two bands apart
        // This second flip brings back the original colour, which still counts as a change, since
        // the comparison is with the last frame sent and not with the first.
        frame[399][0] ^= 0xFFFFFFu;
        std::vector<int> both = row_range(0, std::min(l.band_rows, l.rows)), last = row_range(last_band, l.rows);
        both.insert(both.end(), last.begin(), last.end());
        EXPECT_EQ(rows_drawn(terminal_paint(painter.p, frame.get()), l), both);

        // The size is the same as before and the frame has not changed, so the full redraw shows
        // that a resize makes the painter forget what it sent.
        terminal_painter_resize(painter.p, c.screen);
        std::string again = terminal_paint(painter.p, frame.get());
        EXPECT_EQ(count_of(again, "\033[2J"), 1u) << "a resize clears and draws all";
        EXPECT_EQ(rows_drawn(again, l), row_range(0, l.rows));
    }
}

// A kitty band: its PNG, decoded, is the frame scaled to the band's cells.
std::string kitty_payload(const std::string& bytes, size_t& at, int& columns, int& rows)
{
    // An image may come in several chunks, each an escape sequence of its own. Their base64 parts
    // are joined before decoding, up to the chunk marked m=0. The position is moved past what was
    // read, so calling again gives the next band's image.
    std::string base64;
    columns = rows = 0;
    at = bytes.find("\033_Ga=T", at); // past the removal of earlier images
    for (;;) {
        size_t start = bytes.find("\033_G", at);
        size_t semicolon = bytes.find(';', start);
        size_t end = bytes.find("\033\\", semicolon);
        // A sequence that is missing or cut off gives an empty string, which the caller asserts
        // against; this also ends the loop when no m=0 ever comes.
        if (start == std::string::npos || semicolon == std::string::npos || end == std::string::npos)
            return "";
        std::string control = bytes.substr(start + 3, semicolon - start - 3);
        std::smatch m;
        // Only a chunk that carries the cell size sets it; chunks without it leave the values as
        // they are.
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
    // PNG data holds zero bytes, so the string is built with its length, and before GLib's buffer
    // is freed.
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
    // Here each band is an image of its own, sent from top to bottom, so one payload is read per
    // band.
    for (int first = 0; first < l.rows; first += l.band_rows) {
        SCOPED_TRACE(first);
        int columns, rows;
        std::string png = kitty_payload(bytes, at, columns, rows);
        ASSERT_FALSE(png.empty());
        EXPECT_EQ(columns, l.columns);
        EXPECT_EQ(rows, std::min(l.band_rows, l.rows - first));
        png_image image;
        // libpng's simplified API wants the structure zeroed and its version set before reading
        // begins. The output format is set after the header is read, and the buffer's size then
        // follows from it.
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
                // The row within the whole picture, since the scaling is defined over that and not
                // within one band.
                int py = first * l.cell_height + y;
                // An image covers whole cells, so the part beyond the picture's edge must be
                // opaque black. Inside it each pixel is a plain copy of one source pixel, with no
                // blending.
                uint32_t expected = py < l.height && x < l.width ? frame[py * 400 / l.height][x * 640 / l.width] : 0xFF000000u;
                const uint8_t* p = &rgb[(size_t(y) * image.width + size_t(x)) * 3];
                // Wrong pixels are counted and checked once at the end, so that a fault gives one
                // failure and not one per pixel.
                wrong += (0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) != expected;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// A sixel band, decoded, is the frame scaled to its cells in the frame's
// own colours: each a register of its own, none merged with another
// (sixel levels are percents: within 2 of 255).
TEST(TerminalPaint, SixelBandsAreTheFramesOwnColours)
{
    TerminalScreen screen{GRAPHICS_SIXEL, 100, 40, 6, 13};
    Painter painter(screen);
    const TerminalLayout& l = terminal_painter_layout(painter.p);
    Frame frame = test_frame();
    // Scaled to 600 x 450, this patch is only six pixels: columns 282 to 284 on rows 225 and 226.
    // A palette chosen by how often a colour occurs would easily lose it.
    for (int x = 300; x < 303; ++x) // a colour on three columns alone
        frame[200][x] = 0xFF228844u;
    std::string bytes = terminal_paint(painter.p, frame.get());
    // On a first frame the bands go out joined as one image, so the first sequence holds the whole
    // picture.
    size_t start = bytes.find("\033P"), end = bytes.find("\033\\", start);
    ASSERT_NE(end, std::string::npos);
    std::string image = bytes.substr(start, end + 2 - start);
    unsigned char *pixels = nullptr, *palette = nullptr;
    int width = 0, height = 0, colours = 0;
    ASSERT_EQ(sixel_decode_raw(reinterpret_cast<unsigned char*>(image.data()), int(image.size()), &pixels, &width,
                               &height, &palette, &colours, nullptr),
              SIXEL_OK);
    EXPECT_EQ(width, l.columns * l.cell_width);
    // The height may exceed the picture's, as the image ends on a whole sixel.
    EXPECT_GE(height, l.height);
    int wrong = 0, green = 0;
    for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < l.width; ++x) {
            uint32_t expected = frame[y * 400 / l.height][x * 640 / l.width];
            // The decoder gives one palette index per pixel, and the palette holds three bytes per
            // colour.
            const unsigned char* c = &palette[size_t(pixels[size_t(y) * size_t(width) + size_t(x)]) * 3];
            bool near = std::abs(c[0] - int(expected >> 16 & 0xFF)) <= 2 && std::abs(c[1] - int(expected >> 8 & 0xFF)) <= 2 &&
                        std::abs(c[2] - int(expected & 0xFF)) <= 2;
            wrong += !near;
            // Counts pixels that should have the rare colour and do, which proves that scaling did
            // not skip the patch and leave nothing to test.
            green += near && expected == 0xFF228844u;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(green, 0) << "the colour of three columns is there";
    // The decoder allocated both buffers, and they are the caller's to free.
    free(pixels);
    free(palette);
}

// A sixel image: "Pan;Pad;Ph;Pv sets its size, which is its bands' cells,
// in whole sixels, so that the next band starts where this one ends.
TEST(TerminalPaint, SixelImagesFillTheirCellsInWholeSixels)
{
    // Neither 13 nor 15 is a multiple of 6, so a single row of cells is not whole sixels in either
    // case.
    const TerminalScreen screens[] = {{GRAPHICS_SIXEL, 100, 40, 6, 13}, {GRAPHICS_SIXEL, 90, 33, 7, 15}};
    for (const TerminalScreen& screen : screens) {
        SCOPED_TRACE(screen.cell_height);
        Painter painter(screen);
        const TerminalLayout& l = terminal_painter_layout(painter.p);
        Frame frame = test_frame();
        std::regex raster("\033P[0-9;]*q\"1;1;(\\d+);(\\d+)");
        for (int pass = 0; pass < 2; ++pass) { // all of it; then its first and last bands
            std::string bytes = terminal_paint(painter.p, frame.get());
            int images = 0, height = 0;
            for (auto m = std::sregex_iterator(bytes.begin(), bytes.end(), raster); m != std::sregex_iterator(); ++m) {
                EXPECT_EQ(std::stoi((*m)[1]), l.columns * l.cell_width);
                int h = std::stoi((*m)[2]);
                EXPECT_EQ(h % 6, 0);
                height += h;
                ++images;
            }
            if (pass == 0) {
                EXPECT_EQ(images, 1) << "bands side by side go as one image";
                EXPECT_GE(height, l.height) << "the whole picture drawn";
                EXPECT_LE(height, l.rows * l.cell_height) << "within its cells";
            } else {
                // The unchanged bands between the first and the last keep the two from being
                // joined into one image.
                EXPECT_EQ(images, 2);
            }
            // Prepares the second pass: one pixel in the first and one in the last source row
            // differ from the frame just sent.
            frame[0][0] ^= 0xFFFFFFu;
            frame[399][0] ^= 0xFFFFFFu;
        }
    }
}

} // namespace
