// The host around the viewer under a hostile start and a hostile world:
// standard descriptors closed at start, signals while a terminal is raw,
// files and devices that cannot be written, a late reader.
// The viewer's own bytes and its exit status 0 stay what they are.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/support.h"
#include "converters/mag_encoder.h"
#include "tools/test_picture.h"

namespace {

namespace fs = std::filesystem;

// The files of a folder by name, with their bytes.
std::vector<std::pair<std::string, Bytes>> folder_files(const fs::path& folder)
{
    std::vector<std::pair<std::string, Bytes>> files;
    if (fs::is_directory(folder))
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            files.emplace_back(entry.path().filename().string(), read_file(entry.path()));
    std::sort(files.begin(), files.end());
    return files;
}

// Equal texts, or the first line where they part.
::testing::AssertionResult same_lines(const std::string& got, const std::string& want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    size_t line = got.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    return ::testing::AssertionFailure() << "from \"" << got.substr(line, 80) << "\" on, where \""
                                         << want.substr(line, 80) << "\" was expected";
}

// A MAG picture of a test pattern with its comment, written into dir.
void write_mag(const TempDir& dir, const std::string& name, int width, int height, unsigned seed,
               const std::string& comment)
{
    Picture picture = make_test_picture(width, height, seed);
    picture.comment = comment;
    dir.write(name, encode_mag(picture));
}

// A descriptor closed at start must not be taken by the trace, a picture
// or a capture: the run writes the same trace and the same captures as
// with every descriptor open. A picture twice the screen's height pauses
// in the middle of its file, where a key read from a picture taken as
// descriptor 0 would take one of its bytes.
TEST(HostFaults, ClosedStandardDescriptorsAreNeverTakenByTheRunsFiles)
{
    TempDir dir;
    write_mag(dir, "tall.mag", 640, 800, 7, "tall");
    struct Case {
        const char* name;
        std::vector<int> closed;
        std::vector<std::pair<std::string, std::string>> env;
    } cases[] = {
        {"stdout: the console is not written into the trace", {1}, {}},
        {"stderr: a host message is not written into the trace", {2}, {{"PC98_DISPLAY", "bogus"}}},
        {"stdin: the key wait does not read the picture", {0}, {{"PC98_TRACE", ""}}},
        {"all three", {0, 1, 2}, {{"PC98_DISPLAY", "bogus"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run;
        run.args = {"/k", "tall.mag"};
        run.cwd = dir.path;
        run.env = c.env;
        run.env.push_back({"PC98_CAPTURE", (dir.path / "open").string()});
        ProgramResult open = run_hinoki(run);
        run.closed = c.closed;
        run.env.back().second = (dir.path / "closed").string();
        ProgramResult closed = run_hinoki(run);

        EXPECT_EQ(closed.status, 0);
        EXPECT_TRUE(same_lines(closed.trace, open.trace));
        std::vector<std::pair<std::string, Bytes>> captures = folder_files(dir.path / "open");
        EXPECT_EQ(captures.size(), 3u) << "two screens and the end";
        EXPECT_TRUE(folder_files(dir.path / "closed") == captures) << "the captures differ";
        fs::remove_all(dir.path / "open");
        fs::remove_all(dir.path / "closed");
    }
}

// Killed during a key wait that made the terminal on stdin raw, the run
// gives the terminal back its echo and line editing, whether standard
// output is that terminal or a file. A signal ignored at start (nohup)
// stays ignored.
TEST(HostFaults, SignalDuringAKeyWaitLeavesTheTerminalAsItWas)
{
    TempDir dir;
    write_mag(dir, "pic.mag", 16, 4, 3, "wait");
    struct Case {
        const char* name;
        int signal_number;
        bool stdout_terminal;
        bool ignored_at_start; // the run goes on: a key ends it
    } cases[] = {
        {"SIGTERM, stdout a file", SIGTERM, false, false},
        {"SIGHUP, stdout a file", SIGHUP, false, false},
        {"SIGQUIT, stdout a file", SIGQUIT, false, false},
        {"SIGTERM, stdout the terminal", SIGTERM, true, false},
        {"SIGHUP ignored at start, stdout a file", SIGHUP, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string trace = (dir.path / "trace").string();
        fs::remove(trace);
        PtyProgramOptions options;
        options.args = {"/k", "pic.mag"};
        options.cwd = dir.path;
        options.env = {{"PC98_DISPLAY", "none"}, {"PC98_TRACE", trace}};
        if (!c.stdout_terminal)
            options.stdout_path = dir.path / "out";
        options.ignored_signal = c.ignored_at_start ? c.signal_number : 0;
        PtyProgram program(options);
        const termios& before = program.initial;
        bool raw = program.read_until(30000, [&] {
            struct termios now;
            return read_text(trace).find("key\n") != std::string::npos && program.mode(now) &&
                   !(now.c_lflag & (ICANON | ECHO));
        });
        EXPECT_TRUE(raw) << "the key wait makes the terminal raw";
        kill(program.pid, c.signal_number);
        bool ended = program.read_until(c.ignored_at_start ? 300 : 30000, [&] { return program.has_ended(); });
        if (c.ignored_at_start) {
            EXPECT_FALSE(ended) << "an ignored signal ended the run";
            ASSERT_TRUE(program.write("k"));
            ended = program.finish(30000);
            EXPECT_TRUE(ended && program.status == 0);
        } else {
            EXPECT_TRUE(ended && program.signal == c.signal_number);
        }
        struct termios after;
        ASSERT_TRUE(program.mode(after));
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO)) << "the terminal stays raw";
    }
}

std::string with_folder(std::string text, const fs::path& folder)
{
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, folder.string());
    return text;
}

// A folder whose path fits, but not with a capture's name in it.
fs::path folder_too_long_for_a_name(const fs::path& base)
{
    fs::path deep = base;
    while (deep.string().size() + 201 < PATH_MAX - 6)
        deep /= std::string(200, 'd');
    deep /= std::string(PATH_MAX - 6 - deep.string().size() - 1, 'e');
    return deep;
}

// A trace, standard output or a capture that cannot be written: one
// "hinoki: " line for each, however many writes fail, no partial file,
// and the rest of the run as it would be.
TEST(HostFaults, FailedWritesAreSaidOnceAndTheRunGoesOn)
{
    TempDir dir;
    write_mag(dir, "pic.mag", 640, 400, 5, "written");
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    PtyPair gone;
    gone.close_master(); // writes to the slave fail with EIO
    const int gone_terminal = gone.slave;
    const fs::path deep = folder_too_long_for_a_name(dir.path);
    fs::create_directories(deep);

    enum Compared { OUT = 1, TRACE = 2 };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        int stdout_fd;
        long file_size_limit;
        int compared; // what stays as in a run without the fault
        std::string err;
        fs::path empty_folder; // left with no file at all
    } cases[] = {
        {"a trace on a full device", {{"PC98_TRACE", "/dev/full"}}, -1, 0, OUT,
         "hinoki: trace file /dev/full cannot be written; the trace ends there: No space left on device\n", {}},
        {"a trace on a disk that fills up", {{"PC98_TRACE", "@/trace"}}, -1, 3000, OUT,
         "hinoki: trace file @/trace cannot be written; the trace ends there: File too large\n", {}},
        {"standard output on a full device", {}, full, 0, TRACE, "hinoki: standard output: No space left on device\n",
         {}},
        {"standard output on a terminal that has gone", {}, gone_terminal, 0, TRACE,
         "hinoki: standard output: Input/output error\n", {}},
        {"captures on a disk that fills up", {{"PC98_TRACE", ""}, {"PC98_CAPTURE", "@/shots"}}, -1, 1000, OUT,
         "hinoki: capture @/shots/0001.png: File too large\n", dir.path / "shots"},
        {"a capture folder too long for the name", {{"PC98_CAPTURE", deep.string()}}, -1, 0, OUT,
         "hinoki: capture " + deep.string() + "/0001.png: File name too long\n", deep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun plain;
        plain.args = {"/k", "pic.mag"}; // no key comes: the pause meets the end of the input
        plain.cwd = dir.path;
        ProgramRun run = plain;
        for (const auto& [name, value] : c.env)
            run.env.push_back({name, with_folder(value, dir.path)});
        run.stdout_fd = c.stdout_fd;
        run.file_size_limit = c.file_size_limit;
        ProgramResult reference = run_hinoki(plain), r = run_hinoki(run);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, with_folder(c.err, dir.path));
        if (c.compared & OUT) {
            EXPECT_EQ(r.out, reference.out);
        }
        if (c.compared & TRACE) {
            EXPECT_TRUE(same_lines(r.trace, reference.trace));
        }
        if (!c.empty_folder.empty()) {
            EXPECT_TRUE(fs::is_directory(c.empty_folder));
            for (const fs::directory_entry& entry : fs::directory_iterator(c.empty_folder))
                ADD_FAILURE() << "left behind: " << entry.path().filename();
        }
    }
    close(full);
}

// A long comment, so that the console's bytes are many times what a pipe
// holds; each line different, so that order counts.
std::string long_comment()
{
    std::string comment;
    for (int line = 0; comment.size() < 300000; ++line)
        comment += "line " + std::to_string(line) + " of a long comment\r\n";
    return comment;
}

// A reader sharing the pipe set O_NONBLOCK on it and reads late: every
// byte still comes, in order.
TEST(HostFaults, NonBlockingOutputGetsEveryByteInOrder)
{
    TempDir dir;
    write_mag(dir, "pic.mag", 16, 4, 6, long_comment());
    ProgramRun run;
    run.args = {"pic.mag"};
    run.cwd = dir.path;
    ProgramResult reference = run_hinoki(run);
    ASSERT_GT(reference.out.size(), 300000u);
    run.stdout_nonblocking = true;
    run.hold_output_ms = 500;
    ProgramResult r = run_hinoki(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), reference.out.size());
    EXPECT_TRUE(r.out == reference.out) << "the bytes differ";
}

