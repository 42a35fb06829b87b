// The terminal display's state: one record, shared by the presenter
// (terminal_presenter.cpp) and the thread that draws its frames
// (terminal_drawer.cpp). Within the terminal module only.
#pragma once

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "presenters/terminal_graphics.h"

// What the machine's thread hands the drawing thread, under mutex.
struct TerminalDrawer {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake, done;
    bool waiting = false; // a frame is handed and not taken yet
    bool urgent = false;  // drawn without waiting for the link's share
    bool busy = false, stop = false;
    std::vector<uint32_t> frame, drawing; // 400 x 640: handed, being drawn
    bool resize = false;                  // screen is the terminal's new size
    bool leave_line = false;              // the closing line goes with the frame
    TerminalScreen screen;
};

struct TerminalDisplay {
    TerminalPainter* painter = nullptr; // nullptr: the display is not open
    // The terminal's output as a description of our own that never waits
    // (standard output's is shared with the shell, which must not find it
    // non-blocking); standard output itself where the terminal cannot be
    // opened again.
    int out = STDOUT_FILENO;
    TerminalAnswers answers;
    TerminalGraphics graphics = GRAPHICS_NONE;
    struct termios found_termios {};
    bool found_termios_saved = false;
    struct sigaction found_winch {};
    volatile std::sig_atomic_t resized = 0;

    // The frame last handed, and what it was composed from.
    uint32_t frame[400][640];
    uint32_t frame_port_writes = 0;
    int frame_blink = -1;
    bool text_changed = false;
    long long last_frame_us = 0;
    bool holding = false; // the run has ended; the leave line goes with every frame

    // The keys typed: read here, not by the machine, so that a key's
    // sequence (an arrow's) is read whole.
    std::string typed;          // bytes of a key not complete yet
    long long typed_at_us = 0;  // when they came
    bool key_typed = false;     // a key for the machine since it last asked

    TerminalDrawer drawer;
    // A kill comes while a frame is written: the drawer writes in pieces and
    // stops once killed is set; the handler waits for the piece under way.
    std::atomic<bool> killed{false}, writing{false};
    std::atomic<bool> gone{false}; // the terminal has stopped taking bytes
    char leave_bytes[64];          // what the handler writes on its way out
    volatile std::sig_atomic_t leave_length = 0;
};
extern TerminalDisplay terminal_display;

// ---- the drawing thread (terminal_drawer.cpp) ----
void terminal_drawer_start();
// Hands a frame over, replacing one still waiting. screen: the terminal's
// new size, or nullptr.
void terminal_drawer_hand(const uint32_t frame[400][640], const TerminalScreen* screen, bool leave_line, bool urgent);
// Ends the thread once the frame waiting is drawn, within LAST_BYTES_MS:
// what is not written by then is not written.
void terminal_drawer_stop();

// The time the terminal's last bytes get at the end before they are
// dropped: a terminal that has stopped reading does not hold the end up.
inline constexpr int LAST_BYTES_MS = 500;

// ---- the terminal's output (terminal_drawer.cpp) ----
// Writes to the terminal, waiting for room in slices, until all is
// written, the terminal has gone, deadline_us (steady clock; 0: none) has
// passed, or, with heed_kill, killed is set; the bytes written.
// Async-signal-safe.
size_t terminal_output(const char* bytes, size_t count, long long deadline_us, bool heed_kill);
// The bytes that leave the terminal as found, within LAST_BYTES_MS: what
// the terminal has not taken by then is dropped (its output resumed if it
// was stopped), and the bytes are written once more. Async-signal-safe.
void terminal_output_last(const char* bytes, size_t count);
long long terminal_now_us(); // the steady clock; async-signal-safe
