// The whole program as a user runs it: standard output and the trace
// compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/support/support.h"

namespace {

// Runs the program on small folders of made-up files and compares its output, put together from
// the banner, the setup, the name lines and the restore sequence, and its trace. The walk tests
// use files that are no pictures or cannot be opened, so no picture data enters the expected
// bytes. Further tests end a repeating run by a break or a closed pipe, and check the capture and
// the port setting. The constant is the whole trace of a run that shows no picture.
const std::string SETUP_TRACE = "in 31 00\nint18 40\nint18 42 c0\nout a6 00\nout 6a 01\n";

TEST(Run, NoArgumentsPrintsUsageAndTouchesNoHardware)
{
    ProgramResult r = run_hinoki({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + USAGE + RESTORE);
    // The usage line is printed before any of the setup steps, so not even the first port read is
    // traced.
    EXPECT_EQ(r.trace, "");
    ProgramRun options_only_run;
    // Options alone name no picture and count as no arguments.
    options_only_run.args = {"/k", "/d5"};
    ProgramResult options_only = run_hinoki(options_only_run);
    EXPECT_EQ(options_only.out, BANNER + USAGE + RESTORE);
}

TEST(Run, WalkReportsFilesAsDosSeesThem)
{
    TempDir dir;
    dir.write("pic.mag", std::string("MAKI02 x")); // one byte off the signature
    dir.write("PIC.MAP", std::string("MAKI02 !"));
    dir.write("pic.mkx", std::string("xx"));
    dir.write("short.mag", std::string("MAKI"));
    dir.write("notes.txt", std::string("hello, world"));
    dir.write("empty.mki", std::string());

    // The field out holds what comes between the setup and the restore sequence. "pic" skips
    // PIC.MAP and PIC.MKX, while "pic.m*" takes all three in the order MAG, MAP, MKX. "*.m?i" fits
    // EMPTY.MKI alone, because .MAG does not end in I.
    struct Case {
        const char* name;
        std::string pattern;
        std::string out;
    } cases[] = {
        {"no extension: only .MAG and .MKI", "pic", name_line("PIC", ".MAG") + BAD_FORMAT},
        {"upper-case pattern", "PIC.MAG", name_line("PIC", ".MAG") + BAD_FORMAT},
        {"an explicit extension takes any match", "pic.m*",
         name_line("PIC", ".MAG") + BAD_FORMAT + name_line("PIC", ".MAP") + BAD_FORMAT + name_line("PIC", ".MKX") +
             BAD_FORMAT},
        {"an empty file", "*.m?i",
         name_line("EMPTY", ".MKI") + BAD_FORMAT},
        {"every file", "*.*",
         name_line("EMPTY", ".MKI") + BAD_FORMAT + name_line("NOTES", ".TXT") + BAD_FORMAT + name_line("PIC", ".MAG") +
             BAD_FORMAT + name_line("PIC", ".MAP") + BAD_FORMAT + name_line("PIC", ".MKX") + BAD_FORMAT +
             name_line("SHORT", ".MAG") + BAD_FORMAT},
        {"no match", "nothing.mag", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run;
        run.args = {c.pattern};
        run.cwd = dir.path;
        ProgramResult r = run_hinoki(run);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, BANNER + SETUP + c.out + RESTORE);
        EXPECT_EQ(r.trace, SETUP_TRACE) << "a file of no known format makes no scroll step";
    }
}

TEST(Run, UnreadableFileIsReportedAndTheWalkGoesOn)
{
    TempDir dir;
    // The run is made as another user, who needs access to the folder itself.
    std::filesystem::permissions(dir.path, std::filesystem::perms::all);
    dir.write("a.mag", std::string("MAKI02 "));
    // With its two spaces the signature is complete, unlike in the files around it, so the failed
    // opening is what is reported and not a bad format.
    std::filesystem::path locked = dir.write("b.mag", std::string("MAKI02  "));
    dir.write("c.mag", std::string("MAKI02 "));
    // Mode 0 does not stop root from reading, which is why the run below is made as_nobody.
    chmod(locked.c_str(), 0);
    ProgramRun run;
    run.args = {"*.mag"};
    run.cwd = dir.path;
    run.as_nobody = true;
    ProgramResult r = run_hinoki(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + SETUP + name_line("A", ".MAG") + BAD_FORMAT + name_line("B", ".MAG") + OPEN_FAILED +
                         name_line("C", ".MAG") + BAD_FORMAT + RESTORE);
}

TEST(Run, PathThatFillsEveryBufferFindsNothingSafely)
{
    // Drive 2 + directory cut at 65 (its closing separator added back) +
    // name 8 + extension 4: 80 characters, one more than the path holds.
    TempDir dir;
    std::string folder;
    // Each part is 7 letters, a digit and a separator, 9 characters; seven of them make 63, and
    // "ab" brings the folder to 65.
    for (int i = 0; i < 7; ++i)
        folder += "d123456" + std::to_string(i) + "/";
    folder += "ab"; // the 65th character; the separator after it is cut
    dir.write(folder + "/abcdefgh.mag", std::string("MAKI02 !"));
    ProgramRun shorter;
    // One letter less in the name: 2 + 65 + 1 + 7 + 4 = 79 characters, which still fits. No file
    // has this name, so the walk stays empty.
    shorter.args = {"c:" + folder + "/abcdefg.mag"};
    shorter.cwd = dir.path;
    ASSERT_EQ(run_hinoki(shorter).out, BANNER + SETUP + RESTORE) << "the folder is reachable";
    // This file does exist, yet the run has to end as if nothing matched, with status 0.
    std::string pattern = "c:" + folder + "\\abcdefgh.mag";
    ProgramRun run;
    run.args = {pattern};
    run.cwd = dir.path;
    ProgramResult r = run_hinoki(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + SETUP + RESTORE);
}

TEST(Run, RepeatEndsWithCtrlBreak)
{
    TempDir dir;
    dir.write("one.mag", std::string("MAKI02 1"));
    dir.write("two.mki", std::string("MAKI01C "));

    // TWO followed by ONE appears once the walk has started over, so the break falls in the second
    // round or later. The search without a match prints nothing after the setup, so the setup is
    // all there is to wait for.
    struct Case {
        const char* name;
        std::string pattern;
        std::string wait_for;
    } cases[] = {
        {"two files shown again and again", "*", name_line("TWO", ".MKI") + BAD_FORMAT + name_line("ONE", ".MAG")},
        {"no match searches again and again", "none", SETUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run;
        run.args = {"/r", c.pattern};
        run.cwd = dir.path;
        run.interrupt_after_output = c.wait_for;
        run.timeout_seconds = 30;
        ProgramResult r = run_hinoki(run);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        ASSERT_GE(r.out.size(), RESTORE.size());
        EXPECT_EQ(r.out.substr(r.out.size() - RESTORE.size()), RESTORE) << "the restore sequence comes last";
        // The first place where the sequence is found has to be the end of the output, so there is
        // no earlier one.
        EXPECT_EQ(r.out.find(RESTORE), r.out.size() - RESTORE.size()) << "and only once";
        EXPECT_EQ(r.out.rfind(BANNER + SETUP, 0), 0u);
        EXPECT_EQ(r.trace.substr(r.trace.size() - 6), "break\n");
        // Whole name lines only: nothing is lost between two files.
        std::string walked = r.out.substr(BANNER.size() + SETUP.size());
        walked.resize(walked.size() - RESTORE.size());
        std::string round = name_line("ONE", ".MAG") + BAD_FORMAT + name_line("TWO", ".MKI") + BAD_FORMAT;
        // Compares the output one round at a time. The break may cut the last round short, so min
        // limits that comparison to what is left, for example the ONE lines alone. Without a match
        // walked is empty and the loop does not run.
        for (size_t at = 0; at < walked.size(); at += round.size())
            EXPECT_EQ(walked.compare(at, round.size(), round, 0, std::min(round.size(), walked.size() - at)), 0);
    }
}

TEST(Run, ReaderThatGoesAwayEndsTheRunQuietly)
{
    TempDir dir;
    dir.write("one.mag", std::string("MAKI02 1"));
    // head leaves after 300 bytes, and the program's next writes meet a closed pipe. PIPESTATUS[0]
    // passes on the program's own status instead of head's; it is a bash array, so the command is
    // run by bash from a script.
    std::string command = "cd '" + dir.path.string() + "' && PC98_DISPLAY=none PC98_NOWAIT=1 '" HINOKI_BINARY
                          "' /r '*' 2>'" + (dir.path / "err").string() + "' | head -c 300 >/dev/null; "
                          "exit ${PIPESTATUS[0]}";
    std::string script_path = (dir.path / "pipe.sh").string();
    dir.write("pipe.sh", command + "\n");
    // With /r the program does not end by itself; timeout turns a hang into exit code 124, which
    // fails the check below.
    int result = std::system(("timeout 20 bash " + script_path).c_str());
    ASSERT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), 0);
    EXPECT_EQ(read_text(dir.path / "err"), "");
}

TEST(Run, CaptureAtTheEndOfEveryRun)
{
    TempDir dir;
    ProgramRun run;
    run.env = {{"PC98_CAPTURE", (dir.path / "shots").string()}};
    ProgramResult r = run_hinoki(run);
    EXPECT_EQ(r.status, 0);
    // Without arguments the machine does no setup, so the capture at the end is the whole trace.
    EXPECT_EQ(r.trace, "capture 0001\n");
    Capture png = read_capture(dir.path / "shots" / "0001.png");
    EXPECT_EQ(png.width, 640);
    EXPECT_EQ(png.height, 400);
}

TEST(Run, PortSettingChangesTheImBit)
{
    TempDir dir;
    ProgramRun run;
    // A pattern is needed, though nothing matches it: without one the run stops at the usage line
    // and the port is not read.
    run.args = {"x"};
    run.cwd = dir.path;
    run.env = {{"PC98_PORT31", "80"}};
    ProgramResult r = run_hinoki(run);
    // rfind with position 0 tests the start of the trace: the port read comes first and gives the
    // value set, in place of the default 00.
    EXPECT_EQ(r.trace.rfind("in 31 80\n", 0), 0u);
}

} // namespace