// Nobody reads the output, and the pipe is full: a Ctrl-Break still ends
// the run, with its exit status 0.
TEST(HostFaults, CtrlBreakEndsARunWaitingOnAFullOutput)
{
    TempDir dir;
    write_mag(dir, "pic.mag", 16, 4, 6, long_comment());
    for (bool nonblocking : {false, true}) {
        SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
        ProgramRun run;
        run.args = {"pic.mag"};
        run.cwd = dir.path;
        run.stdout_nonblocking = nonblocking;
        run.hold_output_ms = 60000; // until the run has ended
        run.interrupt_when_output_full = true;
        run.timeout_seconds = 20;
        ProgramResult r = run_hinoki(run);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        ASSERT_GE(r.trace.size(), 6u);
        EXPECT_EQ(r.trace.substr(r.trace.size() - 6), "break\n");
        EXPECT_EQ(r.out.rfind("Hinoki  Version 1.18\n", 0), 0u);
    }
}

// A folder that cannot be listed shows nothing, as on the machine, and
// says why on stderr after the run. Run as an unprivileged user, so that
// permissions count.
TEST(HostFaults, UnreadableFolderIsSaidAfterTheRun)
{
    TempDir dir;
    fs::permissions(dir.path, fs::perms::all);
    Picture picture = make_test_picture(16, 4, 8);
    for (const char* folder : {"closed", "entered", "open"}) {
        dir.write(std::string(folder) + "/pic.mag", encode_mag(picture));
        fs::permissions(dir.path / folder, fs::perms::all);
        fs::permissions(dir.path / folder / "pic.mag", fs::perms::all);
    }
    fs::create_directory(dir.path / "empty");
    fs::permissions(dir.path / "closed", fs::perms::none);
    fs::permissions(dir.path / "entered", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    struct Case {
        const char* name;
        std::string pattern;
        std::string err;
    } cases[] = {
        {"a folder of mode 000", "closed/*", "hinoki: no picture matched closed/*: its folder @/closed cannot be read: "
                                             "Permission denied\n"},
        {"a folder that can be entered, not listed", "entered/*.mag",
         "hinoki: no picture matched entered/*.mag: its folder @/entered cannot be read: Permission denied\n"},
        {"a file in it named whole is not found either", "entered/pic.mag",
         "hinoki: no picture matched entered/pic.mag: its folder @/entered cannot be read: Permission denied\n"},
        {"a folder that can be read: no word", "open/*", ""},
    };
    ProgramRun empty;
    empty.args = {"empty/*"};
    empty.cwd = dir.path;
    empty.as_nobody = true;
    const std::string nothing_shown = run_hinoki(empty).out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = empty;
        run.args = {c.pattern};
        ProgramResult r = run_hinoki(run);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, with_folder(c.err, dir.path));
        if (!c.err.empty()) {
            EXPECT_EQ(r.out, nothing_shown);
        }
    }
    fs::permissions(dir.path / "closed", fs::perms::all);
    fs::permissions(dir.path / "entered", fs::perms::all);
}

} // namespace
