// A program on a pseudo-terminal that the test plays: it writes what a
// user types or a terminal answers, reads what the program shows, and
// looks at the terminal's mode before and after.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Both ends of a new pseudo-terminal, closed with it. rows and columns 0
// leave its size unset, as forkpty does without one.
struct PtyPair {
    int master = -1, slave = -1;
    explicit PtyPair(unsigned short rows = 0, unsigned short columns = 0, unsigned short x_pixels = 0,
                     unsigned short y_pixels = 0);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    void close_master(); // the terminal goes: writes to the slave fail with EIO
    void close_slave();
};

// What is read from a terminal end in up to ms milliseconds: it stops once
// nothing more comes right after something came.
std::string pty_read_some(int fd, int ms);

// Whether two terminal modes are the same for a user: input, output and
// line handling, and how reads wait.
bool same_terminal_mode(const termios& a, const termios& b);

struct PtyProgramOptions {
    std::string binary = HINOKI_BINARY;
    std::vector<std::string> args; // after the program name
    std::filesystem::path cwd;     // empty: the test's own
    std::vector<std::pair<std::string, std::string>> env; // set, after `unset`
    std::vector<std::string> unset;                        // taken from the test's environment
    unsigned short rows = 0, columns = 0, x_pixels = 0, y_pixels = 0; // the terminal's size
    std::filesystem::path stdout_path; // when set: standard output is this file, not the terminal
    int ignored_signal = 0;            // ignored when the program starts, as nohup does
};

// hinoki's options on a terminal: no window, no pacing.
PtyProgramOptions hinoki_on_pty(std::vector<std::string> args, const std::filesystem::path& cwd,
                                std::vector<std::pair<std::string, std::string>> env = {});

// The program started on a terminal of its own (its controlling terminal,
// standard input, output and error). A program still running when this
// goes is killed.
struct PtyProgram {
    PtyPair pty;
    pid_t pid = -1;
    std::string out;        // every byte the terminal was given so far
    bool ended = false;     // the program has ended (and was waited for)
    int status = -1;        // its exit status, or -1
    int signal = 0;         // the signal that ended it, or 0
    bool timed_out = false; // finish() gave up and killed it
    bool gone = false;      // the terminal has no holder left: nothing more can come
    termios initial{};      // the terminal's mode before the program started

    explicit PtyProgram(const PtyProgramOptions& options);
    ~PtyProgram();
    PtyProgram(const PtyProgram&) = delete;
    PtyProgram& operator=(const PtyProgram&) = delete;

    int master() const { return pty.master; }
    // Types or answers bytes; false when they could not all be written.
    bool write(std::string_view bytes);
    // Reads into `out` until done() holds (asked after every read, at least
    // every 10 ms) or ms milliseconds have passed; whether done() held.
    bool read_until(int ms, const std::function<bool()>& done);
    void read_for(int ms) { read_until(ms, [] { return false; }); }
    // Reads until the program has ended, and then what it left on the
    // terminal; each() is called after every read. Past ms milliseconds
    // the program is killed and timed_out set. Whether it ended in time.
    bool finish(int ms, const std::function<void()>& each = {});
    // Whether the program has ended by now (collecting its status).
    bool has_ended();
    // The terminal's mode now (as the program set it or left it); false
    // when it cannot be read.
    bool mode(termios& now) const;
};
