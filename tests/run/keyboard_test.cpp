// Key waits after a picture: scripted through a pipe, broken by Ctrl-C,
// and on a terminal, which is left as it was found.
#include <gtest/gtest.h>
#include <termios.h>

#include "tests/support/pty.h"
#include "tests/support/support.h"
#include "converters/mki_encoder.h"
#include "tools/test_picture.h"

namespace {

// Counts only whole lines, each closed by a newline: in "key\nmonkey\n" the line "key" is found
// once, as the second match follows an n and not a line break.
size_t count_lines(const std::string& text, const std::string& line)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(line + "\n", at)) != std::string::npos; at += line.size() + 1)
        n += at == 0 || text[at - 1] == '\n';
    return n;
}

// Each picture carries its number in its comment, which the viewer prints, so a test can tell from
// the output which ones were shown.
struct Pictures {
    TempDir dir;
    Pictures(int count)
    {
        for (int i = 0; i < count; ++i) {
            Picture p = make_test_picture(640, 400, unsigned(i + 1));
            p.comment = "picture " + std::to_string(i);
            dir.write("p" + std::to_string(i) + ".mki", encode_mki(p));
        }
    }
};

TEST(Keyboard, EachKeyWaitReadsOneByteOfAPipe)
{
    Pictures pictures(3);
    ProgramRun run;
    run.args = {"/k", "*"};
    run.cwd = pictures.dir.path;
    run.input = "xx"; // two keys; the third wait meets the end of the input
    ProgramResult r = run_hinoki(run);
    EXPECT_EQ(r.status, 0);
    // One wait for each picture, the last included, although only two bytes were sent: the end of
    // the input ends a wait too.
    EXPECT_EQ(count_lines(r.trace, "key"), 3u);
    EXPECT_NE(r.out.find("picture 2"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - RESTORE.size()), RESTORE);
}

TEST(Keyboard, CtrlBreakDuringAKeyWaitEndsTheRun)
{
    Pictures pictures(2);
    ProgramRun run;
    run.args = {"/k", "*"};
    run.cwd = pictures.dir.path;
    run.hold_input_open = true; // no key ever comes
    // The break is sent only once the trace shows that the wait has begun, so it cannot arrive
    // while the picture is still being drawn.
    run.interrupt_after_trace = "key\n";
    run.timeout_seconds = 30;
    ProgramResult r = run_hinoki(run);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(r.out.size() - RESTORE.size()), RESTORE);
    EXPECT_EQ(r.out.find("picture 1"), std::string::npos) << "the remaining files are not shown";
    // The tail "key\nbreak\n" is ten characters long; on a shorter trace the subtraction below
    // would wrap around.
    ASSERT_GE(r.trace.size(), 10u);
    EXPECT_EQ(r.trace.substr(r.trace.size() - 10), "key\nbreak\n");
}

TEST(Keyboard, TerminalIsRawDuringTheWaitAndRestoredAfter)
{
    Pictures pictures(1);
    TempDir scratch;
    std::string trace = (scratch.path / "trace").string();
    PtyProgram program(hinoki_on_pty({"/k", "*"}, pictures.dir.path, {{"PC98_TRACE", trace}}));
    const termios& before = program.initial;
    // Asks again until the trace shows the wait and the terminal has both line input and echo off,
    // or thirty seconds have passed.
    bool waiting = program.read_until(30000, [&] {
        termios now;
        return read_text(trace).find("key\n") != std::string::npos && program.mode(now) &&
               !(now.c_lflag & ICANON) && !(now.c_lflag & ECHO);
    });
    EXPECT_TRUE(waiting) << "raw, no echo, during the key wait";
    // One byte without Enter is enough, as line input is off.
    ASSERT_TRUE(program.write("a"));
    ASSERT_TRUE(program.finish(30000));
    EXPECT_EQ(program.status, 0);
    termios after;
    ASSERT_TRUE(program.mode(after));
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO)) << "terminal restored";
}

} // namespace
