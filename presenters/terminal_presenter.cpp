// The presenter of the screen drawn on the terminal. The picture lives on
// the alternate screen, so what the terminal showed before comes back at
// the end; the terminal stays in raw mode meanwhile (no echo over the
// picture; Ctrl-C still a signal, a break). Frames go to the drawing
// thread (terminal_drawer.cpp).
#include <fcntl.h>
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

static long long now_us() { return terminal_now_us(); }

static void on_resize(int) { terminal_display.resized = 1; }

static TerminalScreen screen_now()
{
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        size = {};
    return terminal_screen_of(terminal_display.graphics, size.ws_col, size.ws_row, size.ws_xpixel, size.ws_ypixel,
                              terminal_display.answers);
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

static void give_terminal_back()
{
    TerminalDisplay& t = terminal_display;
    if (t.found_termios_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &t.found_termios);
    t.found_termios_saved = false;
}

static void leave_terminal()
{
    TerminalDisplay& t = terminal_display;
    if (!t.painter)
        return;
    terminal_drawer_stop();
    t.leave_length = 0;
    std::string bytes = leave_sequence();
    terminal_output_last(bytes.data(), bytes.size());
    give_terminal_back();
    sigaction(SIGWINCH, &t.found_winch, nullptr);
    terminal_painter_free(t.painter);
    t.painter = nullptr;
    if (t.out != STDOUT_FILENO)
        close(t.out);
    t.out = STDOUT_FILENO;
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
// Without a hold (a break) nothing more is drawn: leaving takes it away.
static void terminal_run_ends(int hold)
{
    if (!terminal_display.painter)
        return;
    if (hold && !module_host->break_pending() && hold_last_screen())
        return; // the run goes on, still on this terminal
    leave_terminal();
}

// From the open on (the queries too): whatever the run has changed on the
// terminal goes back.
static void terminal_run_killed()
{
    TerminalDisplay& t = terminal_display;
    t.killed = true;
    long long start = terminal_now_us();
    while (t.writing && terminal_now_us() - start < 100000) { // the drawer's write under way, which never waits
    }
    if (t.leave_length > 0)
        terminal_output_last(t.leave_bytes, size_t(t.leave_length));
    if (t.found_termios_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &t.found_termios);
}

// Timeouts in milliseconds: a terminal asked for by name may be far away
// or busy; one tried unasked must not hold up a terminal that never answers.
static const int ASKED_TIMEOUT_MS = 3000, UNASKED_TIMEOUT_MS = 800;

// Raw while the picture shows, SIGWINCH to follow the size; the output
// through a description of its own that never waits.
static void take_terminal()
{
    TerminalDisplay& t = terminal_display;
    if (t.found_termios_saved) {
        struct termios raw = t.found_termios;
        raw.c_lflag &= tcflag_t(~(ICANON | ECHO)); // ISIG stays: Ctrl-C is still a break
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, &t.found_winch);
    int out = open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (out < 0)
        if (const char* name = ttyname(STDOUT_FILENO))
            out = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    t.out = out >= 0 ? out : STDOUT_FILENO;
}

static int terminal_open(const HinokiHost* host, const HinokiDisplaySettings* settings)
{
    module_host = host;
    TerminalDisplay& t = terminal_display;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        if (settings->required)
            module_error(0, "terminal: standard input and output are not both a terminal; the text is shown");
        return 0;
    }
    // Saved before the queries: a kill while they wait puts it back.
    t.found_termios_saved = tcgetattr(STDIN_FILENO, &t.found_termios) == 0;
    t.answers = terminal_ask(STDIN_FILENO, STDOUT_FILENO, settings->required ? ASKED_TIMEOUT_MS : UNASKED_TIMEOUT_MS);
    t.graphics = terminal_graphics_for(t.answers);
    if (t.graphics == GRAPHICS_NONE) {
        t.found_termios_saved = false;
        if (settings->required)
            module_error(0, "terminal: no answer to the graphics query; the text is shown");
        return 0;
    }
    take_terminal();
    module_host->load_font(settings->font);
    t.painter = terminal_painter_new(screen_now());
    std::string leave = leave_sequence();
    std::memcpy(t.leave_bytes, leave.data(), std::min(leave.size(), sizeof t.leave_bytes));
    t.leave_length = std::sig_atomic_t(std::min(leave.size(), sizeof t.leave_bytes));
    terminal_output("\033[?1049h\033[?25l", 14, 0, false);
    terminal_drawer_start();
    t.text_changed = true;
    hand_frame(now_us(), false, true);
    return 1;
}

MODULE_EXPORT const HinokiDisplay hinoki_display = {
    .open = terminal_open,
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
