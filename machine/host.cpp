// The machine's host side: settings, Ctrl-Break, the console device, the
// keyboard, time, and the end of the run.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "machine/machine.h"
#include "machine/events.h"
#include "machine/shift_jis.h"
#include "machine/terminal_keys.h"

volatile std::sig_atomic_t machine_break_pending;
std::string* machine_console_capture;
bool machine_nowait;
static std::string capture_dir;
static unsigned capture_count;
static bool capture_failed; // said once: a full disk fails every capture after
static std::string trace_name;
static bool presenter_keys; // keys can come from a presenter too
static bool speed_named;    // PC98_SPEED chose the speed
static volatile std::sig_atomic_t break_signalled;

static struct termios saved_termios;
static volatile std::sig_atomic_t terminal_raw;

// Host messages wait for the end of the run: printed earlier, the
// console's clearing of the text screen would take them away unseen. A
// line said again is held once; a run that fails without end holds a few.
static std::vector<std::string> held_messages;
static unsigned messages_dropped;
static constexpr size_t MESSAGES_HELD = 32;

namespace {

// Bytes of the printable UTF-8 character text starts with; 0 for a control
// character (C0, DEL, C1) or a byte of no UTF-8 character.
size_t printable_length(std::string_view text)
{
    const size_t length = utf8_character_length(text);
    const uint8_t lead = static_cast<uint8_t>(text[0]);
    if (length == 1 && (lead < 0x20 || lead == 0x7F))
        return 0;
    if (length == 2 && lead == 0xC2 && static_cast<uint8_t>(text[1]) < 0xA0)
        return 0;
    return length;
}

std::string escaped_byte(unsigned char c)
{
    static const char letters[] = "abtnvfr"; // \a (7) to \r (13)
    if (c >= 7 && c <= 13)
        return std::string("\\") + letters[c - 7];
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", c);
    return octal;
}

} // namespace

std::string shown_name(const std::string& name)
{
    bool plain = true;
    for (size_t at = 0, length; plain && at < name.size(); at += length)
        plain = (length = printable_length(std::string_view(name).substr(at))) != 0;
    if (plain)
        return name;
    // As ls shows it: printable runs in single quotes, the rest as $'...'.
    std::string shown = "'";
    bool escaping = false;
    for (size_t at = 0; at < name.size();) {
        const size_t length = printable_length(std::string_view(name).substr(at));
        if (bool control = length == 0; control != escaping) {
            shown += control ? "'$'" : "''";
            escaping = control;
        }
        if (escaping) {
            shown += escaped_byte(uint8_t(name[at++]));
        } else {
            shown += name[at] == '\'' ? std::string("'\\''") : name.substr(at, length);
            at += length;
        }
    }
    return shown + "'";
}

std::string host_escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = printable_length(text.substr(at));
        if (length == 0)
            out += escaped_byte(static_cast<uint8_t>(text[at++]));
        else
            out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

void host_error(int err, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    host_verror(err, format, args);
    va_end(args);
}

void host_verror(int err, const char* format, va_list args)
{
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again); // a long path is said whole
    va_end(again);
    std::string line = "hinoki: " + host_escaped(text);
    if (err)
        line += std::string(": ") + std::strerror(err);
    line += '\n';
    for (const std::string& held : held_messages)
        if (held == line)
            return;
    if (held_messages.size() < MESSAGES_HELD)
        held_messages.push_back(line);
    else
        ++messages_dropped;
}

void host_messages_print()
{
    if (messages_dropped)
        held_messages.push_back("hinoki: " + std::to_string(messages_dropped) + " more messages like these\n");
    for (const std::string& line : held_messages)
        std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    held_messages.clear();
    messages_dropped = 0;
}

static void on_interrupt(int)
{
    machine_break_pending = 1;
    break_signalled = 1;
}

// The signals whose default ends the process, but SIGINT (the break) and
// SIGPIPE (ignored: a write fails instead). The faults are left to the
// address sanitizer where it watches.
#if defined(__SANITIZE_ADDRESS__)
#define FAULTS_WATCHED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAULTS_WATCHED 1
#endif
#endif
static const int ENDING_SIGNALS[] = {
    SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGTRAP, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
    SIGSYS, SIGPWR, SIGSTKFLT,
#ifndef FAULTS_WATCHED
    SIGSEGV, SIGBUS, SIGFPE, SIGILL,
#endif
};

