// The host's keys through the pictures, and how the run goes on meanwhile:
// shown, hurried on to the next picture, or replayed unseen.
//
// Models: nothing of the PC-98; the keys are the host's. Not modelled:
// anything of the program, whose run the navigator (the host's) decides.
#include <cstring>

#include "machine/events.h"
#include "machine/machine.h"

RunMode machine_run_mode = RUN_SHOWN;
int machine_navigations_waiting;

// Keys typed faster than the machine acts wait in turn; more are dropped.
static Navigation waiting[8];
static std::vector<std::string> dropped;
static bool (*navigator)(Navigation, bool);
static FILE* trace_while_unseen; // the trace, put aside while nothing is written

bool machine_navigate(Navigation asked)
{
    // Unseen, the run is not yet where the key counts from: it waits.
    if (machine_navigations_waiting >= int(sizeof waiting / sizeof waiting[0]) || !navigator ||
        (machine_run_mode != RUN_UNSEEN && !navigator(asked, false)))
        return false;
    waiting[machine_navigations_waiting++] = asked;
    return true;
}

void machine_drop_path(const char* path) { dropped.push_back(path); }

std::vector<std::string> machine_take_dropped_paths() { return std::move(dropped); }

void machine_set_navigator(bool (*host_navigator)(Navigation, bool)) { navigator = host_navigator; }

void machine_act_on_navigation()
{
    // Unseen, the run is on its way to where a key asked; the next keys
    // count from there.
    while (machine_navigations_waiting > 0 && machine_run_mode != RUN_UNSEEN) {
        Navigation asked = waiting[0];
        --machine_navigations_waiting;
        std::memmove(waiting, waiting + 1, sizeof waiting[0] * size_t(machine_navigations_waiting));
        if (navigator)
            navigator(asked, true); // may throw: the program's run ends here
    }
}

void machine_set_run_mode(RunMode mode)
{
    if (mode == machine_run_mode)
        return;
    if (mode == RUN_UNSEEN) {
        trace_while_unseen = machine_trace_file;
        machine_trace_file = nullptr;
    } else if (machine_run_mode == RUN_UNSEEN) {
        machine_trace_file = trace_while_unseen;
        trace_while_unseen = nullptr;
    }
    machine_run_mode = mode;
    machine_pace_suspend(mode != RUN_SHOWN);
}

void machine_restart()
{
    machine_power_on();
    machine_cycles = 0;
    machine_pace_restart();
    events_restart();
}

void machine_navigation_reset()
{
    machine_set_run_mode(RUN_SHOWN);
    machine_navigations_waiting = 0;
    dropped.clear();
    navigator = nullptr;
}

void machine_break_taken()
{
    machine_set_run_mode(RUN_SHOWN);
    machine_trace("break");
}
