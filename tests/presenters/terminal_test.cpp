// The console on a host terminal: the translation as bytes, and the real
// program on a pseudo-terminal leaving it as it found it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "presenters/terminal_text.h"
#include "tests/support/pty.h"
#include "tests/support/support.h"

namespace {

// The writes go to one TerminalState in turn and their outputs are joined before the comparison
// with expected. A case can therefore cut a character or sequence anywhere, but does not check
// which write gives out the bytes.
struct TranslationCase {
    const char* name;
    std::vector<std::string> writes;
    std::string expected;
};

TEST(TerminalTranslation, ConsoleBytesBecomeTerminalBytes)
{
    const std::string fa = sjis("フ");
    const TranslationCase cases[] = {
        {"ASCII and line ends pass", {"Hinoki  Version 1.18\r\n\tx\b"}, "Hinoki  Version 1.18\r\n\tx\b"},
        {"Shift-JIS becomes UTF-8", {sjis("\n>ファイルオープンに失敗しました\n")}, "\n>ファイルオープンに失敗しました\n"},
        {"a character split across two writes", {fa.substr(0, 1), fa.substr(1)}, "フ"},
        {"half-width katakana", {"\xB1\xDF"}, "ｱﾟ"},
        {"NEC row 13", {"\x87\x40"}, "①"},
        {"clear the text screen", {"\033*"}, "\033[H\033[2J"},
        {"blinking", {"\033[5m"}, "\033[5m"},
        {"attributes reset", {"\033[m", "\033[0m"}, "\033[m\033[m"},
        {"function-key line dropped", {"\033[>1h\033[>1l"}, ""},
        {"cursor hidden and shown", {"\033[>5h", "\033[>5l"}, "\033[?25l\033[?25h"},
        {"a sequence split across writes", {"\033[", ">5", "h"}, "\033[?25l"},
        {"the per-file name line", {"\033*\033[5mPIC     .MAG"}, "\033[H\033[2J\033[5mPIC     .MAG"},
        {"other sequences dropped", {"a\033[2Jb\033=!!c\033(Bd\033De"}, "abcde"},
        {"other controls dropped", {"a\x01\x0c\x7F" "b\a"}, "ab\a"},
        {"bytes that are no character", {"\x80\xA0\xFD"}, "\uFFFD\uFFFD\uFFFD"},
        {"a lead byte with a bad trail", {"\x83", " A"}, "\uFFFD A"},
        {"a lead byte before an escape", {"\x83\033[5m"}, "\uFFFD\033[5m"},
    };
    for (const TranslationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each case, kept across its writes: a waiting lead byte or half a
        // sequence must reach the next write but not the next case.
        TerminalState state;
        std::string out;
        for (const std::string& w : c.writes)
            out += terminal_translate(state, w.data(), w.size());
        EXPECT_EQ(out, c.expected);
    }
}

// finish is what terminal_finish alone must return after written has been translated.
struct FinishCase {
    const char* name;
    std::string written;
    std::string finish;
};

TEST(TerminalTranslation, FinishLeavesTheTerminalAsFound)
{
    // Only what is still changed gets undone. The viewer's whole run resets its own attributes, so
    // finish just shows the cursor; broken off while blinking, it resets the attributes first and
    // then shows the cursor. A waiting lead byte comes out as U+FFFD before the reset.
    const FinishCase cases[] = {
        {"nothing changed", "text\n", ""},
        {"the viewer's whole run", "\033[>1h\033[>5h\033*\033[5mPIC     .MAG\033[m\033[>1l", "\033[?25h"},
        {"broken off while blinking", "\033[>1h\033[>5h\033*\033[5mPIC", "\033[m\033[?25h"},
        {"cursor shown again by the program", "\033[>5h\033[>5l", ""},
        {"a lead byte left waiting", "\033[5m\x83", "\uFFFD\033[m"},
    };
    for (const FinishCase& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalState state;
        // The translated bytes are dropped here; the call matters for what it leaves in state.
        terminal_translate(state, c.written.data(), c.written.size());
        EXPECT_EQ(terminal_finish(state), c.finish);
        EXPECT_EQ(terminal_finish(state), "") << "a second finish has nothing left to do";
    }
}

// ---- the real program on a pseudo-terminal ----

bool ends_with(const std::string& text, const std::string& tail)
{
    // The length is checked first: for a text shorter than the tail the unsigned subtraction would
    // wrap round and compare would throw std::out_of_range.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(TerminalRun, ShowsReadableTextAndRestoresAtTheEnd)
{
    TempDir dir;
    dir.write("JUNK.TXT", std::string("not a picture"));
    PtyProgram run(hinoki_on_pty({"*.txt"}, dir.path));
    run.finish(60000);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0);
    // The terminal's line discipline turns each LF into CR LF.
    EXPECT_EQ(run.out, "Hinoki  Version 1.18\r\n\033[?25l\033[H\033[2J\033[5mJUNK    .TXT\r\n"
                       ">フォーマットが異常です\r\n\033[m\033[?25h");
}

// Printed before the console clears the screen, a line would be gone
// before the user could read it.
TEST(TerminalRun, HostLinesComeAfterTheTextScreenIsBack)
{
    TempDir dir;
    dir.write("JUNK.TXT", std::string("not a picture"));
    // Each tail begins with these nine bytes, so a host line printed before the restore cannot
    // match.
    const std::string restored = "\033[m\033[?25h";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string tail;
    } cases[] = {
        {"a setting not understood", {"*.txt"}, restored + "hinoki: PC98_PIXELS=round: not square or 4:3; 4:3 is used\r\n"},
        {"and no match", {"x"},
         restored + "hinoki: PC98_PIXELS=round: not square or 4:3; 4:3 is used\r\n"
                    "hinoki: no picture matched x in " + dir.path.string() + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run with a setting the program does not accept, which is why both tails carry
        // the PC98_PIXELS line.
        PtyProgram run(hinoki_on_pty(c.args, dir.path, {{"PC98_PIXELS", "round"}}));
        run.finish(60000);
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(ends_with(run.out, c.tail)) << run.out;
        // The expected offset is the first byte behind the restore: with 200 bytes of output and a
        // tail of 90, 200 - 90 + 9 = 119. find gives the first match, so an earlier copy of a host
        // line would give a smaller offset. The banner's capital H does not match.
        EXPECT_EQ(run.out.find("hinoki: "), run.out.size() - c.tail.size() + restored.size()) << "once, at the end";
    }
}

struct EndingCase {
    const char* name;
    std::string action; // "ctrl-c" typed on the terminal, or "term" for SIGTERM
    // An exit by the program itself has its status and signal 0; a death by signal has status -1
    // and the signal's number.
    int status, signal;
};

TEST(TerminalRun, TerminalIsRestoredHoweverTheRunEnds)
{
    TempDir dir;
    dir.write("JUNK.TXT", std::string("not a picture"));
    const EndingCase cases[] = {
        {"Ctrl-C typed on the terminal", "ctrl-c", 0, 0},
        {"killed with SIGTERM", "term", -1, SIGTERM},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool acted = false;
        // /R goes on showing the file until it is stopped; the name blinks.
        PtyProgram run(hinoki_on_pty({"/r", "*.txt"}, dir.path));
        // One pass in the first run test prints about 100 bytes, so 4000 means the name has been
        // shown many times. acted keeps later calls from repeating the action.
        run.finish(60000, [&] {
            if (acted || run.out.size() < 4000)
                return;
            acted = true;
            if (c.action == "ctrl-c")
                run.write("\x03");
            else
                kill(run.pid, SIGTERM);
        });
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.signal, c.signal);
        // rfind takes the last of each sequence, because the loop prints the name many times.
        // "\033[m" cannot match inside "\033[5m", so a blink is not taken for a reset.
        size_t blink = run.out.rfind("\033[5m"), reset = run.out.rfind("\033[m"), shown = run.out.rfind("\033[?25h");
        ASSERT_NE(blink, std::string::npos);
        EXPECT_TRUE(reset != std::string::npos && reset > blink) << "attributes reset after the last blink";
        EXPECT_TRUE(shown != std::string::npos && shown > blink) << "cursor shown again";
        EXPECT_TRUE(ends_with(run.out, "\033[?25h")) << "nothing after the restore";
    }
}

} // namespace
