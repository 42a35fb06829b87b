// The emulated PC-98 that the viewer runs on.
//
// Models: four graphics planes of 32 KiB; the graphics display controller's
// SCROLL parameters (two display areas); the 16-entry analog palette; ports
// 31h, 6Ah, A6h; INT 18h functions 40h and 42h; the console device; the
// keyboard; Ctrl-Break; time. Not modelled: drawing commands, the cursor,
// timing of the controller, text VRAM as memory, any other BIOS call.
//
// Host settings come from the environment, read once by machine_start():
//   PC98_DISPLAY  window | terminal | none
//                                    where the screen is shown (the list is in
//                                    presenters/presenters.cpp; default: a
//                                    window where a display can be opened,
//                                    else a terminal that answers)
//   PC98_TRACE    FILE               one line per hardware event
//   PC98_CAPTURE  DIR                DIR/0001.png ... at each pause and at the end
//   PC98_NOWAIT   1                  delays are traced but take no time
//   PC98_PORT31   hex byte           what a read of port 31h returns
//   PC98_PIXELS   square | 4:3       aspect of the window (default 4:3)
//   PC98_FONT     FILE               unifont .hex glyphs of the text screen
//   PC98_SPEED    max | MHz          the clock's speed (default: 10 MHz while a
//                                    window shows the run; see machine/clock.h)
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "machine/clock.h"
#include "machine/navigation.h"

// A far byte position: segment and 16-bit offset, as the viewer addresses
// video memory.
struct FarPtr {
    uint16_t segment;
    uint16_t offset;
};

inline constexpr uint32_t PLANE_BYTES = 0x8000;

// Planes in colour-bit order: A800h, B000h, B800h, E000h.
extern uint8_t machine_planes[4][PLANE_BYTES];
// Plane reached by each 32 KiB window of the 1 MiB (+64 KiB) address space,
// indexed by linear address >> 15; -1 where no plane is.
extern const int8_t machine_plane_of_window[34];

// Video memory through far positions. Addresses outside the four planes
// read as FFh and swallow writes: nothing outside the planes is touched.
inline uint8_t far_read(FarPtr p)
{
    machine_cycles += cost::PLANE_READ;
    uint32_t linear = (uint32_t(p.segment) << 4) + p.offset;
    int plane = machine_plane_of_window[linear >> 15];
    return plane < 0 ? uint8_t(0xFF) : machine_planes[plane][linear & 0x7FFF];
}

inline void far_write(FarPtr p, uint8_t value)
{
    machine_cycles += cost::PLANE_WRITE;
    uint32_t linear = (uint32_t(p.segment) << 4) + p.offset;
    int plane = machine_plane_of_window[linear >> 15];
    if (plane >= 0)
        machine_planes[plane][linear & 0x7FFF] = value;
}

// Video memory for a run of count bytes from p on, when all of them lie in
// one plane and the offset does not wrap: a loop that proves its run once
// need not look up the window per byte. nullptr otherwise. far_locate
// only proves, at no cost; far_span hands the bytes out to be written and
// far_read_span to be read, charged as count far_write or far_read calls
// would be, so a batched loop costs the machine what the byte-wise one does.
inline uint8_t* far_locate(FarPtr p, uint32_t count)
{
    uint32_t linear = (uint32_t(p.segment) << 4) + p.offset;
    int plane = machine_plane_of_window[linear >> 15];
    uint32_t in_window = linear & (PLANE_BYTES - 1);
    if (plane < 0 || count > PLANE_BYTES - in_window || count > 0x10000u - p.offset)
        return nullptr;
    return &machine_planes[plane][in_window];
}

// What count plane bytes written or read through a located span cost.
inline void far_charge_writes(uint32_t count) { machine_cycles += uint64_t(count) * cost::PLANE_WRITE; }
inline void far_charge_reads(uint32_t count) { machine_cycles += uint64_t(count) * cost::PLANE_READ; }

inline uint8_t* far_span(FarPtr p, uint32_t count)
{
    uint8_t* span = far_locate(p, count);
    if (span)
        far_charge_writes(count);
    return span;
}

