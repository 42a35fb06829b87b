// The presenter of the screen drawn on the terminal. The picture lives on
// the alternate screen, so what the terminal showed before comes back at
// the end; the terminal stays in raw mode meanwhile (no echo over the
// picture; Ctrl-C still a signal, a break). Frames go to the drawing
// thread (terminal_drawer.cpp).
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "machine/terminal_keys.h"
#include "presenters/module_side.h"
#include "presenters/terminal_display.h"

TerminalDisplay terminal_display;

static long long now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

static void on_resize(int) { terminal_display.resized = 1; }

static TerminalScreen screen_now()
{
    TerminalScreen screen;
    screen.graphics = terminal_display.graphics;
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        screen.columns = size.ws_col;
        screen.rows = size.ws_row;
        if (size.ws_xpixel >= size.ws_col && size.ws_ypixel >= size.ws_row) {
            screen.cell_width = size.ws_xpixel / size.ws_col;
            screen.cell_height = size.ws_ypixel / size.ws_row;
        }
    }
    if (screen.cell_width == 0) { // the terminal's answer, which does not change with the size
        screen.cell_width = terminal_display.answers.cell_width;
        screen.cell_height = terminal_display.answers.cell_height;
    }
    return screen;
}

// urgent: drawn without waiting for the link's share.
static void hand_frame(long long now, bool resize, bool urgent)
{
    TerminalDisplay& t = terminal_display;
    t.frame_port_writes = module_host->port_writes();
    t.frame_blink = module_host->blink_on(now) ? 1 : 0;
    t.text_changed = false;
    module_host->compose(t.frame_blink, t.frame);
    t.last_frame_us = now;
    TerminalScreen screen;
    if (resize)
        screen = screen_now();
    terminal_drawer_hand(t.frame, resize ? &screen : nullptr, t.holding, urgent);
}

// What the terminal sent so far, key by key: the host's keys go to the
// machine, any other is a key typed. In the hold (holding), the first key
// that ends it: true for a plain key, and for a host's key that goes
// somewhere (the machine then goes on with the run).
static bool read_keys(bool holding)
{
    TerminalDisplay& t = terminal_display;
    for (;;) {
        struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
        char bytes[64];
        ssize_t got = poll(&fd, 1, 0) > 0 ? read(STDIN_FILENO, bytes, sizeof bytes) : 0;
        if (got > 0) {
            if (t.typed.empty())
                t.typed_at_us = now_us();
            t.typed.append(bytes, size_t(got));
        }
        bool ended = false;
        while (!t.typed.empty() && !ended) {
            bool waited = now_us() >= t.typed_at_us + TERMINAL_KEY_WAIT_MS * 1000;
            TerminalKey key = terminal_key(t.typed.data(), t.typed.size(), waited);
            if (key.kind == TerminalKey::INCOMPLETE)
                break;
            t.typed.erase(0, key.length);
            t.typed_at_us = now_us();
            if (key.kind == TerminalKey::PLAIN) {
                t.key_typed = true;
                ended = holding;
            } else if (module_host->navigate(key.navigation)) {
                ended = holding;
            }
        }
        if (ended)
            return true;
        if (got <= 0)
            return false;
    }
}

static void terminal_pump()
{
    TerminalDisplay& t = terminal_display;
    if (!t.painter)
        return;
    if (!t.holding) // the hold reads its own
        read_keys(false);
    bool resize = t.resized;
    t.resized = 0;
    long long now = now_us();
    bool changed = resize || t.text_changed || module_host->port_writes() != t.frame_port_writes ||
                   (module_host->blink_on(now) ? 1 : 0) != t.frame_blink;
    // At most 20 frames a second (and the drawer's bytes a second).
    if (resize || (changed && now >= t.last_frame_us + 50000))
        hand_frame(now, resize, resize);
}

static std::string leave_sequence()
{
    // ST first: a killed run may have stopped inside an image's string.
    return "\033\\" + terminal_painter_cleanup(terminal_display.painter) + "\033[m\033[?25h\033[?1049l";
}

static void leave_terminal()
{
    TerminalDisplay& t = terminal_display;
    if (!t.painter)
        return;
    terminal_drawer_stop();
    t.leave_length = 0;
    if (!t.gone) {
        std::string bytes = leave_sequence();
        terminal_write_all(STDOUT_FILENO, bytes.data(), bytes.size());
    }
    if (t.found_termios_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &t.found_termios);
    t.found_termios_saved = false;
    sigaction(SIGWINCH, &t.found_winch, nullptr);
    terminal_painter_free(t.painter);
    t.painter = nullptr;
}

