// Asking the terminal what it draws, fitting the screen to it, and drawing
// the picture in bands: sixel and symbols through libchafa, kitty images
// as PNG (libpng), which the terminal scales to nothing and inflates
// itself, a fraction of the bytes of raw pixels.
#include "presenters/terminal_graphics.h"

#include <chafa.h>
#include <png.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "machine/machine.h"
#include "presenters/compose.h"
#include "presenters/presenter.h"

// Kitty: a 1 x 1 pixel query (a=q) that draws nothing; then the cell size
// in pixels (CSI 16 t); then the primary device attributes.
const char TERMINAL_QUERIES[] = "\033_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\033\\\033[16t\033[c";

static std::vector<int> numbers_of(const std::string& parameters)
{
    std::vector<int> numbers;
    size_t at = 0;
    while (at <= parameters.size()) {
        size_t end = parameters.find(';', at);
        if (end == std::string::npos)
            end = parameters.size();
        numbers.push_back(std::atoi(parameters.substr(at, end - at).c_str()));
        at = end + 1;
    }
    return numbers;
}

bool terminal_parse_answers(const std::string& received, TerminalAnswers& answers)
{
    for (size_t at = 0; at + 1 < received.size(); ++at) {
        if (received[at] != '\033')
            continue;
        if (received[at + 1] == '_') { // APC ... ST: the kitty answer
            size_t end = received.find("\033\\", at + 2);
            if (end == std::string::npos)
                return false;
            std::string body = received.substr(at + 2, end - at - 2);
            if (body.size() > 1 && body[0] == 'G' && body.find(";OK") != std::string::npos)
                answers.kitty = true;
            at = end + 1;
        } else if (received[at + 1] == '[') { // CSI parameters final
            size_t end = at + 2;
            while (end < received.size() && (std::isdigit(uint8_t(received[end])) || received[end] == ';' ||
                                             received[end] == '?'))
                ++end;
            if (end >= received.size())
                return false;
            std::string parameters = received.substr(at + 2, end - at - 2);
            char final = received[end];
            if (final == 'c' && !parameters.empty() && parameters[0] == '?') {
                answers.attributes = true;
                for (int n : numbers_of(parameters.substr(1)))
                    answers.sixel = answers.sixel || n == 4;
                return true;
            }
            if (final == 't' && !parameters.empty() && parameters[0] != '?') {
                std::vector<int> n = numbers_of(parameters);
                if (n.size() == 3 && n[0] == 6 && n[1] > 0 && n[2] > 0 && n[1] < 1000 && n[2] < 1000) {
                    answers.cell_height = n[1];
                    answers.cell_width = n[2];
                }
            }
            at = end;
        }
    }
    return false;
}

static bool write_all(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= size_t(written);
    }
    return true;
}

TerminalAnswers terminal_ask(int in, int out, int timeout_ms)
{
    TerminalAnswers answers;
    struct termios saved;
    if (tcgetattr(in, &saved) != 0)
        return answers;
    struct termios raw = saved;
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO)); // answers are not lines, and not to be shown
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(in, TCSANOW, &raw) != 0)
        return answers;
    // A terminal that knows no APC may print the query: the cursor is put
    // back and its line cleared after it.
    std::string queries = std::string("\0337") + TERMINAL_QUERIES;
    if (write_all(out, queries.data(), queries.size())) {
        using Clock = std::chrono::steady_clock;
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        std::string received;
        while (!terminal_parse_answers(received, answers)) {
            long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            struct pollfd fd = {in, POLLIN, 0};
            int ready = poll(&fd, 1, int(left));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            char buffer[256];
            ssize_t n = read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            received.append(buffer, size_t(n));
            if (received.size() > 65536) // a stream of keys, no answer
                break;
        }
        if (!answers.attributes)
            answers = TerminalAnswers{};
        write_all(out, "\0338\033[K", 5);
    }
    tcsetattr(in, TCSANOW, &saved);
    return answers;
}

TerminalGraphics terminal_graphics_for(const TerminalAnswers& answers)
{
    if (!answers.attributes)
        return GRAPHICS_NONE;
    if (answers.kitty)
        return GRAPHICS_KITTY;
    if (answers.sixel)
        return GRAPHICS_SIXEL;
    return GRAPHICS_SYMBOLS;
}

// ---- where the picture goes ----

// A sixel band is drawn in whole sixels of 6 pixel rows: chafa makes a
// canvas floor(height / 6) sixels high.
static int band_pixel_height(TerminalGraphics graphics, int rows, int cell_height)
{
    int pixels = rows * cell_height;
    return graphics == GRAPHICS_SIXEL ? pixels / 6 * 6 : pixels;
}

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

