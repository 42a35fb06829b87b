// The screen on a terminal that the test plays itself, through a
// pseudo-terminal: what hinoki asks, what it makes of the answers, and
// the terminal left as it was found however the run ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "converters/mag_encoder.h"
#include "machine/clock.h"
#include "presenters/terminal_graphics.h"
#include "tests/support/pty.h"
#include "tests/support/support.h"
#include "tools/test_picture.h"

namespace {

// Generous: an answer ends the wait at once, so only a silent terminal
// waits this long.
const int ANSWER_TIMEOUT_MS = 10000;

// A reply to the device attributes query \033[c. The 4 among its parameters announces sixel, which
// is why the runs below that send it expect sixel images.
const char VT340[] = "\033[?63;1;2;4;6;9;15;22c";

// One terminal's behaviour and what terminal_ask and terminal_graphics_for should make of it.
struct AskCase {
    const char* name;
    std::string answer; // what the terminal sends once it has the queries; "" says nothing
    TerminalGraphics graphics;
    // Both 0 when the answer does not tell the cell size.
    int cell_width, cell_height;
};

TEST(TerminalAsk, TheTerminalIsAskedAndLeftInItsMode)
{
    const AskCase cases[] = {
        {"a VT340 with sixel", VT340, GRAPHICS_SIXEL, 0, 0},
        {"kitty, with its cell size", "\033_Gi=31;OK\033\\\033[6;17;8t\033[?62;22c", GRAPHICS_KITTY, 8, 17},
        {"a terminal without pictures", "\033[?1;2c", GRAPHICS_SYMBOLS, 0, 0},
        {"an answer that comes in pieces", "\033[?6", GRAPHICS_SYMBOLS, 0, 0}, // "2;4c" follows later
        {"a terminal that says nothing", "", GRAPHICS_NONE, 0, 0},
    };
    for (const AskCase& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty(40, 100, 600, 520);
        termios before;
        ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
        std::string asked;
        bool pieces = std::string(c.name).find("pieces") != std::string::npos;
        std::thread terminal([&] {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (asked.find("\033[c") == std::string::npos && std::chrono::steady_clock::now() < deadline)
                asked += pty_read_some(pty.master, 50);
            if (!c.answer.empty())
                (void)!write(pty.master, c.answer.data(), c.answer.size());
            if (pieces) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                (void)!write(pty.master, "2;4c", 4);
            }
            asked += pty_read_some(pty.master, 500);
        });
        TerminalAnswers answers = terminal_ask(pty.slave, pty.slave, c.answer.empty() ? 300 : ANSWER_TIMEOUT_MS);
        terminal.join();
        TerminalGraphics graphics = terminal_graphics_for(answers);
        EXPECT_EQ(graphics, pieces ? GRAPHICS_SIXEL : c.graphics);
        EXPECT_EQ(answers.cell_width, c.cell_width);
        EXPECT_EQ(answers.cell_height, c.cell_height);
        EXPECT_EQ(asked, std::string("\0337") + TERMINAL_QUERIES + "\0338\033[K")
            << "the queries, then the cursor back and its line cleared";
        termios after;
        ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
        EXPECT_TRUE(same_terminal_mode(before, after)) << "the terminal's mode as it was";
    }
}

// ---- the real program on the driven terminal ----

struct DrivenRun {
    std::string out;
    // A normal exit gives its status and signal 0; death by a signal gives -1 and the signal's
    // number. After a timeout the signal is the SIGKILL sent by run_driven.
    int status = -1, signal = 0;
    bool timed_out = false;
    bool mode_kept = false; // the terminal's mode after the run is as before
};

// How the terminal is driven: its size, and what it answers to the
// queries (nothing when empty).
struct Terminal {
    unsigned short rows = 40, columns = 100, x_pixels = 600, y_pixels = 520;
    std::string answer = VT340;
};

// Runs hinoki on a pseudo-terminal that answers the queries; `act` is
// called with the program after every read until it ends.
DrivenRun run_driven(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const std::vector<std::pair<std::string, std::string>>& env, const Terminal& terminal,
                     const std::function<void(PtyProgram&)>& act)
{
    PtyProgramOptions options;
    options.args = args;
    options.cwd = cwd;
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "PC98_DISPLAY"};
    options.env = {{"PC98_NOWAIT", "1"}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.rows = terminal.rows;
    options.columns = terminal.columns;
    options.x_pixels = terminal.x_pixels;
    options.y_pixels = terminal.y_pixels;
    PtyProgram program(options);
    bool answered = false;
    program.finish(60000, [&] {
        if (!answered && program.out.find("\033[c") != std::string::npos) {
            answered = true;
            if (!terminal.answer.empty())
                program.write(terminal.answer);
        }
        if (!program.has_ended())
            act(program);
    });
    DrivenRun run;
    run.out = program.out;
    run.status = program.status;
    run.signal = program.signal;
    run.timed_out = program.timed_out;
    termios after;
    run.mode_kept = program.mode(after) && same_terminal_mode(program.initial, after);
    return run;
}

