// The screen on the web page (the browser build only): the composed screen
// drawn into the page's canvas at most about 60 times a second, the name
// line blinking; the page's keys and clicks as keys, its Stop and its next
// run as a break, its speed control as PC98_SPEED, its buttons and keys
// through the pictures as the host's. The machine's waits and its pacing
// give the browser its turns (Asyncify), and so does long work now and
// then, a replay too: the tab stays responsive.
#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine/machine.h"
#include "machine/shift_jis.h"
#include "presenters/compose.h"
#include "presenters/presenter.h"

// The page's side: web/hinoki-page.js gives these to each run.
// Each frame comes with the machine's clock, the cycles it has run.
EM_JS(void, page_draw, (const void* rgba, double cycles), {
    Module["hinokiDraw"](HEAPU8.subarray(rgba, rgba + 640 * 400 * 4), cycles);
});
EM_JS(int, page_events, (), { return Module["hinokiEvents"](); });
// The next of the keys through the pictures asked on the page (a
// Navigation), 0 when none waits.
EM_JS(int, page_navigation, (), { return Module["hinokiNavigation"](); });
// The picture the run is at: its file's name, its place in the pass.
EM_JS(void, page_picture, (const char* name, unsigned number, unsigned count), {
    Module["hinokiPicture"](UTF8ToString(name), number, count);
});
// The speed chosen: MHz, 0 for as fast as can be, -1 for the machine's own.
EM_JS(double, page_speed, (), { return Module["hinokiSpeed"](); });
EM_JS(void, page_state, (const char* state), { Module["hinokiState"](UTF8ToString(state)); });
EM_JS(void, page_text, (const char* utf8), { Module["hinokiText"](UTF8ToString(utf8)); });

// The glyphs, built into the browser build (web/page_font.cpp).
void page_font_load(TextFont& font);