// ---- drawing ----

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
    painter->screen = screen;
    painter->layout = terminal_layout(screen);
    painter->everything = true;
    free_canvases(painter);
    const TerminalLayout& l = painter->layout;
    painter->column_source.resize(size_t(l.width));
    for (int x = 0; x < l.width; ++x)
        painter->column_source[size_t(x)] = x * 640 / l.width;
}

const TerminalLayout& terminal_painter_layout(const TerminalPainter* painter) { return painter->layout; }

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
    if (painter->screen.graphics == GRAPHICS_SIXEL) {
        chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SIXELS);
        chafa_canvas_config_set_cell_geometry(config, l.cell_width, l.cell_height);
    } else {
        chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
        ChafaSymbolMap* symbols = chafa_symbol_map_new();
        chafa_symbol_map_add_by_tags(symbols, ChafaSymbolTags(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
        chafa_canvas_config_set_symbol_map(config, symbols);
        chafa_symbol_map_unref(symbols);
    }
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

static void append_png_bytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// The band as a PNG: indexed when it has at most 256 colours (the composed
// screen has 17 at most), else RGB.
static std::string band_png(const std::vector<uint32_t>& pixels, int width, int height)
{
    std::map<uint32_t, int> index;
    for (uint32_t p : pixels)
        if (index.size() <= 256 && !index.count(p))
            index.emplace(p, int(index.size()));
    bool indexed = index.size() <= 256;
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return "";
    }
    png_set_write_fn(png, &out, append_png_bytes, nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(index.size());
    if (indexed) {
        for (auto& [colour, i] : index)
            palette[size_t(i)] = {png_byte(colour >> 16), png_byte(colour >> 8), png_byte(colour)};
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    }
    png_write_info(png, info);
    std::vector<png_byte> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        const uint32_t* in = &pixels[size_t(y) * size_t(width)];
        for (int x = 0; x < width; ++x) {
            if (indexed) {
                row[size_t(x)] = png_byte(index[in[x]]);
            } else {
                row[size_t(x) * 3] = png_byte(in[x] >> 16);
                row[size_t(x) * 3 + 1] = png_byte(in[x] >> 8);
                row[size_t(x) * 3 + 2] = png_byte(in[x]);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// One kitty image per band, its id the band's: a band sent again replaces
// its image, so the terminal holds one picture's worth at most.
static std::string kitty_image(const std::string& png, int id, int columns, int rows)
{
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
    std::string base64 = encoded;
    g_free(encoded);
    std::string out;
    const size_t chunk = 4096;
    for (size_t at = 0; at < base64.size() || at == 0; at += chunk) {
        bool more = at + chunk < base64.size();
        out += "\033_G";
        if (at == 0)
            out += "a=T,f=100,q=2,C=1,i=" + std::to_string(id) + ",c=" + std::to_string(columns) +
                   ",r=" + std::to_string(rows) + ",";
        out += more ? "m=1;" : "m=0;";
        out += base64.substr(at, chunk);
        out += "\033\\";
    }
    return out;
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
    if (graphics == GRAPHICS_KITTY) {
        return out + kitty_image(band_png(painter->band, width, height), first_row / l.band_rows + 1, l.columns, rows);
    }
    ChafaCanvas* canvas = canvas_for(painter, rows);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_BGRA8_UNASSOCIATED,
                                 reinterpret_cast<const guint8*>(painter->band.data()), width, height, width * 4);
    return out + print_canvas(painter, canvas);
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

// ---- the presenter ----
//
// The picture lives on the alternate screen, so what the terminal showed
// before comes back at the end; the terminal stays in raw mode meanwhile
// (no echo over the picture; Ctrl-C still a signal, a break). Frames are
// encoded and written by a thread of their own, so the machine keeps its
// pace however slow the terminal or the link: a frame handed while one is
// being drawn replaces the one waiting, and a slow link gets fewer frames.

static TerminalPainter* painter;
static TerminalAnswers answers;
static TerminalGraphics graphics_in_use;
static struct termios found_termios;
static bool found_termios_saved;
static uint32_t frame[400][640];
static uint32_t frame_port_writes;
static int frame_blink = -1;
static bool text_changed;
static long long last_frame_us;
static bool holding; // the run has ended; the leave line goes with every frame
static volatile std::sig_atomic_t resized;
static struct sigaction found_winch;

// A bound on what the frames send, so that a rise over SSH does not fill
// the link's buffers: a second's worth of a fair broadband line.
static const long long BYTES_PER_SECOND = 1 << 20;

// What the drawing thread is handed, under drawer_mutex.
static std::thread drawer;
static std::mutex drawer_mutex;
static std::condition_variable drawer_wake, drawer_done;
static bool job_waiting, job_urgent, drawer_busy, drawer_stop;
static std::vector<uint32_t> job_frame, drawing_frame;
static bool job_resize, job_leave_line;
static TerminalScreen job_screen;

// A kill comes while a frame is written: the drawer writes in pieces and
// stops once killed is set; the handler waits for the piece under way.
static std::atomic<bool> killed, writing;
static std::atomic<bool> terminal_gone;
static char leave_bytes[64];
static volatile std::sig_atomic_t leave_length;

static long long now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

static void on_resize(int) { resized = 1; }

static TerminalScreen screen_now()
{
    TerminalScreen screen;
    screen.graphics = graphics_in_use;
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        screen.columns = size.ws_col;
        screen.rows = size.ws_row;
        if (size.ws_xpixel >= size.ws_col && size.ws_ypixel >= size.ws_row) {
            screen.cell_width = size.ws_xpixel / size.ws_col;
            screen.cell_height = size.ws_ypixel / size.ws_row;
        }
    }
    if (screen.cell_width == 0) { // the terminal's answer, which does not change with the size
        screen.cell_width = answers.cell_width;
        screen.cell_height = answers.cell_height;
    }
    return screen;
}

static void write_frame_bytes(const std::string& bytes)
{
    const char* at = bytes.data();
    size_t left = bytes.size();
    while (left > 0 && !terminal_gone) {
        writing = true;
        if (killed) {
            writing = false;
            return;
        }
        ssize_t written = write(STDOUT_FILENO, at, std::min(left, size_t(4096)));
        writing = false;
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) { // the terminal has gone: nothing more to show
            terminal_gone = true;
            return;
        }
        at += written;
        left -= size_t(written);
    }
}

static const char LEAVE_LINE[] = "hinoki: ended - press a key to leave";

static std::string leave_line()
{
    const TerminalLayout& l = terminal_painter_layout(painter);
    std::string line(LEAVE_LINE, std::min(sizeof LEAVE_LINE - 1, size_t(std::max(1, painter->screen.columns))));
    int row = std::max(painter->screen.rows, l.top + l.rows + 1);
    return "\033[" + std::to_string(row) + ";1H\033[m" + line;
}

static void drawer_run()
{
    bool leave_line_shown = false;
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr); // the machine's thread takes every signal
    auto not_before = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(drawer_mutex);
    for (;;) {
        drawer_wake.wait(lock, [] { return job_waiting || drawer_stop; });
        if (!job_waiting)
            break;
        // The link's share: frames wait (newer ones replacing them) until
        // the last one's bytes are paid for; the last frame and a resize don't.
        drawer_wake.wait_until(lock, not_before, [] { return job_urgent || drawer_stop; });
        job_waiting = job_urgent = false;
        drawer_busy = true;
        std::swap(job_frame, drawing_frame);
        bool resize = job_resize, with_leave_line = job_leave_line;
        TerminalScreen screen = job_screen;
        job_resize = false;
        lock.unlock();
        if (resize) {
            terminal_painter_resize(painter, screen);
            leave_line_shown = false; // the terminal is cleared
        }
        std::string bytes = terminal_paint(painter, reinterpret_cast<const uint32_t(*)[640]>(drawing_frame.data()));
        if (with_leave_line && !leave_line_shown) { // the bands leave the last row alone
            bytes += leave_line();
            leave_line_shown = true;
        }
        write_frame_bytes(bytes);
        not_before = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(static_cast<long long>(bytes.size()) * 1000000 / BYTES_PER_SECOND);
        lock.lock();
        drawer_busy = false;
        drawer_done.notify_all();
    }
}

// urgent: drawn without waiting for the link's share.
static void hand_frame(long long now, bool resize, bool urgent)
{
    frame_port_writes = machine_port_writes;
    frame_blink = compose_blink_on(now) ? 1 : 0;
    text_changed = false;
    compose_screen(frame_blink == 1, frame);
    last_frame_us = now;
    {
        std::lock_guard<std::mutex> lock(drawer_mutex);
        std::memcpy(job_frame.data(), frame, sizeof frame);
        if (resize) {
            job_resize = true;
            job_screen = screen_now();
        }
        job_leave_line = holding;
        job_waiting = true;
        job_urgent = job_urgent || urgent;
    }
    drawer_wake.notify_one();
}

static void wait_for_drawer()
{
    std::unique_lock<std::mutex> lock(drawer_mutex);
    drawer_done.wait(lock, [] { return !job_waiting && !drawer_busy; });
}

static void terminal_pump()
{
    if (!painter)
        return;
    bool resize = resized;
    resized = 0;
    long long now = now_us();
    bool changed = resize || text_changed || machine_port_writes != frame_port_writes ||
                   (compose_blink_on(now) ? 1 : 0) != frame_blink;
    // At most 20 frames a second (and BYTES_PER_SECOND).
    if (resize || (changed && now >= last_frame_us + 50000))
        hand_frame(now, resize, resize);
}

static std::string leave_sequence()
{
    // ST first: a killed run may have stopped inside an image's string.
    return "\033\\" + terminal_painter_cleanup(painter) + "\033[m\033[?25h\033[?1049l";
}

static void leave_terminal()
{
    if (!painter)
        return;
    {
        std::lock_guard<std::mutex> lock(drawer_mutex);
        drawer_stop = true;
    }
    drawer_wake.notify_one();
    drawer.join();
    leave_length = 0;
    if (!terminal_gone) {
        std::string bytes = leave_sequence();
        write_all(STDOUT_FILENO, bytes.data(), bytes.size());
    }
    if (found_termios_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &found_termios);
    found_termios_saved = false;
    sigaction(SIGWINCH, &found_winch, nullptr);
    terminal_painter_free(painter);
    painter = nullptr;
}

// The last screen stays until a key is typed (or Ctrl-C).
static void hold_last_screen()
{
    tcflush(STDIN_FILENO, TCIFLUSH); // keys typed before the line shows do not count
    holding = true;
    hand_frame(now_us(), false, true);
    while (!machine_break_pending && !terminal_gone) {
        terminal_pump();
        struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
        if (poll(&fd, 1, 20) > 0) {
            char key;
            (void)!read(STDIN_FILENO, &key, 1);
            return;
        }
    }
}

namespace {
struct TerminalGraphicsPresenter final : Presenter {
    void console_written(const char*, size_t) override
    {
        text_changed = true;
        terminal_pump();
    }
    void screen_changed() override { terminal_pump(); }
    void time_passes(long long) override { terminal_pump(); }
    // The keys are the terminal's, read by the machine as before; this only
    // asks for turns during a key wait, to draw.
    bool gives_keys() const override { return painter != nullptr; }
    // The hold comes here, before the host's lines: they go to this same
    // terminal, and must land on its own screen, which leaving brings back.
    void run_ends(bool hold) override
    {
        if (!painter)
            return;
        if (hold && !machine_break_pending) {
            hold_last_screen();
        } else {
            hand_frame(now_us(), false, true);
            wait_for_drawer();
        }
        leave_terminal();
    }
    void run_killed() override
    {
        killed = true;
        struct timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        do // the piece being written, for a second at most (a terminal held with Ctrl-S)
            clock_gettime(CLOCK_MONOTONIC, &now);
        while (writing && now.tv_sec - start.tv_sec < 2);
        if (leave_length > 0 && write(STDOUT_FILENO, leave_bytes, size_t(leave_length)) < 0) {
        }
        if (found_termios_saved)
            tcsetattr(STDIN_FILENO, TCSANOW, &found_termios);
    }
};
} // namespace

// Timeouts in milliseconds: a terminal asked for by name may be far away
// or busy; one tried unasked must not hold up a terminal that never answers.
static const int ASKED_TIMEOUT_MS = 3000, UNASKED_TIMEOUT_MS = 800;

Presenter* terminal_graphics_presenter_open(const DisplaySettings& settings)
{
    static TerminalGraphicsPresenter presenter;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        if (settings.required)
            host_error(0, "terminal: standard input and output are not both a terminal; the text is shown");
        return nullptr;
    }
    answers = terminal_ask(STDIN_FILENO, STDOUT_FILENO, settings.required ? ASKED_TIMEOUT_MS : UNASKED_TIMEOUT_MS);
    graphics_in_use = terminal_graphics_for(answers);
    if (graphics_in_use == GRAPHICS_NONE) {
        if (settings.required)
            host_error(0, "terminal: no answer to the graphics query; the text is shown");
        return nullptr;
    }
    if (tcgetattr(STDIN_FILENO, &found_termios) == 0) {
        struct termios raw = found_termios;
        raw.c_lflag &= tcflag_t(~(ICANON | ECHO)); // ISIG stays: Ctrl-C is still a break
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        found_termios_saved = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, &found_winch);

    compose_load_font(settings.font);
    painter = terminal_painter_new(screen_now());
    std::string leave = leave_sequence();
    std::memcpy(leave_bytes, leave.data(), std::min(leave.size(), sizeof leave_bytes));
    leave_length = std::sig_atomic_t(std::min(leave.size(), sizeof leave_bytes));
    write_all(STDOUT_FILENO, "\033[?1049h\033[?25l", 14);
    job_frame.assign(400 * 640, 0);
    drawing_frame.assign(400 * 640, 0);
    drawer_stop = false;
    drawer = std::thread(drawer_run);
    text_changed = true;
    hand_frame(now_us(), false, true);
    return &presenter;
}
