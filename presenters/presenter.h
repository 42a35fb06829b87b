// What shows the emulated screen: a window, a terminal, nothing at all.
//
// While the run is replayed unseen (machine_run_mode) a presenter is told
// nothing and asked only for keys and breaks (its keys then dropped).
//
// A presenter is told what happened on the machine: console bytes were
// written; the screen moved on (every so often while the machine works);
// time passes, with how long the machine is going to wait anyway (0 while
// it works, WAIT_WITHOUT_END for a key wait); the run ends, with the last
// screen held until a key or not; the process is being killed. It is asked
// for a key typed in it and for a break asked in it. It reads the machine's
// state (planes, palette, display areas, port-write count) itself, and
// draws the composed screen (presenters/compose.h).
//
// The presenters watch the machine through its events (machine/events.h):
// presenters_join puts them on its list, and the machine alone calls them;
// the DOS services and the viewer never do. The displays that PC98_DISPLAY
// chooses from are listed in presenters/presenters.cpp.
#pragma once

#include <cstddef>
#include <string>

#include "machine/events.h"

struct Presenter {
    virtual ~Presenter() = default;
    // Bytes the viewer wrote to the console, as it wrote them.
    virtual void console_written(const char* bytes, size_t count) = 0;
    // The screen moved on while the machine works; nothing waits.
    virtual void screen_changed() {}
    // Time passes; spare_us: how long the machine waits anyway.
    virtual void time_passes(long long spare_us) { (void)spare_us; }
    // Keys can be typed in it, so a key wait must give it turns.
    virtual bool gives_keys() const { return false; }
    // True once for a key typed since the last call.
    virtual bool take_key() { return false; }
    // True once for a break (Ctrl-Break, a closed window) asked in it.
    virtual bool take_break() { return false; }
    // The run ends: what it changed is put back. hold: the last screen is
    // to stay until a key or a close, once the host's lines are out. A
    // presenter that says holding() is waited for by the machine (a key in
    // it, or on the terminal), and hold_screen then ends the hold; another
    // waits in hold_screen itself. Without a hold it closes now.
    virtual void run_ends(bool hold) { (void)hold; }
    virtual bool holding() const { return false; }
    virtual void hold_screen() {}
    // From a signal handler: put back what it changed, async-signal-safe.
    virtual void run_killed() {}
    // The picture the run is at, for a title: its file's name (UTF-8),
    // its place in the pass and the pass's pictures.
    virtual void picture_named(const char* name, unsigned number, unsigned count)
    {
        (void)name, (void)number, (void)count;
    }
    // The run had ended (run_ends) and goes on: shown as before it ended.
    virtual void run_resumes() {}
    // It reads the keys typed on standard input itself; the machine then
    // leaves standard input alone.
    virtual bool reads_stdin() const { return false; }
};

// What the display settings asked for, read once from the environment.
struct DisplaySettings {
    bool required;      // named in PC98_DISPLAY: a failure to open is reported
    bool square_pixels; // PC98_PIXELS=square
    const char* font;   // PC98_FONT, or the default glyphs
};

// Puts the presenters on the machine's list of watchers: the program does
// it before the machine is reset or started. At the machine's reset the
// console's bytes go to standard output unchanged and the text screen is
// empty; at its start PC98_DISPLAY, PC98_PIXELS and PC98_FONT are read and
// the presenters of standard output open; the display chosen opens with
// the first picture. The screen unseen: PC98_DISPLAY named none and no
// display could be opened (what the last one tried said).
void presenters_join();

// ---- for presenters ----

// Writes all bytes to standard output; a reader that has gone ends the run
// quietly.
void presenter_write_stdout(const char* bytes, size_t count);

// Set by a display that does not open: why, for the host's line.
extern std::string display_failure;
// A display while it opens: a kill meanwhile reaches its run_killed.
extern Presenter* volatile presenter_opening;

// The glyphs without PC98_FONT: the font installed with the program, found
// from the program's folder (its prefix's share/hinoki, wherever the
// install was moved), then where the install was meant to put it, then the
// one the build was made with.
std::string text_font_default(const std::string& program_folder);
// The same with the place the install was meant for given.
std::string text_font_default(const std::string& program_folder, const std::string& installed);
// The folder of the running program, with its trailing '/'.
std::string program_folder();

// The presenters of standard output, one of them chosen by whether it is a
// terminal. A display's open function is declared with its line in the
// list in presenters.cpp; it gives nullptr when it did not open.
Presenter* headless_presenter();
Presenter* terminal_text_presenter();