namespace {

enum { EVENT_KEY = 1, EVENT_BREAK = 2, EVENT_SPEED = 4 }; // bits of page_events()

bool key_typed, break_asked;
bool ended_by_page; // a break from the page: its next run, or Stop
bool holding_screen;
bool text_changed;
bool rise_shown; // a frame has shown the run's first rise
uint32_t frame_port_writes;
bool frame_blink_on;
double last_frame_ms = -1e9, last_yield_ms;
const char* shown_state = "";
uint32_t frame[400][640];

long long now_us() { return (long long)(emscripten_get_now() * 1000); }

void set_state(const char* state)
{
    if (std::strcmp(state, shown_state) != 0)
        page_state(shown_state = state);
}

// The speed control sets PC98_SPEED as a user would, and the machine
// reads it again: from now on the run goes at that speed.
void take_speed()
{
    double mhz = page_speed();
    if (mhz < 0) {
        unsetenv("PC98_SPEED");
    } else {
        char value[32];
        std::snprintf(value, sizeof value, mhz == 0 ? "max" : "%g", mhz);
        setenv("PC98_SPEED", value, 1);
    }
    if (!machine_speed_from_settings())
        machine_pace_default();
}

void take_events()
{
    for (int asked; (asked = page_navigation()) != 0;)
        machine_navigate(Navigation(asked)); // acted on at the machine's next moment
    int events = page_events();
    if (events & EVENT_KEY)
        key_typed = true;
    if (events & EVENT_BREAK)
        break_asked = ended_by_page = true;
    if (events & EVENT_SPEED)
        take_speed();
}

// The text screen's rows as plain text for the page (to copy, to read
// aloud); a character that is none stands as U+FFFD.
void send_text()
{
    std::string rows;
    for (int row = 0; row < text_screen_rows(composed_text); ++row) {
        std::string line;
        for (const TextCell& cell : composed_text.cells[row]) {
            if (cell.flags & CELL_RIGHT)
                continue;
            uint32_t c = cell.code_point == TEXT_BLANK          ? ' '
                         : cell.code_point == TEXT_NO_CHARACTER ? 0xFFFD
                                                                : cell.code_point;
            append_utf8(line, c);
        }
        rows += line.substr(0, line.find_last_not_of(' ') + 1) + '\n';
    }
    page_text(rows.c_str());
}

void draw_frame()
{
    double now = emscripten_get_now();
    frame_port_writes = machine_port_writes;
    frame_blink_on = compose_blink_on(now_us());
    compose_screen(frame_blink_on, frame);
    // 0xFFRRGGBB to the canvas's R, G, B, A bytes.
    for (uint32_t* p = &frame[0][0]; p != &frame[0][0] + 400 * 640; ++p)
        *p = (*p & 0xFF00FF00u) | (*p >> 16 & 0xFF) | (*p & 0xFF) << 16;
    page_draw(frame, double(machine_cycles));
    last_frame_ms = now;
    if (text_changed)
        send_text();
    text_changed = false;
}

bool frame_due()
{
    return machine_port_writes != frame_port_writes || text_changed || compose_blink_on(now_us()) != frame_blink_on;
}

void pump(long long spare_us)
{
    double now = emscripten_get_now();
    take_events();
    // At most a frame each 16 ms, what the canvas shows; a wait long enough
    // to cover one shows the screen as it stands before it begins, and so
    // does the first turn once the rise has begun: the first lines are
    // what the page's user waits for.
    bool rise_begins = machine_scrolled && !rise_shown;
    if (frame_due() && (now >= last_frame_ms + 16 || spare_us >= 16000 || rise_begins)) {
        draw_frame();
        rise_shown = machine_scrolled;
    }
    if (spare_us == WAIT_WITHOUT_END) {
        set_state("key");
        emscripten_sleep(10); // the key wait itself does not sleep in the browser
        last_yield_ms = emscripten_get_now();
    } else if (spare_us > 0) {
        // A pause one could see is "delay"; the pacing's slices and short
        // line waits are the rise running.
        set_state(spare_us >= 20000 ? "delay" : "running");
        last_yield_ms = now; // the machine sleeps next
    } else {
        set_state("running");
        if (now - last_yield_ms > 30) { // long work: the page handles its events
            emscripten_sleep(0);
            last_yield_ms = emscripten_get_now();
        }
    }
}

struct PagePresenter final : Presenter {
    void console_written(const char*, size_t) override
    {
        text_changed = true;
        pump(0);
    }
    void screen_changed() override { pump(0); }
    void time_passes(long long spare_us) override { pump(spare_us); }
    bool gives_keys() const override { return true; }
    bool take_key() override
    {
        // Replayed unseen, the run is asked only this now and then: the
        // page has its turns all the same.
        if (machine_run_mode == RUN_UNSEEN && emscripten_get_now() - last_yield_ms > 30) {
            emscripten_sleep(0);
            last_yield_ms = emscripten_get_now();
        }
        take_events();
        bool typed = key_typed;
        key_typed = false;
        return typed;
    }
    bool take_break() override
    {
        take_events();
        bool asked = break_asked;
        break_asked = false;
        return asked;
    }
    void run_ends(bool hold) override
    {
        take_events();
        draw_frame();
        holding_screen = hold && !ended_by_page;
        set_state("ended");
    }
    // The last screen stays, its name line blinking, until a key or the
    // page's next run; a key that goes back leaves it through the host.
    void hold_screen() override
    {
        key_typed = false;
        while (holding_screen && !key_typed && !ended_by_page) {
            take_events();
            machine_moment();
            if (frame_due())
                draw_frame();
            emscripten_sleep(20);
        }
    }
    void run_resumes() override
    {
        holding_screen = false;
        set_state("running");
    }
    void picture_named(const char* name, unsigned number, unsigned count) override
    {
        page_picture(name, number, count);
    }
};

} // namespace

Presenter* page_presenter_open(const DisplaySettings& settings)
{
    static PagePresenter presenter;
    (void)settings; // the glyphs are the page's own; it has no environment to name others
    page_font_load(composed_font);
    draw_frame();
    last_yield_ms = emscripten_get_now();
    return &presenter;
}
