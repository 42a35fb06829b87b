// Shared by the terminal-answers fuzz target and its replay test: what a
// terminal answers to the queries, and the size it claims, through the
// reading of the answers, the layout and one painted frame.
//
// Input: the window size as the terminal reports it (columns, rows, width
// and height in pixels: four 16-bit numbers, low byte first), a byte that
// says how the answers arrive (in pieces of that many bytes; 0: at once),
// then the bytes the terminal sends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "presenters/terminal_graphics.h"

namespace terminal_fuzz {

// Frames are painted for layouts up to the picture's own size (blocks: as
// many cells): larger ones are as bounded (a test on a terminal paints
// them), but slow for a fuzzer.
inline constexpr long PAINTED_MOST = 640L * 480;

inline const char* check_layout(const TerminalScreen& screen, const TerminalLayout& l)
{
    TerminalScreen capped = terminal_screen_capped(screen);
    if (l.columns < 1 || l.rows < 1 || l.band_rows < 1 || l.cell_width < 1 || l.cell_height < 1)
        return "a layout of no cells";
    if (l.left < 0 || l.top < 0)
        return "a layout that starts before the screen";
    if (l.columns <= capped.columns && l.left + l.columns > capped.columns)
        return "a layout past the screen's right edge";
    if (l.width > l.columns * l.cell_width || l.height > l.rows * l.cell_height)
        return "a picture larger than its cells";
    if (l.graphics != GRAPHICS_SYMBOLS && (l.width > MOST_SCREEN_WIDTH || l.height > MOST_SCREEN_HEIGHT))
        return "a picture larger than a real screen";
    if (l.graphics == GRAPHICS_SYMBOLS && (l.columns > MOST_COLUMNS || l.rows > MOST_ROWS))
        return "more cells than a real screen";
    if (l.graphics == GRAPHICS_SIXEL && l.band_rows * l.cell_height % 6 != 0)
        return "a sixel band that is no whole sixels";
    for (int first = 0; first < l.rows; first += l.band_rows) {
        SourceRows rows = terminal_band_source(l, first, std::min(l.band_rows, l.rows - first));
        if (rows.begin < 0 || rows.end > 400 || rows.begin > rows.end)
            return "a band's source rows outside the screen";
    }
    return nullptr;
}

// A frame of 16 bars, and the same frame again: the second sends nothing.
inline const char* check_painting(const TerminalScreen& screen)
{
    static std::unique_ptr<uint32_t[][640]> frame = [] {
        std::unique_ptr<uint32_t[][640]> f(new uint32_t[400][640]);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x)
                f[y][x] = 0xFF000000u | uint32_t(x / 40 * 16) << 16 | uint32_t(y / 100 * 80) << 8;
        return f;
    }();
    TerminalPainter* painter = terminal_painter_new(screen);
    const char* fault = nullptr;
    if (terminal_paint(painter, frame.get()).empty())
        fault = "the first frame sent nothing";
    else if (!terminal_paint(painter, frame.get()).empty())
        fault = "a frame that did not change was sent again";
    terminal_painter_free(painter);
    return fault;
}

} // namespace terminal_fuzz

// nullptr when the answers and the size were read and laid out within
// bounds, otherwise what broke.
inline const char* fuzz_terminal_input(const uint8_t* data, size_t size)
{
    namespace tf = terminal_fuzz;
    if (size < 9)
        return nullptr;
    auto number = [&](int i) { return int(data[2 * i]) | int(data[2 * i + 1]) << 8; };
    const size_t piece = data[8];
    const std::string sent(reinterpret_cast<const char*>(data) + 9, size - 9);

    // As the queries' wait reads them: what came so far, until complete.
    TerminalAnswers answers;
    std::string received;
    bool complete = false;
    for (size_t at = 0; at < sent.size() && !complete;) {
        size_t n = piece == 0 ? sent.size() : std::min(piece, sent.size() - at);
        received.append(sent, at, n);
        at += n;
        complete = terminal_parse_answers(received, answers);
    }
    if (complete && !answers.attributes)
        return "complete without the device attributes";
    if (answers.typed.size() > received.size())
        return "more bytes typed than received";
    if ((answers.cell_width == 0) != (answers.cell_height == 0))
        return "a cell size of one side";
    if (answers.cell_width < 0 || answers.cell_width > MOST_CELL_PIXELS || answers.cell_height < 0 ||
        answers.cell_height > MOST_CELL_PIXELS)
        return "a cell size past what a screen holds";
    TerminalAnswers again;
    if (terminal_parse_answers(received, again) != complete || again.sixel != answers.sixel ||
        again.kitty != answers.kitty || again.typed != answers.typed)
        return "the same bytes read twice said two things";

    TerminalGraphics graphics = terminal_graphics_for(answers);
    for (TerminalGraphics kind : {GRAPHICS_SYMBOLS, GRAPHICS_SIXEL, GRAPHICS_KITTY}) {
        TerminalScreen screen = terminal_screen_of(kind, number(0), number(1), number(2), number(3), answers);
        TerminalLayout layout = terminal_layout(screen);
        if (const char* fault = tf::check_layout(screen, layout))
            return fault;
        long painted = kind == GRAPHICS_SYMBOLS ? long(layout.columns) * layout.rows * 64
                                                : long(layout.columns) * layout.cell_width * layout.height;
        if (kind == graphics && painted <= tf::PAINTED_MOST)
            if (const char* fault = tf::check_painting(screen))
                return fault;
    }
    return nullptr;
}
