// Pacing: the run is held to its clock in slices of real time, never per
// operation; between the slices it runs at the host's full speed.
#include "machine/clock.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "machine/machine.h"
#include "machine/events.h"

uint64_t machine_cycles;
uint64_t machine_pace_at = UINT64_MAX;

static double cycles_per_us;        // 0: not paced
static uint64_t base_cycles;        // the clock at base_us
static long long base_us;
static uint64_t slice_cycles;
static bool speed_set;              // PC98_SPEED chose the speed

static constexpr long long SLICE_US = 10000;
// Behind by more than this (a loaded host, a stopped process), the clock's
// time starts again from now rather than running fast to catch up.
static constexpr long long BEHIND_US = 250000;

static long long now_us()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

void machine_pace_restart()
{
    base_cycles = machine_cycles;
    base_us = now_us();
    machine_pace_at = cycles_per_us > 0 ? machine_cycles + slice_cycles : UINT64_MAX;
}

static bool suspended;
static double speed_kept; // while suspended

void machine_set_speed(double mhz)
{
    if (suspended) {
        speed_kept = mhz;
        return;
    }
    cycles_per_us = mhz > 0 ? mhz : 0;
    slice_cycles = uint64_t(cycles_per_us * SLICE_US);
    if (slice_cycles == 0)
        slice_cycles = 1;
    machine_pace_restart();
}

double machine_speed() { return suspended ? speed_kept : cycles_per_us; }

void machine_pace_suspend(bool suspend)
{
    if (suspend == suspended)
        return;
    if (suspend) {
        double speed = cycles_per_us;
        machine_set_speed(0);
        suspended = true;
        speed_kept = speed;
    } else {
        suspended = false;
        machine_set_speed(speed_kept);
    }
}

void machine_pace()
{
    if (cycles_per_us <= 0) {
        machine_pace_at = UINT64_MAX;
        return;
    }
    long long due = base_us + (long long)(double(machine_cycles - base_cycles) / cycles_per_us);
    long long now = now_us();
    if (now - due > BEHIND_US) {
        machine_pace_restart();
        return;
    }
    while (!machine_break_pending && due > now) {
        long long left = due - now;
        events_time_passes(left);
        machine_moment();
        if (suspended) // a key hurried the run on
            break;
        long long slice = left < SLICE_US ? left : SLICE_US;
        struct timespec t = {0, long(slice * 1000)};
        nanosleep(&t, nullptr); // a signal ends it early: the break is seen at once
        now = now_us();
    }
    machine_pace_at = cycles_per_us > 0 ? machine_cycles + slice_cycles : UINT64_MAX;
}

bool machine_speed_from_settings()
{
    speed_set = false;
    machine_set_speed(0);
    const char* speed = std::getenv("PC98_SPEED");
    if (!speed || !*speed)
        return false;
    if (std::strcmp(speed, "max") == 0) {
        speed_set = true;
        return true;
    }
    char* end = nullptr;
    double mhz = std::strtod(speed, &end);
    if (*end != '\0' || !std::isfinite(mhz) || mhz < 0.01 || mhz > 100000) {
        host_error(0, "PC98_SPEED=%s: not max or a speed in MHz such as 10; %g MHz in a window", speed,
                   DEFAULT_MHZ);
        return false;
    }
    speed_set = true;
    machine_set_speed(mhz);
    return true;
}

void machine_pace_default()
{
    if (!speed_set && !machine_nowait)
        machine_set_speed(DEFAULT_MHZ);
}
