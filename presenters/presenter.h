// What shows the emulated screen: a window, a terminal, nothing at all.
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
// The machine alone calls the presenters_* functions; the DOS services and
// the viewer never do. The displays that PC98_DISPLAY chooses from are
// listed in presenters/presenters.cpp: a new display is one file with its
// open function, declared and listed there.
#pragma once

#include <cstddef>
#include <string>

inline constexpr long long WAIT_WITHOUT_END = 1LL << 40; // a key wait: no end in sight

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
};

// What the display settings asked for, read once from the environment.
struct DisplaySettings {
    bool required;      // named in PC98_DISPLAY: a failure to open is reported
    bool square_pixels; // PC98_PIXELS=square
    const char* font;   // PC98_FONT, or the default glyphs
};

// ---- called by the machine only ----

// Reads PC98_DISPLAY, PC98_PIXELS and PC98_FONT and opens the presenters
// of standard output; the display waits for presenters_picture_begins.
// The presenters are as presenters_reset leaves them (machine_reset).
void presenters_start();
// The first picture is shown: the display chosen opens. True when one did.
bool presenters_picture_begins();
// A presenter keeps the last screen until a key, a break or its close.
bool presenters_holding();
// As before a start: the console's bytes go to standard output unchanged,
// the text screen is empty. Tests and machine_reset().
void presenters_reset();
void presenters_console(const char* bytes, size_t count);
void presenters_screen_changed();
void presenters_time_passes(long long spare_us);
bool presenters_give_keys();
bool presenters_take_key();
void presenters_run_ends(bool hold);
void presenters_hold_screen(); // the hold is over
void presenters_run_killed();
// Why the screen was shown nowhere: PC98_DISPLAY named none and no
// display could be opened (what the last one tried said); nullptr when one
// was opened or a display was named.
const char* presenters_unseen_reason();

// ---- for presenters ----

// Writes all bytes to standard output; a reader that has gone ends the run
// quietly.
void presenter_write_stdout(const char* bytes, size_t count);

// Set by a display that does not open: why, for the host's line.
extern std::string display_failure;

// The presenters of standard output, one of them chosen by whether it is a
// terminal. A display's open function is declared with its line in the
// list in presenters.cpp; it gives nullptr when it did not open.
Presenter* headless_presenter();
Presenter* terminal_text_presenter();
