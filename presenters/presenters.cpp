// The presenters of a run: one for standard output (the console's bytes as
// they are, or translated for a terminal) and the display PC98_DISPLAY
// chooses; the machine's news goes to each of them in turn.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "machine/machine.h"
#include "presenters/compose.h"
#include "presenters/presenter.h"

namespace {

struct Display {
    const char* name;                                // the value of PC98_DISPLAY
    Presenter* (*open)(const DisplaySettings&);      // nullptr: nothing to open
    bool tried_unnamed;                              // opened when PC98_DISPLAY is not set, if it can be
    bool takes_stdout;                               // it draws on standard output instead of the text
    bool paced;                                      // the first picture it shows holds the run to the machine's pace
};

} // namespace

// The displays, in the order they are tried when none is named. A new
// display in the program is one file with its open function, declared and
// listed here. One in a module of its own, as the window (window.cpp) and
// the screen drawn on the terminal itself (terminal_*.cpp, which then
// carries no text of its own) are: its files with its hinoki_display
// (presenters/module.h, module_side.h), a MODULE target in CMakeLists.txt
// with module_side.cpp, and a loader in modules.cpp, listed here. Each
// open gives nullptr where it does not open.
Presenter* window_presenter_open(const DisplaySettings& settings);
Presenter* terminal_presenter_load(const DisplaySettings& settings);
// The web page around the browser build (web/); that build only.
Presenter* page_presenter_open(const DisplaySettings& settings); // page.cpp

namespace {

const Display DISPLAYS[] = {
    {"window", window_presenter_open, true, false, true},
    {"terminal", terminal_presenter_load, true, true, true}, // its pictures: the text alone opens no display
    {"none", nullptr, false, false, false},
#ifdef __EMSCRIPTEN__
    {"page", page_presenter_open, true, true, true}, // the browser's standard output is no one's: the page takes it
#endif
};

} // namespace

static Presenter* presenters[2];
static int presenter_count;
static bool display_named, display_opened;
std::string display_failure;
Presenter* volatile presenter_opening;
// The display is opened only once there is a picture to show: a run that
// prints its usage or finds nothing never opens a window.
static const Display* display_chosen; // waiting for the first picture
static const Display* display_shown;  // opened
static DisplaySettings display_settings;

// The picture the run is at: a display that opens with the first picture
// opens after it was named.
static std::string picture_name;
static unsigned picture_number, picture_count;

// Opens d as the display; true when it opened.
static bool open_display(const Display& d)
{
    Presenter* display = d.open(display_settings);
    display_opened = display != nullptr;
    display_shown = display ? &d : nullptr;
    if (display && d.takes_stdout)
        presenters[0] = display;
    else if (display)
        presenters[presenter_count++] = display;
    if (display && picture_number)
        display->picture_named(picture_name.c_str(), picture_number, picture_count);
    return display_opened;
}

// Where a window may be opened; without it, the window says why.
static bool desktop_present()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 && *x11) || (wayland && *wayland))
        return true;
    display_failure = "no display: DISPLAY and WAYLAND_DISPLAY are not set";
    return false;
}

// A presenter that was asked for a break in it passes it on to the machine.
static void collect_break(Presenter* presenter)
{
    if (presenter->take_break())
        machine_break_pending = 1;
}

static void presenters_reset()
{
    presenters[0] = headless_presenter();
    presenter_count = 1;
    display_named = display_opened = false;
    display_chosen = display_shown = nullptr;
    display_failure.clear();
    picture_number = 0;
    text_screen_reset(composed_text);
}

static std::string display_names()
{
    std::string names;
    size_t count = sizeof DISPLAYS / sizeof DISPLAYS[0];
    for (size_t i = 0; i < count; ++i)
        names += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + DISPLAYS[i].name;
    return names;
}

static void presenters_start()
{
    if (isatty(STDOUT_FILENO))
        presenters[0] = terminal_text_presenter();

    const char* named = std::getenv("PC98_DISPLAY");
    bool is_named = named && *named;
    const Display* chosen = nullptr;
    if (is_named) {
        for (const Display& d : DISPLAYS)
            if (std::strcmp(d.name, named) == 0)
                chosen = &d;
        if (!chosen)
            host_error(0, "PC98_DISPLAY=%s: not %s; no window was opened", named, display_names().c_str());
    }
    const char* pixels = std::getenv("PC98_PIXELS");
    bool square = pixels && std::strcmp(pixels, "square") == 0;
    if (pixels && *pixels && !square && std::strcmp(pixels, "4:3") != 0)
        host_error(0, "PC98_PIXELS=%s: not square or 4:3; 4:3 is used", pixels);
    static std::string font_default;
    const char* font = std::getenv("PC98_FONT");
    if (!font || !*font) {
        font_default = text_font_default(program_folder());
        font = font_default.c_str();
    }

    display_named = is_named;
    display_settings = {is_named, square, font};
    // A display on standard output opens now, as the run begins on it; a
    // window waits for the first picture (presenters_picture_begins). Not
    // named, the window is expected where a desktop is, and the terminal
    // is asked only where none is.
    if (chosen && chosen->open) {
        if (chosen->takes_stdout)
            open_display(*chosen);
        else
            display_chosen = chosen;
    } else if (!is_named) {
        for (const Display& d : DISPLAYS) {
            if (!d.tried_unnamed || !d.open)
                continue;
            if (!d.takes_stdout && desktop_present()) {
                display_chosen = &d;
                break;
            }
            if (d.takes_stdout && open_display(d))
                break;
        }
    }
}