inline const uint8_t* far_read_span(FarPtr p, uint32_t count)
{
    const uint8_t* span = far_locate(p, count);
    if (span)
        far_charge_reads(count);
    return span;
}

// I/O ports and the CRT BIOS. Every port access goes through these, so the
// trace line is written in one place.
void port_out(uint16_t port, uint8_t value);
// A display controller command and its parameters (ports A2h, then A0h),
// as port_out writes them one after the other; the scroll step's nine
// writes cost less so where nothing is traced.
inline void gdc_out(uint8_t command, const uint8_t* parameters, unsigned count);
void gdc_out_one_by_one(uint8_t command, const uint8_t* parameters, unsigned count);
uint8_t port_in(uint16_t port);
void bios_int18(uint8_t ah, uint8_t ch);

// ---- machine state that the presentation reads ----

struct PaletteLevels {
    uint8_t green, red, blue; // 0..15
};
extern PaletteLevels machine_palette[16];

// One display area as the last SCROLL parameters set it.
struct DisplayArea {
    uint32_t start; // word address
    uint16_t lines;
};
DisplayArea machine_display_area(int index); // 0 or 1

extern bool machine_graphics_on;    // INT 18h AH=40h seen
extern uint32_t machine_port_writes; // counts every port write: a presenter redraws when it moved
extern uint8_t machine_port31;      // value a read of port 31h returns
extern bool machine_scrolled;       // a SCROLL command came: a picture was shown

// The colour numbers that the screen shows now, row by row.
void machine_render(uint8_t pixels[400][640]);

// ---- host side ----

// Reads the settings, installs signal handling, opens trace and presenters.
void machine_start();
// The first picture rises (the first SCROLL): the display opens now.
void machine_picture_begins();
// The run has ended: final capture, trace flushed, the presenters told,
// the host's lines printed, the last screen held until a key. A key that
// goes back from the hold reaches the navigator (below) from here.
void machine_run_ends(int status);
extern bool machine_run_ended; // and has not gone on since
// The host goes on with the program (a replay, another run): a run that
// had ended is shown again first.
void machine_run_goes_on();
// Ends the run however it ends (machine_run_ends, unless it ran); then the
// process exits with the status.
[[noreturn]] void machine_exit(int status);
// Power-on state for tests: planes zero, default palette, one display
// area, no trace, no capture, console captured into a string if given.
void machine_reset();
void machine_power_on(); // planes, palette and display areas only
// Switched off and on again for another run of the program in this
// process: power-on state and the clock at 0, the text screen as at
// power-on; the host's settings, trace, captures and presenters stay.
void machine_restart();

// ---- the host's keys through the pictures ----
// Keys no PC-98 had: a presenter asks, and the machine acts at its next
// moment (every few lines of a rise, in a wait, at a DOS call) through the
// navigator its host set, which may end the program's run by throwing.
// While the run is replayed unseen they wait until it is shown again.
// True when it waits to be acted on; false when it goes nowhere from
// where the run stands (back from the first picture, on in the hold), as
// the navigator says.
bool machine_navigate(Navigation asked);
// A host path (UTF-8) dropped on a presenter; NAVIGATE_DROPPED follows the
// last of them.
void machine_drop_path(const char* path);
// What was dropped, taken: for the navigator.
std::vector<std::string> machine_take_dropped_paths();
// The host's navigator: with go false it only says whether the key goes
// anywhere from where the run stands; with go true it acts.
void machine_set_navigator(bool (*navigator)(Navigation asked, bool go));
void machine_navigation_reset(); // machine_reset's: no navigator, no key waiting, the run shown
// A moment of the machine: the keys asked since the last are acted on.
extern int machine_navigations_waiting;
void machine_act_on_navigation();
inline void machine_moment()
{
    if (machine_navigations_waiting)
        machine_act_on_navigation();
}

