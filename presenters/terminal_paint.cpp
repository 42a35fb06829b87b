// Drawing frames in bands, sending only the bands that changed: symbols
// through libchafa, sixel and kitty images of the band's own pixels
// (terminal_sixel.cpp, terminal_kitty.cpp).
#include "presenters/terminal_graphics.h"

#include <chafa.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

static int band_pixel_height(TerminalGraphics graphics, int rows, int cell_height)
{
    int pixels = rows * cell_height;
    return graphics == GRAPHICS_SIXEL ? pixels / 6 * 6 : pixels;
}

struct TerminalPainter {
    TerminalScreen screen;
    TerminalLayout layout;
    bool everything = true; // clear and draw all at the next frame
    std::vector<uint32_t> drawn; // the frame the terminal shows, 400 x 640
    ChafaTermInfo* term_info = nullptr;
    std::map<int, ChafaCanvas*> canvases; // by cell rows
    std::vector<int> column_source;      // source column of each picture column
    std::vector<uint32_t> band;          // pixels of one band
};

static void free_canvases(TerminalPainter* painter)
{
    for (auto& [rows, canvas] : painter->canvases)
        chafa_canvas_unref(canvas);
    painter->canvases.clear();
}

TerminalPainter* terminal_painter_new(const TerminalScreen& screen)
{
    auto* painter = new TerminalPainter;
    // chafa's generic terminal: the standard sequences, not a guess from
    // the terminal's name.
    painter->term_info = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
    painter->drawn.assign(400 * 640, 0);
    terminal_painter_resize(painter, screen);
    return painter;
}

void terminal_painter_free(TerminalPainter* painter)
{
    if (!painter)
        return;
    free_canvases(painter);
    if (painter->term_info)
        chafa_term_info_unref(painter->term_info);
    delete painter;
}

void terminal_painter_resize(TerminalPainter* painter, const TerminalScreen& screen)
{
    painter->screen = terminal_screen_capped(screen);
    painter->layout = terminal_layout(screen);
    painter->everything = true;
    free_canvases(painter);
    const TerminalLayout& l = painter->layout;
    painter->column_source.resize(size_t(l.width));
    for (int x = 0; x < l.width; ++x)
        painter->column_source[size_t(x)] = x * 640 / l.width;
}

const TerminalLayout& terminal_painter_layout(const TerminalPainter* painter) { return painter->layout; }
const TerminalScreen& terminal_painter_screen(const TerminalPainter* painter) { return painter->screen; }

static ChafaCanvas* canvas_for(TerminalPainter* painter, int rows)
{
    ChafaCanvas*& canvas = painter->canvases[rows];
    if (canvas)
        return canvas;
    const TerminalLayout& l = painter->layout;
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, l.columns, rows);
    chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE); // flat colours stay flat
    chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
    ChafaSymbolMap* symbols = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(symbols, ChafaSymbolTags(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
    chafa_canvas_config_set_symbol_map(config, symbols);
    chafa_symbol_map_unref(symbols);
    canvas = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    return canvas;
}

static std::string print_canvas(TerminalPainter* painter, ChafaCanvas* canvas)
{
    GString* printed = chafa_canvas_print(canvas, painter->term_info);
    std::string bytes(printed->str, printed->len);
    g_string_free(printed, TRUE);
    return bytes;
}

// The band's pixels at the picture's size, nearest source pixel as the
// window scales, black beyond the picture up to the band's whole cells.
static void scale_band(TerminalPainter* painter, const uint32_t rgb[400][640], int first_row, int height)
{
    const TerminalLayout& l = painter->layout;
    int width = l.columns * l.cell_width;
    painter->band.assign(size_t(width) * size_t(height), 0xFF000000u);
    for (int y = 0; y < height; ++y) {
        int picture_y = first_row * l.cell_height + y;
        if (picture_y >= l.height)
            break;
        const uint32_t* source = rgb[picture_y * 400 / l.height];
        uint32_t* out = &painter->band[size_t(y) * size_t(width)];
        for (int x = 0; x < l.width; ++x)
            out[x] = source[painter->column_source[size_t(x)]];
    }
}

static std::string position(const TerminalLayout& l, int row)
{
    return "\033[" + std::to_string(l.top + row + 1) + ";" + std::to_string(l.left + 1) + "H";
}

// Cell rows [first_row, first_row + rows) as one image (symbols: one
// canvas, each of its lines put in place).
static std::string draw_band(TerminalPainter* painter, const uint32_t rgb[400][640], int first_row, int rows)
{
    const TerminalLayout& l = painter->layout;
    TerminalGraphics graphics = painter->screen.graphics;
    std::string out = position(l, first_row);
    if (graphics == GRAPHICS_SYMBOLS) {
        SourceRows source = terminal_band_source(l, first_row, rows);
        ChafaCanvas* canvas = canvas_for(painter, rows);
        chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_BGRA8_UNASSOCIATED,
                                     reinterpret_cast<const guint8*>(rgb[source.begin]), 640,
                                     source.end - source.begin, 640 * 4);
        int row = first_row;
        for (char c : print_canvas(painter, canvas))
            if (c == '\n')
                out += position(l, ++row);
            else
                out += c;
        return out;
    }
    int height = band_pixel_height(graphics, rows, l.cell_height);
    scale_band(painter, rgb, first_row, height);
    int width = l.columns * l.cell_width;
    if (graphics == GRAPHICS_KITTY)
        return out + terminal_kitty_image(painter->band, width, height, first_row / l.band_rows + 1, l.columns, rows);
    return out + terminal_sixel_image(painter->band, width, height);
}

// Bands that changed side by side go as one image: chafa's cost is much
// per image. Kitty keeps one image per band, each replacing its own.
std::string terminal_paint(TerminalPainter* painter, const uint32_t rgb[400][640])
{
    const TerminalLayout& l = painter->layout;
    std::string out;
    bool everything = painter->everything;
    if (everything) {
        out += terminal_painter_cleanup(painter);
        out += "\033[m\033[40m\033[2J\033[m"; // black around the picture
    }
    int run = -1; // first row of the changed bands not drawn yet
    auto draw_run = [&](int end) {
        if (run >= 0)
            out += draw_band(painter, rgb, run, end - run);
        run = -1;
    };
    for (int first = 0; first < l.rows; first += l.band_rows) {
        int rows = std::min(l.band_rows, l.rows - first);
        SourceRows source = terminal_band_source(l, first, rows);
        const uint32_t* drawn = &painter->drawn[size_t(source.begin) * 640];
        size_t bytes = size_t(source.end - source.begin) * 640 * sizeof(uint32_t);
        bool changed = source.begin < source.end && (everything || std::memcmp(drawn, rgb[source.begin], bytes) != 0);
        if (!changed) {
            draw_run(first);
            continue;
        }
        if (run < 0)
            run = first;
        if (painter->screen.graphics == GRAPHICS_KITTY)
            draw_run(first + rows);
    }
    draw_run(l.rows);
    std::memcpy(painter->drawn.data(), rgb, 400 * 640 * sizeof(uint32_t));
    painter->everything = false;
    return out;
}

std::string terminal_painter_cleanup(const TerminalPainter* painter)
{
    return painter->screen.graphics == GRAPHICS_KITTY ? "\033_Ga=d,d=A,q=2\033\\" : "";
}
