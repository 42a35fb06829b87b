// The list of watchers and the calls of each event.
#include "machine/events.h"

// Keeps the joined watchers' callback tables and passes each machine event along them in joining
// order. Events with no answer go through tell, yes-or-no questions through ask, and both skip a
// null entry. The list holds pointers, not copies, so a joined table must outlive the run.
static const MachineEvents* watchers[4];
static int watcher_count;

void machine_events_join(const MachineEvents& events)
{
    // Compared by address: two tables with equal contents both join.
    for (int i = 0; i < watcher_count; ++i)
        if (watchers[i] == &events)
            return;
    // Four places: a fifth table is left out without a word.
    if (watcher_count < int(sizeof watchers / sizeof watchers[0]))
        watchers[watcher_count++] = &events;
}

// Calls the event on every watcher that has it.
template <typename Event, typename... Args> static void tell(Event MachineEvents::*event, Args... args)
{
    for (int i = 0; i < watcher_count; ++i)
        if (Event call = watchers[i]->*event)
            call(args...);
}

// True when any watcher answers true; every one is asked.
template <typename... Args> static bool ask(bool (*MachineEvents::*event)(Args...), Args... args)
{
    bool any = false;
    // The call stands left of ||, so a true from watcher 0 does not short-circuit watcher 1.
    for (int i = 0; i < watcher_count; ++i)
        if (auto call = watchers[i]->*event)
            any = call(args...) || any;
    // With nobody joined this is false, so machine_picture_begins returns before it sets any pace.
    return any;
}

void events_reset() { tell(&MachineEvents::reset); }
void events_start() { tell(&MachineEvents::start); }
bool events_picture_begins() { return ask(&MachineEvents::picture_begins); }
void events_console(const char* bytes, size_t count) { tell(&MachineEvents::console, bytes, count); }
void events_screen_changed() { tell(&MachineEvents::screen_changed); }
void events_time_passes(long long spare_us) { tell(&MachineEvents::time_passes, spare_us); }
bool events_gives_keys() { return ask(&MachineEvents::gives_keys); }
// wait_key drops type-ahead by ignoring this answer, which works because ask reaches every
// watcher.
bool events_take_key() { return ask(&MachineEvents::take_key); }
void events_run_ends(bool hold) { tell(&MachineEvents::run_ends, hold); }
bool events_holding() { return ask(&MachineEvents::holding); }
void events_hold_screen() { tell(&MachineEvents::hold_screen); }
// Runs inside a signal handler: tell must stay free of locks and allocation.
void events_run_killed() { tell(&MachineEvents::run_killed); }
void events_restart() { tell(&MachineEvents::restart); }
void events_picture_named(const char* name, unsigned number, unsigned count)
{
    tell(&MachineEvents::picture_named, name, number, count);
}
void events_run_resumes() { tell(&MachineEvents::run_resumes); }
bool events_reads_stdin() { return ask(&MachineEvents::reads_stdin); }

const char* events_unseen_reason()
{
    // Unlike ask, this stops at the first non-null reason; later watchers are not called.
    for (int i = 0; i < watcher_count; ++i)
        if (watchers[i]->unseen_reason)
            if (const char* why = watchers[i]->unseen_reason())
                return why;
    return nullptr;
}