// How the run goes on, as the host sets it.
enum RunMode {
    RUN_SHOWN,   // as it is watched: waits wait, the pace is kept
    RUN_HURRIED, // on to the next picture: waits pass at once, no pace; all recorded as ever
    RUN_UNSEEN,  // replayed: waits pass at once, no pace, and nothing is written anywhere
                 // (no console bytes, trace lines, captures or frames)
};
extern RunMode machine_run_mode;
void machine_set_run_mode(RunMode mode);

// Trace: one line per event, "%s\n"-terminated by the caller's text.
extern FILE* machine_trace_file;
void machine_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The trace could not be written (err): said once, and the trace ends; the
// run goes on.
void machine_trace_failed(int err);

// The display controller's parameter RAM (machine.cpp) and where its
// next parameter goes (-1: nowhere), for gdc_out below.
extern uint8_t gdc_pram[16];
extern int gdc_pram_index;

inline void gdc_out(uint8_t command, const uint8_t* parameters, unsigned count)
{
    // Without a trace line, a pace due or a presenter's turn among the
    // writes, with the display open (the first SCROLL opens it) and the
    // parameters all going into the parameter RAM, the writes only charge,
    // count and fill it: inline, the scroll step's eight are one move.
    const int to = (command & 0xF0) == 0x70 ? command & 0x0F : -1;
    const bool calls_out = machine_trace_file || !machine_scrolled ||
                           machine_cycles + uint64_t(1 + count) * cost::PORT >= machine_pace_at ||
                           machine_port_writes % 256 + 1 + count >= 256 || to < 0 || count > unsigned(16 - to);
    if (calls_out)
        return gdc_out_one_by_one(command, parameters, count);
    machine_cycles += uint64_t(1 + count) * cost::PORT;
    machine_port_writes += 1 + count;
    if (count != 0)
        std::memcpy(gdc_pram + to, parameters, count);
    gdc_pram_index = to + int(count);
}

// Captures: writes the next numbered PNG when a capture folder is set.
void machine_capture();
void machine_set_capture_dir(const char* dir); // nullptr: no captures
// Writes the current screen as an indexed PNG, through a temporary name
// in the same folder, so that no partial file is ever left at path; 0, or
// the errno of the failure.
int machine_write_png(const char* path);

// Console device: the viewer's bytes go to the presenters (unchanged on a
// standard output that is no terminal, translated on a terminal).
void machine_console_write(const char* bytes, size_t count);
// When set, console bytes are appended here instead of going to stdout.
extern std::string* machine_console_capture;

// Ctrl-Break: set by SIGINT (or a presenter), noticed by the DOS services.
extern volatile std::sig_atomic_t machine_break_pending;

// A break is acted on: traced, and a run replayed unseen is shown again,
// so that what the break does is seen.
void machine_break_taken();

// Empties the type-ahead and waits for one key; returns early when a break
// is pending.
void machine_wait_key();
// Waits ms milliseconds (none with PC98_NOWAIT); returns early on a break.
void machine_delay(uint16_t ms);
// A DOS service was entered: the machine's moment in which the presenters
// get their turn, for a walk that finds nothing calls nothing else.
void machine_dos_service();
extern bool machine_nowait;

// Host failures only (trace file, capture folder, window, settings): one
// line "hinoki: ...: strerror" each, held until machine_exit has given the
// text screen back and printed on stderr then; never the viewer's own
// messages. A line said again is kept once.
// Control characters in the line (of a file name, say) are shown escaped.
void host_error(int err, const char* format, ...) __attribute__((format(printf, 2, 3)));
void host_verror(int err, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
// A name as stderr shows it: as it is, unless it holds control characters
// (C0, DEL, C1) or bytes of no UTF-8 character, which ls on a terminal
// shows as 'a'$'\033''b'; so no name acts on the terminal it is shown on.
std::string shown_name(const std::string& name);
// The rest of a host line: its control characters and bytes of no UTF-8
// character as \n, \t ... or \ooo, everything else (backslashes of DOS
// paths included) as it is.
std::string host_escaped(std::string_view text);
// Prints the held lines on stderr and forgets them.
void host_messages_print();