static bool presenters_picture_begins()
{
    if (!display_chosen) // a display that opened with the run shows the picture, or none does
        return display_shown && display_shown->paced;
    const Display* chosen = display_chosen;
    display_chosen = nullptr;
    if (open_display(*chosen))
        return true;
    if (!display_named) // the desktop gave no window: the displays after it
        for (const Display* d = chosen + 1; d != std::end(DISPLAYS); ++d)
            if (d->tried_unnamed && d->open && open_display(*d))
                return true;
    return false;
}

static bool presenters_holding()
{
    for (int i = 0; i < presenter_count; ++i)
        if (presenters[i]->holding())
            return true;
    return false;
}

// Nothing tried (a run in a test's process never starts the presenters):
// nothing to say either.
static const char* presenters_unseen_reason()
{
    return display_named || display_opened || display_failure.empty() ? nullptr : display_failure.c_str();
}

// Unseen, the presenters are only asked now and then for a break or a key
// through the pictures; other keys are dropped.
static void unseen_turn()
{
    static long long next_turn_us;
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    long long now = t.tv_sec * 1000000LL + t.tv_nsec / 1000;
    if (now < next_turn_us)
        return;
    next_turn_us = now + 20000;
    for (int i = 0; i < presenter_count; ++i) {
        presenters[i]->take_key();
        collect_break(presenters[i]);
    }
}

static void presenters_console(const char* bytes, size_t count)
{
    text_screen_write(composed_text, bytes, count); // unseen too: the screen is as it would be
    if (machine_run_mode == RUN_UNSEEN)
        return unseen_turn();
    for (int i = 0; i < presenter_count; ++i) {
        presenters[i]->console_written(bytes, count);
        collect_break(presenters[i]);
    }
}

static void presenters_screen_changed()
{
    if (machine_run_mode == RUN_UNSEEN)
        return unseen_turn();
    for (int i = 0; i < presenter_count; ++i) {
        presenters[i]->screen_changed();
        collect_break(presenters[i]);
    }
}

static void presenters_time_passes(long long spare_us)
{
    if (machine_run_mode == RUN_UNSEEN)
        return unseen_turn();
    for (int i = 0; i < presenter_count; ++i) {
        presenters[i]->time_passes(spare_us);
        collect_break(presenters[i]);
    }
}

static bool presenters_give_keys()
{
    for (int i = 0; i < presenter_count; ++i)
        if (presenters[i]->gives_keys())
            return true;
    return false;
}

static bool presenters_take_key()
{
    bool typed = false;
    for (int i = 0; i < presenter_count; ++i) {
        typed = presenters[i]->take_key() || typed;
        collect_break(presenters[i]);
    }
    return typed;
}

static void presenters_run_ends(bool hold)
{
    for (int i = 0; i < presenter_count; ++i)
        presenters[i]->run_ends(hold);
}

static void presenters_hold_screen()
{
    for (int i = 0; i < presenter_count; ++i)
        presenters[i]->hold_screen();
}

static void presenters_run_killed()
{
    for (int i = 0; i < presenter_count; ++i)
        presenters[i]->run_killed();
    if (Presenter* opening = presenter_opening)
        opening->run_killed();
}

static void presenters_restart() { text_screen_reset(composed_text); }

static void presenters_picture_named(const char* name, unsigned number, unsigned count)
{
    picture_name = name;
    picture_number = number;
    picture_count = count;
    for (int i = 0; i < presenter_count; ++i)
        presenters[i]->picture_named(name, number, count);
}

static void presenters_run_resumes()
{
    for (int i = 0; i < presenter_count; ++i)
        presenters[i]->run_resumes();
}

static bool presenters_read_stdin()
{
    for (int i = 0; i < presenter_count; ++i)
        if (presenters[i]->reads_stdin())
            return true;
    return false;
}

void presenters_join()
{
    static const MachineEvents events = {
        presenters_reset,         presenters_start,       presenters_picture_begins,
        presenters_console,       presenters_screen_changed, presenters_time_passes,
        presenters_give_keys,     presenters_take_key,    presenters_run_ends,
        presenters_holding,       presenters_hold_screen, presenters_run_killed,
        presenters_unseen_reason, presenters_restart,     presenters_picture_named,
        presenters_run_resumes,   presenters_read_stdin,
    };
    machine_events_join(events);
}
