// The machine's speed: a cycle clock that each machine operation moves on
// by what the viewer's operation cost on a PC-9801 of about 1990, and the
// pacing that holds the run to it in real time.
//
// Models: the viewer's operations as a whole (a stream byte read and put to
// use, a plane byte stored with its share of the loop around it, a port
// access, a console character, a DOS call). Not modelled: instructions,
// the cache-less bus cycle by cycle, the display's own timing.
#pragma once

#include <cstdint>

// Cycles of an 80286 at 10 MHz, as the viewer's C code of the time (far
// pointers: a segment load for each far access) spends them, wait states of
// the PC-98's memory and I/O included. One table: every charge is a figure
// of it.
namespace cost {
// A byte read through the buffered stream and put to use: the getc macro
// (count down, test, load through a far pointer: ~10 instructions, ~40
// cycles); the buffer refilled by DOS, 512 bytes from a hard disk in about
// 1 ms (~20 cycles a byte); and, for most bytes, its two pixels packed into
// the four plane accumulators (eight table look-ups, shifts and ORs: ~25
// instructions, ~100 cycles).
inline constexpr uint32_t STREAM_BYTE = 160;
// A plane byte stored: MOV ES:[DI] with the segment load and the cursor
// step, VRAM wait states included (~30 cycles), and the byte's share of the
// column around it: the flag A bit, the flag B XOR, the copy look-up and
// the history store (~20 instructions, ~80 cycles).
inline constexpr uint32_t PLANE_WRITE = 110;
// A plane byte read (an XOR source, a line copied down): a load with its
// segment, the offset step and VRAM wait states.
inline constexpr uint32_t PLANE_READ = 25;
// A port access: OUT or IN DX,AL (3 or 5 cycles), the value's set-up, and
// the ~1 us the PC-98's I/O needs between two accesses.
inline constexpr uint32_t PORT = 20;
// A console character: printf, DOS's CON device and the PC-98's console
// driver (escape sequences, text VRAM and attribute stores): about 10,000
// characters a second.
inline constexpr uint32_t CONSOLE_CHAR = 1000;
// A DOS service call: INT 21h, its register saving and dispatch, the C
// library's wrapper; the work of the call comes on top.
inline constexpr uint32_t DOS_CALL = 1500;
// Finding a file, first or next: a directory sector searched, mostly from
// DOS's buffers (~2 ms).
inline constexpr uint32_t FIND_FILE = 20000;
// Opening a file: the path's directories, the FAT and the first sector from
// a hard disk of the time, a seek included (~15 ms).
inline constexpr uint32_t OPEN_FILE = 150000;
// INT 18h: the CRT BIOS sets the display up (a few hundred instructions).
inline constexpr uint32_t BIOS_CALL = 2000;
} // namespace cost

// The default: a PC-9801 of about 1990 with its 10 MHz 80286.
inline constexpr double DEFAULT_MHZ = 10.0;

// Cycles the machine has spent since power-on.
extern uint64_t machine_cycles;
// The cycle count at which machine_pace() is next due; never while the run
// is not paced.
extern uint64_t machine_pace_at;

// Holds the run to its speed: sleeps (in slices, giving the presenters
// their turns and acting on a break at once) until real time has caught
// up with the clock.
void machine_pace();
inline void machine_charge(uint64_t cycles)
{
    machine_cycles += cycles;
    if (machine_cycles >= machine_pace_at)
        machine_pace();
}

// Paced at mhz (0: not paced); a change takes effect from now.
void machine_set_speed(double mhz);
double machine_speed(); // 0 when not paced; while suspended, the speed kept
// Not paced for a while (a replay, a picture hurried on): a speed set
// meanwhile takes effect once the pace is kept again, from then on.
void machine_pace_suspend(bool suspended);
// After a real wait (a delay, a key): the clock's time starts again from
// now, so that the wait is not made up for by running fast.
void machine_pace_restart();
// Reads PC98_SPEED: "max", N MHz, or unset (the default speed once a
// window shows the run, see machine_pace_default). False when PC98_SPEED
// is set.
bool machine_speed_from_settings();
// The default speed begins: a window now shows the run.
void machine_pace_default();
