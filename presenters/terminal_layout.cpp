// Fitting the 4:3 screen to the terminal's cells and pixels, and the bands
// it is drawn in.
#include "presenters/terminal_graphics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

// Turns what a terminal claims about itself into a bounded screen, then into a centred 4:3 picture
// and the source rows that each of its bands shows. The functions keep no state:
// terminal_screen_of gathers the sizes, terminal_layout caps them before computing, and
// terminal_band_source maps cell rows back through the finished layout. The painter compares and
// draws by those source rows, so they must follow the same rounding as its scaling.
TerminalScreen terminal_screen_capped(TerminalScreen screen)
{
    screen.columns = std::clamp(screen.columns, 1, MOST_COLUMNS);
    screen.rows = std::clamp(screen.rows, 1, MOST_ROWS);
    if (screen.cell_width > 0 && screen.cell_height > 0) {
        // The columns are already clamped, so the division is by 1 to 1920 and leaves a cell at
        // least 4 pixels wide.
        screen.cell_width = std::min({screen.cell_width, MOST_CELL_PIXELS, MOST_SCREEN_WIDTH / screen.columns});
        screen.cell_height = std::min({screen.cell_height, MOST_CELL_PIXELS, MOST_SCREEN_HEIGHT / screen.rows});
    } else {
        screen.cell_width = screen.cell_height = 0;
    }
    return screen;
}

TerminalScreen terminal_screen_of(TerminalGraphics graphics, int columns, int rows, int x_pixels, int y_pixels,
                                  const TerminalAnswers& answers)
{
    TerminalScreen screen;
    screen.graphics = graphics;
    if (columns > 0 && rows > 0) {
        screen.columns = columns;
        screen.rows = rows;
        // Fewer pixels than cells would divide to a cell size of 0, so such a report counts as not
        // told.
        if (x_pixels >= columns && y_pixels >= rows) {
            screen.cell_width = x_pixels / columns;
            screen.cell_height = y_pixels / rows;
        }
    }
    if (screen.cell_width == 0) { // the terminal's answer, which does not change with the size
        screen.cell_width = answers.cell_width;
        screen.cell_height = answers.cell_height;
    }
    return screen;
}

TerminalLayout terminal_layout(const TerminalScreen& claimed)
{
    const TerminalScreen screen = terminal_screen_capped(claimed);
    TerminalLayout layout;
    layout.graphics = screen.graphics;
    int columns = std::max(screen.columns, 1), rows = std::max(screen.rows - 1, 1);
    if (screen.graphics == GRAPHICS_SYMBOLS) {
        // Cells twice as high as wide, unless the terminal told its pixels.
        double aspect = screen.cell_width > 0 && screen.cell_height > 0
                            ? double(screen.cell_height) / screen.cell_width
                            : 2.0;
        layout.columns = columns;
        // With 80 x 24 cells and aspect 2, the full width wants 30 rows but 23 are free, so the
        // height decides: 23 rows and 61 columns.
        layout.rows = int(std::lround(columns * 3.0 / (4.0 * aspect)));
        if (layout.rows > rows) {
            layout.rows = rows;
            layout.columns = std::min(columns, int(std::lround(rows * 4.0 * aspect / 3.0)));
        }
        layout.columns = std::max(layout.columns, 1);
        layout.rows = std::max(layout.rows, 1);
        layout.cell_width = layout.cell_height = 8;
        layout.width = layout.columns * 8;
        layout.height = layout.rows * 8;
    } else {
        // Cells of unknown size: 8 x 16, as far as the screen holds them.
        int cw = screen.cell_width > 0 ? screen.cell_width : std::min(8, MOST_SCREEN_WIDTH / screen.columns);
        int ch = screen.cell_height > 0 ? screen.cell_height : std::min(16, MOST_SCREEN_HEIGHT / screen.rows);
        // The smaller of the two limits wins: 80 x 23 free cells of 8 x 16 give min(640, 490) =
        // 490 wide and 367 high, cut to 366 for sixel.
        int width = std::min(columns * cw, rows * ch * 4 / 3);
        int height = width * 3 / 4;
        if (screen.graphics == GRAPHICS_SIXEL)
            height = height / 6 * 6;
        layout.width = std::max(width, 4);
        layout.height = std::max(height, 6);
        layout.cell_width = cw;
        layout.cell_height = ch;
        // Rounded up, so a partly filled last cell still counts: 490 pixels take 62 cells of 8.
        layout.columns = (layout.width + cw - 1) / cw;
        layout.rows = (layout.height + ch - 1) / ch;
        // Bands of about a twentieth of the picture, each a whole number of
        // sixels high.
        int unit = screen.graphics == GRAPHICS_SIXEL ? 6 / std::gcd(ch, 6) : 1;
        // For sixel cells 16 high, unit is 3 rows (48 pixels, 8 sixels); a 366-pixel picture
        // rounds to 0 units, raised to 1.
        int units = std::max(1, int(std::lround(layout.height / 20.0 / (unit * ch))));
        layout.band_rows = unit * units;
    }
    layout.left = std::max(0, (columns - layout.columns) / 2);
    layout.top = std::max(0, (rows - layout.rows) / 2);
    return layout;
}

SourceRows terminal_band_source(const TerminalLayout& layout, int first_row, int count)
{
    if (layout.graphics == GRAPHICS_SYMBOLS) {
        int end = std::min(first_row + count, layout.rows);
        return first_row >= end ? SourceRows{400, 400}
                                : SourceRows{first_row * 400 / layout.rows, end * 400 / layout.rows};
    }
    int top = first_row * layout.cell_height;
    int bottom = std::min(layout.height, (first_row + count) * layout.cell_height);
    // An empty range, which the painter takes as unchanged.
    if (top >= bottom)
        return {400, 400};
    // The end is one past the source row of the last pixel row: pixel rows 0 to 47 of 366 show
    // source rows 0 to 51, giving {0, 52}.
    return {top * 400 / layout.height, (bottom - 1) * 400 / layout.height + 1};
}