// The last screen stays until a key is typed (or Ctrl-C); true when the
// key goes back through the pictures, and the run goes on here.
static bool hold_last_screen()
{
    TerminalDisplay& t = terminal_display;
    tcflush(STDIN_FILENO, TCIFLUSH); // keys typed before the line shows do not count
    t.typed.clear();
    t.holding = true;
    hand_frame(now_us(), false, true);
    while (!module_host->break_pending() && !t.gone) {
        terminal_pump();
        struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
        if (poll(&fd, 1, 20) > 0 || !t.typed.empty()) {
            t.key_typed = false;
            if (read_keys(true))
                return !t.key_typed;
        }
    }
    return false;
}

static void terminal_console(const char*, size_t)
{
    terminal_display.text_changed = true;
    terminal_pump();
}

// The keys typed on the terminal are read here; a key wait gives turns.
static int terminal_gives_keys() { return terminal_display.painter != nullptr; }

static int terminal_take_key()
{
    TerminalDisplay& t = terminal_display;
    if (t.painter)
        read_keys(false);
    bool typed = t.key_typed;
    t.key_typed = false;
    return typed;
}

// A key went back from the hold: the picture again, without the leave
// line, the terminal cleared and drawn whole.
static void terminal_run_resumes()
{
    terminal_display.holding = false;
    terminal_display.resized = 1;
}

// The hold comes here, before the host's lines: they go to this same
// terminal, and must land on its own screen, which leaving brings back.
static void terminal_run_ends(int hold)
{
    if (!terminal_display.painter)
        return;
    if (hold && !module_host->break_pending()) {
        if (hold_last_screen())
            return; // the run goes on, still on this terminal
    } else {
        hand_frame(now_us(), false, true);
        terminal_drawer_wait();
    }
    leave_terminal();
}

static void terminal_run_killed()
{
    TerminalDisplay& t = terminal_display;
    t.killed = true;
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do // the piece being written, for a second at most (a terminal held with Ctrl-S)
        clock_gettime(CLOCK_MONOTONIC, &now);
    while (t.writing && now.tv_sec - start.tv_sec < 2);
    if (t.leave_length > 0 && write(STDOUT_FILENO, t.leave_bytes, size_t(t.leave_length)) < 0) {
    }
    if (t.found_termios_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &t.found_termios);
}

// Timeouts in milliseconds: a terminal asked for by name may be far away
// or busy; one tried unasked must not hold up a terminal that never answers.
static const int ASKED_TIMEOUT_MS = 3000, UNASKED_TIMEOUT_MS = 800;

// Raw while the picture shows, SIGWINCH to follow the size.
static void take_terminal()
{
    TerminalDisplay& t = terminal_display;
    if (tcgetattr(STDIN_FILENO, &t.found_termios) == 0) {
        struct termios raw = t.found_termios;
        raw.c_lflag &= tcflag_t(~(ICANON | ECHO)); // ISIG stays: Ctrl-C is still a break
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        t.found_termios_saved = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, &t.found_winch);
}

const HinokiDisplay* module_display_open(const HinokiDisplaySettings& settings)
{
    static const HinokiDisplay display = {
        .console_written = terminal_console,
        .screen_changed = terminal_pump,
        .time_passes = [](long long) { terminal_pump(); },
        .gives_keys = terminal_gives_keys,
        .take_key = terminal_take_key,
        .take_break = nullptr,
        .run_ends = terminal_run_ends,
        .holding = nullptr,
        .hold_screen = nullptr,
        .run_killed = terminal_run_killed,
        .picture_named = nullptr,
        .run_resumes = terminal_run_resumes,
        .reads_stdin = terminal_gives_keys,
    };
    TerminalDisplay& t = terminal_display;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        if (settings.required)
            module_error(0, "terminal: standard input and output are not both a terminal; the text is shown");
        return nullptr;
    }
    t.answers = terminal_ask(STDIN_FILENO, STDOUT_FILENO, settings.required ? ASKED_TIMEOUT_MS : UNASKED_TIMEOUT_MS);
    t.graphics = terminal_graphics_for(t.answers);
    if (t.graphics == GRAPHICS_NONE) {
        if (settings.required)
            module_error(0, "terminal: no answer to the graphics query; the text is shown");
        return nullptr;
    }
    take_terminal();
    module_host->load_font(settings.font);
    t.painter = terminal_painter_new(screen_now());
    std::string leave = leave_sequence();
    std::memcpy(t.leave_bytes, leave.data(), std::min(leave.size(), sizeof t.leave_bytes));
    t.leave_length = std::sig_atomic_t(std::min(leave.size(), sizeof t.leave_bytes));
    terminal_write_all(STDOUT_FILENO, "\033[?1049h\033[?25l", 14);
    terminal_drawer_start();
    t.text_changed = true;
    hand_frame(now_us(), false, true);
    return &display;
}
