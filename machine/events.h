// What the machine reports to whoever shows it, and what it asks of them.
//
// The machine knows no display: whoever shows the run (the presenters)
// joins the list here once, before the machine is reset or started, and is
// called at each event in the order it joined. Nobody joined, the events
// go nowhere: console bytes are then seen only through
// machine_console_capture.
#pragma once

#include <cstddef>

inline constexpr long long WAIT_WITHOUT_END = 1LL << 40; // a key wait: no end in sight

// Each entry may be nullptr: that event means nothing to the watcher.
struct MachineEvents {
    // machine_reset: as before a start, nothing shown yet.
    void (*reset)();
    // machine_start has read its own settings: the watcher reads its own
    // and opens what shows standard output.
    void (*start)();
    // The first picture rises (the first SCROLL); true when a display now
    // shows the run to someone, so that it is held to the machine's pace.
    bool (*picture_begins)();
    // Bytes the viewer wrote to the console, as it wrote them.
    void (*console)(const char* bytes, size_t count);
    // The screen moved on while the machine works; nothing waits.
    void (*screen_changed)();
    // Time passes; spare_us: how long the machine waits anyway (0 while it
    // works, WAIT_WITHOUT_END for a key wait).
    void (*time_passes)(long long spare_us);
    // Keys can be typed in it, so a key wait must give it turns.
    bool (*gives_keys)();
    // True once for a key typed since the last call.
    bool (*take_key)();
    // The run ends; hold: the last screen is to stay until a key or a close,
    // once the host's lines are out.
    void (*run_ends)(bool hold);
    // It keeps the last screen until a key, a break or its close: the
    // machine waits for a key while it says so, then calls hold_screen.
    bool (*holding)();
    void (*hold_screen)();
    // From a signal handler: put back what it changed, async-signal-safe.
    void (*run_killed)();
    // Why the run's screen was shown nowhere (for the host's line), or
    // nullptr.
    const char* (*unseen_reason)();
    // machine_restart: the machine is on again for another run of the
    // program in the same process; the text screen as at power-on, the
    // watcher's display stays.
    void (*restart)();
    // The host's word of the picture the run is at (for a title): its
    // file's name (UTF-8), its place in the pass of the walk and the
    // pictures of that pass.
    void (*picture_named)(const char* name, unsigned number, unsigned count);
    // A run that had ended goes on (a key went back from the hold): the
    // watcher shows it again as before run_ends.
    void (*run_resumes)();
    // It reads the keys typed on standard input itself (a display drawn on
    // the terminal): the machine leaves standard input alone.
    bool (*reads_stdin)();
};

// Joins the list; a watcher joined already is not joined again.
void machine_events_join(const MachineEvents& events);

// ---- the machine's side: each calls every watcher joined ----
void events_reset();
void events_start();
bool events_picture_begins(); // true when any watcher said so
void events_console(const char* bytes, size_t count);
void events_screen_changed();
void events_time_passes(long long spare_us);
bool events_gives_keys();
bool events_take_key(); // every watcher is asked: a key typed in each is taken
void events_run_ends(bool hold);
bool events_holding();
void events_hold_screen();
void events_run_killed();
const char* events_unseen_reason(); // the first watcher's that has one
void events_restart();
void events_picture_named(const char* name, unsigned number, unsigned count);
void events_run_resumes();
bool events_reads_stdin();