// Killed from outside: the terminal is put back before the signal does
// what it does by default.
static void on_termination(int signal_number)
{
    if (terminal_raw)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
    events_run_killed(); // last: a presenter may have found the terminal in another mode
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void machine_set_capture_dir(const char* dir)
{
    capture_dir = dir ? dir : "";
    capture_count = 0;
    capture_failed = false;
    if (capture_dir.empty())
        return;
    std::error_code made;
    std::filesystem::create_directories(capture_dir, made); // a missing folder is made, parents too
    if (made) {
        host_error(made.value(), "capture folder %s", capture_dir.c_str());
        capture_dir.clear();
    } else if (access(capture_dir.c_str(), W_OK | X_OK) != 0) {
        host_error(errno, "capture folder %s cannot be written", capture_dir.c_str());
        capture_dir.clear();
    }
}

void machine_reset()
{
    machine_navigation_reset(); // first: the trace put aside while unseen comes back, to be dropped
    machine_run_ended = false;
    machine_power_on();
    machine_port31 = 0x00;
    machine_trace_file = nullptr;
    machine_nowait = true;
    machine_break_pending = 0;
    capture_dir.clear();
    capture_count = 0;
    capture_failed = false;
    trace_name.clear();
    held_messages.clear();
    messages_dropped = 0;
    machine_cycles = 0;
    machine_set_speed(0);
    events_reset();
    presenter_keys = events_gives_keys();
}

void machine_start()
{
    machine_reset();
    machine_nowait = false;
    if (const char* port31 = std::getenv("PC98_PORT31"); port31 && *port31) {
        char* end = nullptr;
        unsigned long value = std::strtoul(port31, &end, 16);
        if (*end != '\0' || value > 0xFF || !std::isxdigit(static_cast<unsigned char>(port31[0])))
            host_error(0, "PC98_PORT31=%s: not a hex byte such as 00 or 80; 00 is read", port31);
        else
            machine_port31 = uint8_t(value);
    }
    if (const char* trace = std::getenv("PC98_TRACE"); trace && *trace) {
        machine_trace_file = std::fopen(trace, "w");
        if (!machine_trace_file)
            host_error(errno, "trace file %s", trace);
        trace_name = trace;
    }
    if (const char* dir = std::getenv("PC98_CAPTURE"); dir && *dir)
        machine_set_capture_dir(dir);
    if (const char* nowait = std::getenv("PC98_NOWAIT"); nowait && *nowait) {
        machine_nowait = std::strcmp(nowait, "1") == 0;
        if (!machine_nowait && std::strcmp(nowait, "0") != 0)
            host_error(0, "PC98_NOWAIT=%s: not 1 or 0; delays take their time", nowait);
    }

    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr); // no SA_RESTART: waits end at once
    signal(SIGPIPE, SIG_IGN);

    // Whatever the run changes (a terminal on stdin made raw by a key wait,
    // one on stdout, a window) is put back when it is killed, or ends in an
    // abort (an exception nobody caught) or a fault; a signal ignored at
    // start (nohup) stays ignored.
    action.sa_handler = on_termination;
    for (int s : ENDING_SIGNALS) {
        struct sigaction before {};
        if (sigaction(s, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(s, &action, nullptr);
    }

    speed_named = machine_speed_from_settings();
    events_start();
    presenter_keys = events_gives_keys();
    if (machine_nowait)
        machine_set_speed(0); // no waits, no pacing
}

static void restore_terminal()
{
    if (terminal_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
        terminal_raw = false;
    }
}

void machine_picture_begins()
{
    if (!events_picture_begins())
        return;
    presenter_keys = events_gives_keys();
    if (!machine_nowait && !speed_named && presenter_keys)
        machine_pace_default(); // the run is watched in a window
    machine_pace_restart();     // opening the window took its time
}

// Puts the terminal back however the wait that made it raw is left (a key
// that goes back throws through it).
struct RawWhileWaiting {
    ~RawWhileWaiting() { restore_terminal(); }
};

// What the terminal sent and no wait has taken yet: a key sequence comes
// in one piece or a few.
static std::string terminal_bytes;

// Reads the keys the terminal sent (stdin readable): true at a key that
// ends the wait, or when the terminal has gone (gone set). A key through
// the pictures is passed on and acted on at once: it passes the wait
// (on), ends the run's program (back), or, going nowhere, is passed over.
static bool terminal_keys_end_wait(bool& gone)
{
    for (bool more = true;;) {
        if (more) {
            char bytes[64];
            ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                gone = true;
                return true;
            }
            terminal_bytes.append(bytes, size_t(got));
        }
        TerminalKey key = terminal_key(terminal_bytes.data(), terminal_bytes.size(), false);
        if (key.kind == TerminalKey::INCOMPLETE) {
            if (terminal_bytes.empty())
                return false;
            struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
            more = poll(&fd, 1, TERMINAL_KEY_WAIT_MS) > 0;
            if (more)
                continue;
            key = terminal_key(terminal_bytes.data(), terminal_bytes.size(), true);
        }
        terminal_bytes.erase(0, key.length);
        more = false;
        if (key.kind == TerminalKey::PLAIN)
            return true;
        if (machine_navigate(key.navigation)) {
            machine_moment();
            if (machine_run_mode != RUN_SHOWN)
                return true;
        }
    }
}

// The last screen stays in a presenter until a key in it or on the
// terminal, a break, or its close; a key that goes back leaves it through
// the navigator.
static void hold_until_key()
{
    RawWhileWaiting raw_while_waiting;
    bool from_terminal = isatty(STDIN_FILENO) && !events_reads_stdin();
    if (isatty(STDERR_FILENO))
        std::fputs(from_terminal ? "hinoki: the window keeps the last screen: press a key here or in it, or close it\n"
                                 : "hinoki: the window keeps the last screen: press a key in it, or close it\n",
                   stderr);
    if (from_terminal && tcgetattr(STDIN_FILENO, &saved_termios) == 0) {
        struct termios raw = saved_termios;
        raw.c_lflag &= tcflag_t(~(ICANON | ECHO)); // ISIG stays: Ctrl-C ends it too
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcflush(STDIN_FILENO, TCIFLUSH);
        terminal_bytes.clear();
        terminal_raw = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    // No key is dropped here: the presenter dropped what was typed before
    // it said that a key ends the hold, and a key typed since is that key.
    while (!machine_break_pending && events_holding()) {
        events_time_passes(WAIT_WITHOUT_END);
        bool typed = events_take_key();
        machine_moment();
        if (typed)
            break;
        struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
        if (poll(&fd, from_terminal ? 1 : 0, 20) > 0) {
            bool gone = false;
            if (terminal_keys_end_wait(gone) && !gone)
                break;
            from_terminal = !gone;
        }
    }
}

// A run whose picture no window showed says where its screens are.
static void note_where_the_screens_went()
{
    const char* why = events_unseen_reason();
    if (!why || !machine_scrolled)
        return;
    if (capture_count == 0)
        host_error(0, "no window could be opened (%s); PC98_CAPTURE=FOLDER keeps the screens as PNG files",
                   why);
    else if (capture_count == 1)
        host_error(0, "no window could be opened (%s); the screen is in %s/0001.png", why,
                   capture_dir.c_str());
    else
        host_error(0, "no window could be opened (%s); the screens are in %s, 0001.png to %04u.png",
                   why, capture_dir.c_str(), capture_count);
}

void machine_trace_failed(int err)
{
    if (!machine_trace_file)
        return;
    host_error(err, "trace file %s cannot be written; the trace ends there", trace_name.c_str());
    std::fclose(machine_trace_file);
    machine_trace_file = nullptr;
}

static void flush_trace()
{
    if (machine_trace_file && std::fflush(machine_trace_file) != 0)
        machine_trace_failed(errno);
}

void machine_capture()
{
    if (capture_dir.empty() || machine_run_mode == RUN_UNSEEN)
        return;
    ++capture_count;
    char name[16];
    std::snprintf(name, sizeof name, "/%04u.png", capture_count);
    std::string path = capture_dir + name; // never cut: a name too long is the system's to refuse
    int err = machine_write_png(path.c_str());
    if (err && !capture_failed) {
        capture_failed = true;
        host_error(err, "capture %s", path.c_str());
    }
    machine_trace("capture %04u", capture_count);
}


bool machine_run_ended;

void machine_run_ends(int)
{
    restore_terminal();
    if (machine_run_ended) // a reader gone while the presenters finish ends it here
        return;
    machine_run_ended = true;
    machine_capture();
    flush_trace();
    events_run_ends(!break_signalled); // a Ctrl-C in the terminal ends it all
    machine_moment(); // a key that went back from a presenter's own hold: before the host's lines
    note_where_the_screens_went();
    host_messages_print(); // the text screen is back: nothing clears them now
    if (events_holding())
        hold_until_key();
    events_hold_screen();
}

void machine_run_goes_on()
{
    if (!machine_run_ended)
        return;
    machine_run_ended = false;
    events_run_resumes();
}

void machine_exit(int status)
{
    machine_run_ends(status);
    _exit(status);
}

void machine_console_write(const char* bytes, size_t count)
{
    machine_charge(uint64_t(count) * cost::CONSOLE_CHAR);
    if (machine_console_capture && machine_run_mode == RUN_UNSEEN)
        return;
    if (machine_console_capture) {
        machine_console_capture->append(bytes, count);
        return;
    }
    events_console(bytes, count);
}

void machine_dos_service()
{
    events_time_passes(0);
    machine_moment();
}

// Nanoseconds: a clock cut to whole milliseconds would end a delay up to
// one early.
static long long now_ns()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

void machine_delay(uint16_t ms)
{
    if (ms == 0 || machine_run_mode == RUN_UNSEEN)
        return;
    machine_trace("delay %u", unsigned(ms));
    if (machine_nowait || machine_run_mode == RUN_HURRIED)
        return;
    machine_pace(); // the work before the wait takes its time first
    long long deadline = now_ns() + ms * 1000000LL;
    for (long long left; !machine_break_pending && (left = deadline - now_ns()) > 0;) {
        events_time_passes(left / 1000);
        machine_moment();
        if (machine_run_mode != RUN_SHOWN) // a key hurried the run on: the wait is passed
            break;
        long long slice = std::min(deadline - now_ns(), 10000000LL);
        if (slice <= 0)
            break;
        struct timespec t = {0, long(slice)};
        nanosleep(&t, nullptr);
    }
    machine_pace_restart();
}

// Waits until stdin has a byte, a window key comes, or a break is pending;
// true when stdin is readable.
static bool wait_for_input(bool use_stdin)
{
    for (;;) {
        if (machine_break_pending)
            return false;
        if (presenter_keys) {
            events_time_passes(WAIT_WITHOUT_END);
            bool typed = events_take_key();
            machine_moment();
            if (typed || machine_run_mode != RUN_SHOWN) // a key hurried on passes the wait too
                return false;
        } else if (!use_stdin) {
            return false;
        }
        struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
        int ready = poll(&fd, use_stdin ? 1 : 0, presenter_keys ? 10 : -1);
        if (ready > 0 && use_stdin)
            return true;
    }
}

// The picture has risen at its pace before the wait begins; after it the
// clock's time starts from the key.
static void wait_key();

void machine_wait_key()
{
    if (machine_run_mode == RUN_UNSEEN)
        return;
    if (machine_run_mode == RUN_HURRIED) {
        machine_trace("key");
        return;
    }
    machine_pace();
    wait_key();
    machine_pace_restart();
}

static void wait_key()
{
    RawWhileWaiting raw_while_waiting;
    machine_trace("key");
    flush_trace(); // a watcher sees the wait begin
    events_take_key(); // type-ahead in a presenter is dropped too
    static bool stdin_ended;
    if (events_reads_stdin()) // the keys typed there are a presenter's
        return (void)wait_for_input(false);
    if (isatty(STDIN_FILENO)) {
        tcflush(STDIN_FILENO, TCIFLUSH);
        terminal_bytes.clear();
        if (tcgetattr(STDIN_FILENO, &saved_termios) == 0) {
            struct termios raw = saved_termios;
            raw.c_lflag &= tcflag_t(~(ICANON | ECHO)); // ISIG stays: Ctrl-C is still a break
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            terminal_raw = 1; // before the change: a signal in between still puts it back
            terminal_raw = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
        }
        // The keys are read to take them off the terminal; what key it was
        // counts only for the host's keys.
        for (bool gone = false; !gone && wait_for_input(true);)
            if (terminal_keys_end_wait(gone))
                break;
        return;
    }
    // Not a terminal: each key is one byte of stdin; at its end, keys come
    // only from the window, or not at all.
    while (!stdin_ended) {
        if (!wait_for_input(true))
            return;
        char key;
        ssize_t got = read(STDIN_FILENO, &key, 1);
        if (got == 1)
            return;
        if (got < 0 && errno == EINTR)
            continue;
        stdin_ended = true;
    }
    wait_for_input(false);
}
