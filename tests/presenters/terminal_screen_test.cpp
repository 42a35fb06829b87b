// The screen on a terminal that the test plays itself, through a
// pseudo-terminal: what hinoki asks, what it makes of the answers, and
// the terminal left as it was found however the run ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "presenters/terminal_graphics.h"
#include "tests/support/pty.h"
#include "tests/support/support.h"

namespace {

// Generous: an answer ends the wait at once, so only a silent terminal
// waits this long.
const int ANSWER_TIMEOUT_MS = 10000;

const char VT340[] = "\033[?63;1;2;4;6;9;15;22c";

struct AskCase {
    const char* name;
    std::string answer; // what the terminal sends once it has the queries; "" says nothing
    TerminalGraphics graphics;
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
    int status = -1, signal = 0;
    bool timed_out = false;
    bool mode_kept = false; // the terminal's mode after the run is as before
};

// Runs hinoki on a pseudo-terminal that answers the queries with `answer`
// (nothing when empty); `act` is called with the output so far.
DrivenRun run_driven(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const std::vector<std::pair<std::string, std::string>>& env, const std::string& answer,
                     const std::function<void(const std::string&, pid_t, int)>& act)
{
    PtyProgramOptions options;
    options.args = args;
    options.cwd = cwd;
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "PC98_DISPLAY"};
    options.env = {{"PC98_NOWAIT", "1"}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.rows = 40;
    options.columns = 100;
    options.x_pixels = 600;
    options.y_pixels = 520;
    PtyProgram program(options);
    bool answered = false;
    program.finish(60000, [&] {
        if (!answered && program.out.find("\033[c") != std::string::npos) {
            answered = true;
            if (!answer.empty())
                program.write(answer);
        }
        if (!program.has_ended())
            act(program.out, program.pid, program.master());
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

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

const char LEAVE[] = "\033[m\033[?25h\033[?1049l"; // attributes, cursor, the screen as it was

struct EndingCase {
    const char* name;
    std::string action; // after the first picture: "keys", "ctrl-c" or "term"
    int status, signal;
    bool leave_line;
};

TEST(TerminalScreenRun, TheTerminalIsLeftAsFoundHoweverTheRunEnds)
{
    TempDir dir;
    std::filesystem::copy(std::filesystem::path(HINOKI_SOURCE_DIR) / "samples" / "4MOON.MKI", dir.path / "MOON.MKI");
    const EndingCase cases[] = {
        {"the end: a key past /K, a key to leave", "keys", 0, 0, true},
        {"Ctrl-C typed on the terminal", "ctrl-c", 0, 0, false},
        {"killed with SIGTERM", "term", -1, SIGTERM, false},
    };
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
                    kill(pid, SIGTERM);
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

TEST(TerminalScreenRun, ASilentTerminalGetsTheTextAsBefore)
{
    TempDir dir;
    dir.write("JUNK.TXT", std::string("not a picture"));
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
        DrivenRun run = run_driven({"*.txt"}, dir.path, c.env, "", [](const std::string&, pid_t, int) {});
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 0);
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
    ProgramRun asked = plain;
    asked.env = {{"PC98_DISPLAY", "terminal"}};
    ProgramResult expected = run_hinoki(plain), got = run_hinoki(asked);
    EXPECT_EQ(got.status, 0);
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
