// The emulated screen drawn on the terminal itself: sixel or kitty images,
// or coloured block characters, chosen by what the terminal answers.
//
// Models: asking the terminal (device attributes, the kitty graphics query,
// the cell size), fitting the 4:3 screen to its cells and pixels, drawing
// the bands of the picture that changed. Not modelled: the terminal's
// scrollback (the picture lives on the alternate screen), iTerm2 images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum TerminalGraphics {
    GRAPHICS_NONE,    // no answer: the console's text, translated, as before
    GRAPHICS_SYMBOLS, // coloured block characters
    GRAPHICS_SIXEL,
    GRAPHICS_KITTY,
};

// What the terminal said to TERMINAL_QUERIES.
struct TerminalAnswers {
    bool attributes = false;           // the device attributes came: the terminal speaks
    bool sixel = false;                // they list 4, sixel graphics
    bool kitty = false;                // the kitty graphics query was answered OK
    int cell_width = 0, cell_height = 0; // pixels of a cell, 0 when not told
    std::string typed;                 // the bytes that were no answer: keys typed meanwhile
};

// What a real screen holds, and no terminal may claim more: an 8K
// monitor's pixels, as cells of a 4 x 8 font, cells no larger than a
// sixth of its height. A claim past these is taken at these.
inline constexpr int MOST_SCREEN_WIDTH = 7680, MOST_SCREEN_HEIGHT = 4320;
inline constexpr int MOST_COLUMNS = MOST_SCREEN_WIDTH / 4, MOST_ROWS = MOST_SCREEN_HEIGHT / 8;
inline constexpr int MOST_CELL_PIXELS = MOST_SCREEN_HEIGHT / 6;

// The kitty query, the cell size, then the device attributes, which every
// terminal answers, and answers last.
extern const char TERMINAL_QUERIES[];

// Reads the answers in what the terminal sent so far; true once the device
// attributes (the last answer) are complete. Other bytes (keys typed
// meanwhile) are passed over.
bool terminal_parse_answers(const std::string& received, TerminalAnswers& answers);
// Sends the queries to out and reads the answers from in (a terminal, put
// in raw mode meanwhile), waiting at most timeout_ms for the last one.
TerminalAnswers terminal_ask(int in, int out, int timeout_ms);
// The best drawing the answers allow.
TerminalGraphics terminal_graphics_for(const TerminalAnswers& answers);

// The terminal as the drawing sees it.
struct TerminalScreen {
    TerminalGraphics graphics = GRAPHICS_SYMBOLS;
    int columns = 80, rows = 24;
    int cell_width = 0, cell_height = 0; // pixels; 0 when unknown
};
// The screen from the terminal's window size (cells, and pixels where it
// tells them: 0 where not) and, for cells of unknown size, its answers.
TerminalScreen terminal_screen_of(TerminalGraphics graphics, int columns, int rows, int x_pixels, int y_pixels,
                                  const TerminalAnswers& answers);

// Where the picture goes: the 4:3 screen as large as the terminal allows
// above its last row (kept for the closing line), centred.
struct TerminalLayout {
    int left = 0, top = 0;       // first cell, 0-based
    int columns = 0, rows = 0;   // cells covered
    int cell_width = 0, cell_height = 0; // pixels of a cell (symbols: chafa's 8 x 8)
    int width = 0, height = 0;   // pixels of the picture itself (within the cells)
    int band_rows = 1;           // cell rows drawn as one image
    TerminalGraphics graphics = GRAPHICS_SYMBOLS;
};
TerminalLayout terminal_layout(const TerminalScreen& screen);
// The screen as far as a real one holds it (MOST_*); unknown cells (0)
// stay unknown.
TerminalScreen terminal_screen_capped(TerminalScreen screen);

// The source rows (of 400) that cell rows [first, first + count) show:
// symbols are scaled by chafa from every source row; images take the
// nearest source row of each of their pixel rows, as the window does.
struct SourceRows {
    int begin, end;
};
SourceRows terminal_band_source(const TerminalLayout& layout, int first_row, int count);

// Draws frames on one terminal, band by band, sending only the bands whose
// source rows changed since the last frame it drew.
struct TerminalPainter;
TerminalPainter* terminal_painter_new(const TerminalScreen& screen);
void terminal_painter_free(TerminalPainter* painter);
// A new size: the next frame clears the terminal and draws everything.
void terminal_painter_resize(TerminalPainter* painter, const TerminalScreen& screen);
// Bytes that bring the terminal from the last frame to this one (empty
// when nothing changed). rgb: 0xFFRRGGBB, row by row.
std::string terminal_paint(TerminalPainter* painter, const uint32_t rgb[400][640]);
// The bytes that remove what outlives the alternate screen (kitty images).
std::string terminal_painter_cleanup(const TerminalPainter* painter);
const TerminalLayout& terminal_painter_layout(const TerminalPainter* painter);
const TerminalScreen& terminal_painter_screen(const TerminalPainter* painter);

// ---- within the module ----

// A band (0xFFRRGGBB pixels, width x height) as a sixel image of its own
// colours (at most 256: empty when it has more).
std::string terminal_sixel_image(const std::vector<uint32_t>& pixels, int width, int height);
// A band (0xFFRRGGBB pixels, width x height) as kitty image id over
// columns x rows cells, replacing the image of that id.
std::string terminal_kitty_image(const std::vector<uint32_t>& pixels, int width, int height, int id, int columns,
                                 int rows);