// The same, with `act` given the output so far, the program's id and the
// terminal's end.
DrivenRun run_driven(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const std::vector<std::pair<std::string, std::string>>& env, const std::string& answer,
                     const std::function<void(const std::string&, pid_t, int)>& act)
{
    Terminal terminal;
    terminal.answer = answer;
    return run_driven(args, cwd, env, terminal,
                      [&](PtyProgram& program) { act(program.out, program.pid, program.master()); });
}

// The size is checked first because the subtraction is unsigned: a text of 5 bytes and a tail of 8
// would give a huge position, and compare would throw.
bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

const char LEAVE[] = "\033[m\033[?25h\033[?1049l"; // attributes, cursor, the screen as it was

#if defined(__SANITIZE_ADDRESS__)
const bool FAULTS_WATCHED = true; // the address sanitizer's own: its report, not the terminal, comes first
#else
const bool FAULTS_WATCHED = false;
#endif

struct EndingCase {
    const char* name;
    std::string action; // after the first picture: "keys", "ctrl-c", or a signal sent
    int send;           // the signal
    // As run_driven decodes them: 0 and 0 for a normal end, -1 and SIGTERM for a death by that
    // signal.
    int status, signal;
    bool leave_line;
};

TEST(TerminalScreenRun, TheTerminalIsLeftAsFoundHoweverTheRunEnds)
{
    TempDir dir;
    std::filesystem::copy(std::filesystem::path(HINOKI_SOURCE_DIR) / "samples" / "4MOON.MKI", dir.path / "MOON.MKI");
    std::vector<EndingCase> cases = {
        {"the end: a key past /K, a key to leave", "keys", 0, 0, 0, true},
        {"Ctrl-C typed on the terminal", "ctrl-c", 0, 0, 0, false},
    };
    // Killed, or ended by an abort (an exception nobody caught) or a fault.
    for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGTRAP, SIGUSR1, SIGALRM, SIGXCPU, SIGSEGV, SIGBUS})
        if (!FAULTS_WATCHED || (s != SIGSEGV && s != SIGBUS))
            cases.push_back({strsignal(s), "signal", s, -1, s, false});
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        int keys = 0;
        bool acted = false;
        std::filesystem::path trace = dir.path / "trace";
        std::filesystem::remove(trace);
        // Not asked for: the display where no window can be opened.
        DrivenRun run = run_driven({"/k", "*.mki"}, dir.path, {{"PC98_TRACE", trace.string()}}, VT340,
                                   [&](const std::string& out, pid_t pid, int master) {
            // The picture is up once the viewer waits for its key and images came.
            bool shown = read_text(trace).find("key\n") != std::string::npos && out.find("\033P") != std::string::npos;
            if (c.action == "keys") {
                // A key typed just before the wait is dropped with the
                // type-ahead: typed again until the run has ended.
                if (shown && ++keys % 10 == 0)
                    (void)!write(master, "x", 1);
            } else if (shown && !acted) {
                acted = true;
                if (c.action == "ctrl-c")
                    (void)!write(master, "\x03", 1);
                else
                    kill(pid, c.send);
            }
        });
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.signal, c.signal);
        size_t enter = run.out.find("\033[?1049h\033[?25l");
        EXPECT_NE(enter, std::string::npos) << "the alternate screen, without a cursor";
        EXPECT_NE(run.out.find("\033P", enter), std::string::npos) << "sixel images";
        EXPECT_EQ(run.out.find("Hinoki  Version"), std::string::npos) << "no text of its own";
        EXPECT_EQ(run.out.find("press a key to leave") != std::string::npos, c.leave_line);
        EXPECT_TRUE(ends_with(run.out, LEAVE)) << "left as found, nothing after";
        EXPECT_TRUE(run.mode_kept) << "echo and lines as before";
    }
}

