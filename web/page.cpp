// The screen on the web page: the graphics with the text screen over them,
// drawn into the page's canvas from the machine's frame, and the page's
// keys and clicks as the keyboard. The machine's waits give the browser its
// turns (Asyncify), so the tab stays responsive while a picture waits.
#include <emscripten.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "machine/machine.h"
#include "machine/text_screen.h"
#include "machine/window.h"

// The page's side (web/hinoki-page.js gives these to each run).
EM_JS(void, page_draw, (const void* rgba), { Module["hinokiDraw"](HEAPU8.subarray(rgba, rgba + 640 * 400 * 4)); });
EM_JS(int, page_events, (), { return Module["hinokiEvents"](); });
EM_JS(void, page_state, (const char* state), { Module["hinokiState"](UTF8ToString(state)); });
EM_JS(void, page_text, (const char* utf8), { Module["hinokiText"](UTF8ToString(utf8)); });

enum { EVENT_KEY = 1, EVENT_BREAK = 2 }; // bits of page_events()

static TextScreen text;
static TextFont font;
static bool key_typed;
static bool ended_by_page; // a break from the page: a new run, or Stop
static bool text_changed;
static uint32_t frame_port_writes;
static int frame_blink_phase = -1;
static double last_frame_ms = -1e9, last_yield_ms;
static const char* shown_state = "";

static uint8_t screen_pixels[400][640];
static uint8_t text_lit[400][640];
static uint32_t frame[400 * 640]; // RGBA bytes, as the canvas takes them

// The browser's sleep in place of the C library's, which would spin.
extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining)
{
    if (!request || request->tv_nsec < 0 || request->tv_nsec > 999999999L || request->tv_sec < 0) {
        errno = EINVAL;
        return -1;
    }
    emscripten_sleep(unsigned(request->tv_sec * 1000 + request->tv_nsec / 1000000));
    if (remaining)
        *remaining = {};
    return 0;
}

static void set_state(const char* state)
{
    if (std::strcmp(state, shown_state) != 0)
        page_state(shown_state = state);
}

static void compose(bool blink_on)
{
    if (machine_graphics_on)
        machine_render(screen_pixels);
    text_screen_render(text, font, blink_on, text_lit);
    uint32_t colours[16];
    for (int c = 0; c < 16; ++c) {
        const PaletteLevels& p = machine_palette[c];
        colours[c] = 0xFF000000u | uint32_t(p.blue * 17) << 16 | uint32_t(p.green * 17) << 8 | uint32_t(p.red * 17);
    }
    const uint8_t* pixel = &screen_pixels[0][0];
    const uint8_t* lit = &text_lit[0][0];
    for (int i = 0; i < 400 * 640; ++i)
        frame[i] = lit[i] ? 0xFFFFFFFFu : machine_graphics_on ? colours[pixel[i]] : 0xFF000000u;
}

static void append_utf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The text screen's rows as plain text for the page (copying, reading
// aloud); a character without a glyph stands as U+FFFD.
static void send_text()
{
    std::string rows;
    for (int row = 0; row < text_screen_rows(text); ++row) {
        std::string line;
        for (const TextCell& cell : text.cells[row]) {
            if (cell.flags & CELL_RIGHT)
                continue;
            uint32_t c = cell.code_point == TEXT_BLANK ? ' ' : cell.code_point == TEXT_NO_CHARACTER ? 0xFFFD : cell.code_point;
            append_utf8(line, c);
        }
        rows += line.substr(0, line.find_last_not_of(' ') + 1) + '\n';
    }
    page_text(rows.c_str());
}

static int blink_phase(double now_ms) { return int(now_ms / 300) % 2; } // 600 ms a cycle

static void draw_frame(double now_ms)
{
    frame_port_writes = machine_port_writes;
    frame_blink_phase = blink_phase(now_ms);
    compose(frame_blink_phase == 0);
    page_draw(frame);
    last_frame_ms = now_ms;
    if (text_changed)
        send_text();
    text_changed = false;
}

static void take_events()
{
    int events = page_events();
    if (events & EVENT_KEY)
        key_typed = true;
    if (events & EVENT_BREAK) {
        machine_break_pending = 1;
        ended_by_page = true;
    }
}

bool window_open(bool, bool, const char* font_path)
{
    text_screen_reset(text);
    if (!text_font_load(font, font_path))
        host_error(errno, "font %s", font_path);
    draw_frame(emscripten_get_now());
    last_yield_ms = emscripten_get_now();
    return true;
}

void window_pump(long long spare_us)
{
    double now = emscripten_get_now();
    take_events();
    bool changed = machine_port_writes != frame_port_writes || text_changed || blink_phase(now) != frame_blink_phase;
    // At most about 60 frames a second: the canvas shows no more.
    if (changed && now >= last_frame_ms + 16)
        draw_frame(now);
    if (spare_us == WINDOW_WAITING) {
        set_state("key");
        emscripten_sleep(10); // the caller's own pause does not wait here
        last_yield_ms = emscripten_get_now();
    } else if (spare_us > 0) {
        set_state("delay");
        last_yield_ms = now; // the caller sleeps next
    } else {
        set_state("running");
        if (now - last_yield_ms > 30) { // long work: let the page handle its events
            emscripten_sleep(0);
            last_yield_ms = emscripten_get_now();
        }
    }
}

bool window_take_key()
{
    take_events();
    bool typed = key_typed;
    key_typed = false;
    return typed;
}

void window_console(const char* bytes, unsigned long count)
{
    text_screen_write(text, bytes, count);
    text_changed = true;
    window_pump();
}

void window_finish(bool linger)
{
    take_events();
    draw_frame(emscripten_get_now());
    if (!linger || ended_by_page) {
        set_state("ended");
        return;
    }
    // The last screen stays, its name line blinking, until a key or the
    // page's next run.
    set_state("ended");
    key_typed = false;
    while (!key_typed && !ended_by_page) {
        take_events();
        double now = emscripten_get_now();
        if (blink_phase(now) != frame_blink_phase || machine_port_writes != frame_port_writes)
            draw_frame(now);
        emscripten_sleep(20);
    }
}

// No libpng in the browser: the page saves its canvas instead.
bool machine_write_png(const char*)
{
    errno = ENOSYS;
    return false;
}
