// Fitting the 4:3 screen to the terminal's cells and pixels, and the bands
// it is drawn in.
#include "presenters/terminal_graphics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

TerminalLayout terminal_layout(const TerminalScreen& screen)
{
    TerminalLayout layout;
    layout.graphics = screen.graphics;
    int columns = std::max(screen.columns, 1), rows = std::max(screen.rows - 1, 1);
    if (screen.graphics == GRAPHICS_SYMBOLS) {
        // Cells twice as high as wide, unless the terminal told its pixels.
        double aspect = screen.cell_width > 0 && screen.cell_height > 0
                            ? double(screen.cell_height) / screen.cell_width
                            : 2.0;
        layout.columns = columns;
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
        int cw = screen.cell_width > 0 ? screen.cell_width : 8;
        int ch = screen.cell_height > 0 ? screen.cell_height : 16;
        int width = std::min(columns * cw, rows * ch * 4 / 3);
        int height = width * 3 / 4;
        if (screen.graphics == GRAPHICS_SIXEL)
            height = height / 6 * 6;
        layout.width = std::max(width, 4);
        layout.height = std::max(height, 6);
        layout.cell_width = cw;
        layout.cell_height = ch;
        layout.columns = (layout.width + cw - 1) / cw;
        layout.rows = (layout.height + ch - 1) / ch;
        // Bands of about a twentieth of the picture, each a whole number of
        // sixels high.
        int unit = screen.graphics == GRAPHICS_SIXEL ? 6 / std::gcd(ch, 6) : 1;
        int units = std::max(1, int(std::lround(layout.height / 20.0 / (unit * ch))));
        layout.band_rows = unit * units;
    }
    layout.left = (columns - layout.columns) / 2;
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
    if (top >= bottom)
        return {400, 400};
    return {top * 400 / layout.height, (bottom - 1) * 400 / layout.height + 1};
}