// While the terminal is asked what it draws (3 s for one named and
// silent), an end gives it back as found; no byte of an answer is a
// signal, and a Ctrl-C typed meanwhile is a break at once.
TEST(TerminalScreenRun, TheQueriesGiveTheTerminalBackHoweverTheyEnd)
{
    TempDir dir;
    std::filesystem::copy(std::filesystem::path(HINOKI_SOURCE_DIR) / "samples" / "4MOON.MKI", dir.path / "MOON.MKI");
    struct Case {
        const char* name;
        std::string answer; // sent once the queries are in
        int send;           // or this signal
        int status, signal;
        double most_seconds;
    } cases[] = {
        {"SIGTERM meanwhile", "", SIGTERM, -1, SIGTERM, 2.5},
        {"SIGHUP meanwhile", "", SIGHUP, -1, SIGHUP, 2.5},
        {"SIGQUIT meanwhile", "", SIGQUIT, -1, SIGQUIT, 2.5},
        {"Ctrl-C typed meanwhile", "\x03", 0, 0, 0, 2.5},
        {"Ctrl-\\ and Ctrl-Z among the answers", "\x1c\x1a\033[?63;1;2;4c", 0, 0, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal;
        terminal.answer = "";
        auto asked = std::chrono::steady_clock::time_point::max();
        bool left = false;
        DrivenRun run = run_driven({"*.mki"}, dir.path, {{"PC98_DISPLAY", "terminal"}}, terminal, [&](PtyProgram& p) {
            if (!left && p.out.find("press a key to leave") != std::string::npos) // the picture shown
                left = p.write("x");
            if (asked != std::chrono::steady_clock::time_point::max() || p.out.find("\033[c") == std::string::npos)
                return;
            asked = std::chrono::steady_clock::now();
            if (c.send)
                kill(p.pid, c.send);
            else
                p.write(c.answer);
        });
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.signal, c.signal);
        EXPECT_LT(seconds, c.most_seconds);
        EXPECT_TRUE(run.mode_kept) << "echo and lines as before";
    }
}

// A terminal that has stopped reading (a frozen window, Ctrl-S, a stalled
// link) does not hold up the end: its last bytes get a moment, then are
// dropped, and the terminal is given back as found.
TEST(TerminalScreenRun, AnEndComesAtOnceWhenTheTerminalStopsReading)
{
    TempDir dir;
    std::filesystem::copy(std::filesystem::path(HINOKI_SOURCE_DIR) / "samples" / "1SUNSET.MAG", dir.path / "SUNSET.MAG");
    struct Case {
        const char* name;
        int send;     // a signal, or 0: Ctrl-C typed
        int status, signal;
    } cases[] = {
        {"SIGTERM", SIGTERM, -1, SIGTERM},
        {"Ctrl-C", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyProgramOptions options = hinoki_on_pty({"SUNSET.MAG"}, dir.path, {{"PC98_DISPLAY", "terminal"}});
        options.env.push_back({"PC98_SPEED", "2"}); // a long rise, frames all along
        options.rows = 40;
        options.columns = 100;
        options.x_pixels = 600;
        options.y_pixels = 520;
        PtyProgram program(options);
        ASSERT_TRUE(program.read_until(20000, [&] { return program.out.find("\033[c") != std::string::npos; }));
        program.write(VT340);
        ASSERT_TRUE(program.read_until(20000, [&] { return program.out.find("\033P") != std::string::npos; }));
        // No more reading: the terminal's buffer fills with frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        auto asked = std::chrono::steady_clock::now();
        if (c.send)
            kill(program.pid, c.send);
        else
            program.write("\x03");
        while (!program.has_ended() && std::chrono::steady_clock::now() - asked < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        EXPECT_LT(seconds, 2.0) << "the end did not wait for the reader";
        program.finish(20000);
        EXPECT_EQ(program.status, c.status);
        EXPECT_EQ(program.signal, c.signal);
        EXPECT_TRUE(ends_with(program.out, LEAVE)) << "the bytes that give the screen back came last";
        termios after;
        EXPECT_TRUE(program.mode(after) && same_terminal_mode(program.initial, after));
    }
}

// The largest sixel image sent, as its raster attributes say: "1;1;W;H.
std::pair<int, int> largest_sixel(const std::string& out)
{
    std::pair<int, int> largest{0, 0};
    for (size_t at = out.find("\033P"); at != std::string::npos; at = out.find("\033P", at + 2)) {
        size_t raster = out.find('"', at);
        int w = 0, h = 0;
        if (raster != std::string::npos && std::sscanf(out.c_str() + raster, "\"1;1;%d;%d", &w, &h) == 2)
            largest = {std::max(largest.first, w), std::max(largest.second, h)};
    }
    return largest;
}

// The peak memory of a running process, in kB.
long peak_kb(pid_t pid)
{
    std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// A terminal that claims more than a real screen holds is drawn on as if
// it were an 8K screen: the pictures, and the memory, stay in bounds.
TEST(TerminalScreenRun, ClaimsPastARealScreenAreTakenAtOne)
{
    TempDir dir;
    std::filesystem::copy(std::filesystem::path(HINOKI_SOURCE_DIR) / "samples" / "3FIREWK.MAG", dir.path / "F.MAG");
    struct Case {
        const char* name;
        Terminal terminal;
        int most_width, most_height; // of a sixel image
    } cases[] = {
        {"120 x 40 cells of 65535 x 65535 pixels", {40, 120, 65535, 65535, VT340}, 7680, 4320},
        {"2 x 1 cells of 65535 x 65535 pixels", {1, 2, 65535, 65535, VT340}, 7680, 4320},
        {"a cell size of 999 x 999 answered", {24, 80, 0, 0, std::string("\033[6;999;999t") + VT340}, 640, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long peak = -1;
        // The closing line, as much of it as the terminal's width holds.
        std::string held = ";1H\033[m" + std::string("hinoki: ended - press a key to leave").substr(0, c.terminal.columns);
        DrivenRun run = run_driven({"F.MAG"}, dir.path, {}, c.terminal, [&](PtyProgram& p) {
            if (peak < 0 && p.out.find(held) != std::string::npos) {
                peak = peak_kb(p.pid);
                p.write("x");
            }
        });
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.mode_kept);
        auto [width, height] = largest_sixel(run.out);
        EXPECT_GT(width, 0);
        EXPECT_LE(width, c.most_width);
        EXPECT_LE(height, c.most_height);
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, 1024 * 1024) << "kB at the end of the rise";
    }
}

// Drawn on the terminal (sixel, kitty, blocks), the picture rises at the
// 10 MHz machine's pace, as in a window: at least what the machine's
// clock says. Not drawn (text only, no display, no waits, a speed named),
// it is not held. Timed from the queries' end (the answer's wait left
// out) to the closing line, or to the run's end.
TEST(TerminalScreenRun, TheRiseKeepsTheMachinesPaceWhereItIsDrawn)
{
    TempDir dir;
    dir.write("RISE.MAG", encode_mag(make_test_picture(640, 400, 9)));
    // 128,000 plane bytes alone cost 110 cycles each.
    const double rise_seconds = 128000.0 * cost::PLANE_WRITE / (DEFAULT_MHZ * 1e6);
    const char KITTY[] = "\033_Gi=31;OK\033\\\033[?62;22c";
    struct Case {
        const char* name;
        std::string answer;
        std::vector<std::pair<std::string, std::string>> env;
        bool paced;
    } cases[] = {
        {"sixel", VT340, {}, true},
        {"kitty", KITTY, {}, true},
        {"blocks", "\033[?62;22c", {}, true},
        {"text: a terminal that draws nothing", "", {}, false},
        {"PC98_DISPLAY=none", VT340, {{"PC98_DISPLAY", "none"}}, false},
        {"PC98_NOWAIT=1", VT340, {{"PC98_NOWAIT", "1"}}, false},
        {"PC98_SPEED=max", VT340, {{"PC98_SPEED", "max"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> env = {{"PC98_NOWAIT", "0"}};
        env.insert(env.end(), c.env.begin(), c.env.end());
        Terminal terminal;
        terminal.answer = c.answer;
        auto asked = std::chrono::steady_clock::time_point::max(), risen = asked;
        DrivenRun run = run_driven({"RISE.MAG"}, dir.path, env, terminal, [&](PtyProgram& p) {
            auto now = std::chrono::steady_clock::now();
            // The queries' end, or the text's start where none are made.
            if (asked == std::chrono::steady_clock::time_point::max() &&
                (p.out.find("\0338\033[K") != std::string::npos || p.out.find("Hinoki") != std::string::npos))
                asked = now;
            if (risen == std::chrono::steady_clock::time_point::max() &&
                p.out.find("press a key to leave") != std::string::npos) {
                risen = now;
                p.write("x");
            }
        });
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 0);
        if (risen == std::chrono::steady_clock::time_point::max()) // no hold: the run's end
            risen = std::chrono::steady_clock::now();
        asked = std::min(asked, risen); // the run had ended when they came

        double seconds = std::chrono::duration<double>(risen - asked).count();
        if (c.paced)
            EXPECT_GE(seconds, rise_seconds);
        else
            EXPECT_LT(seconds, rise_seconds);
    }
}

TEST(TerminalScreenRun, ASilentTerminalGetsTheTextAsBefore)
{
    TempDir dir;
    dir.write("JUNK.TXT", std::string("not a picture"));
    // What a run without pictures prints, with CR LF because the terminal's line discipline adds
    // the CR. The banner comes before the clearing sequence, the file's name blinks, and the last
    // two sequences reset the attributes and show the cursor.
    const std::string text = "Hinoki  Version 1.18\r\n\033[?25l\033[H\033[2J\033[5mJUNK    .TXT\r\n"
                             ">フォーマットが異常です\r\n\033[m\033[?25h";
    const std::string asked = std::string("\0337") + TERMINAL_QUERIES + "\0338\033[K";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        std::string note; // the host's line at the end
    } cases[] = {
        {"not asked for: quietly", {}, ""},
        {"asked for: said at the end", {{"PC98_DISPLAY", "terminal"}},
         "hinoki: terminal: no answer to the graphics query; the text is shown\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty answer makes run_driven keep silent, and the empty callback types nothing, so
        // the run has to end by itself.
        DrivenRun run = run_driven({"*.txt"}, dir.path, c.env, "", [](const std::string&, pid_t, int) {});
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 0);
        // The whole output is compared, so it proves the order as well: the queries first, the
        // unchanged text next, the note last.
        EXPECT_EQ(run.out, asked + text + c.note);
        EXPECT_TRUE(run.mode_kept);
    }
}

TEST(TerminalScreenRun, StandardOutputThatIsNoTerminalKeepsTheExactBytes)
{
    TempDir dir;
    dir.write("JUNK.TXT", std::string("not a picture"));
    ProgramRun plain;
    plain.args = {"*.txt"};
    plain.cwd = dir.path;
    plain.env = {{"PC98_DISPLAY", "none"}};
    // A copy, so that the two runs differ in the environment alone.
    ProgramRun asked = plain;
    asked.env = {{"PC98_DISPLAY", "terminal"}};
    ProgramResult expected = run_hinoki(plain), got = run_hinoki(asked);
    // A display that was asked for but cannot be had is reported and is not an error of the run.
    EXPECT_EQ(got.status, 0);
    // The complaint goes to standard error, which leaves standard output the same byte for byte.
    EXPECT_EQ(got.out, expected.out);
    EXPECT_NE(got.err.find("hinoki: terminal: standard input and output are not both a terminal"), std::string::npos)
        << got.err;
}

// The screen on the terminal is one more presenter: what the machine
// records of the run is the same as without it.
TEST(TerminalScreenRun, TraceAndCapturesAsWithoutIt)
{
    TempDir dir;
    std::filesystem::copy(std::filesystem::path(HINOKI_SOURCE_DIR) / "samples" / "1SUNSET.MAG", dir.path / "SUNSET.MAG");
    struct Recorded {
        std::string trace;
        Bytes first, last;
    } recorded[2];
    const char* displays[] = {"none", "terminal"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(displays[i]);
        std::filesystem::path trace = dir.path / "trace", shots = dir.path / displays[i];
        std::filesystem::remove(trace);
        DrivenRun run = run_driven({"/k", "SUNSET.MAG"}, dir.path,
                                   {{"PC98_DISPLAY", displays[i]}, {"PC98_TRACE", trace.string()},
                                    {"PC98_CAPTURE", shots.string()}},
                                   VT340, [&](const std::string&, pid_t, int master) {
                                       if (read_text(trace).find("key\n") != std::string::npos)
                                           (void)!write(master, "x", 1);
                                   });
        ASSERT_FALSE(run.timed_out);
        recorded[i] = {read_text(trace), read_file(shots / "0001.png"), read_file(shots / "0002.png")};
        EXPECT_FALSE(recorded[i].first.empty());
        EXPECT_FALSE(recorded[i].last.empty());
    }
    EXPECT_EQ(recorded[1].trace, recorded[0].trace);
    EXPECT_EQ(recorded[1].first, recorded[0].first);
    EXPECT_EQ(recorded[1].last, recorded[0].last);
}

} // namespace
