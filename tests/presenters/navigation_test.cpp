// Back and forth through the pictures with the real program: its keys in a
// real window and on a terminal, its title, what is dropped on it. The
// pictures shown after a key are the straight run's, pixel for pixel and
// palette entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "converters/mag_encoder.h"
#include "converters/mki_encoder.h"
#include "tests/presenters/window_support.h"
#include "tests/support/pty.h"
#include "tests/support/support.h"
#include "tools/test_picture.h"

namespace fs = std::filesystem;

namespace {

class WindowNavigation : public WindowTest {};

// A and B are MAG pictures, B copying its first lines from what A left in
// the history; C is an MKI picture.
struct ThreePictures {
    TempDir dir;
    ThreePictures()
    {
        PicturesSharingHistory pair = mag_pictures_sharing_history();
        dir.write("A.MAG", pair.first_file);
        dir.write("B.MAG", pair.second_file);
        dir.write("C.MKI", encode_mki(make_test_picture(640, 400, 9)));
    }
    ProgramRun run(std::vector<std::string> args) const
    {
        ProgramRun r;
        r.args = std::move(args);
        r.cwd = dir.path;
        return r;
    }
};

std::vector<Capture> captures_in(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<Capture> all;
    for (const fs::path& f : files)
        all.push_back(read_capture(f));
    return all;
}

// Each capture as the one of the straight run it stands for.
void expect_captures(const std::vector<Capture>& got, const std::vector<Capture>& straight,
                     const std::vector<int>& shown)
{
    ASSERT_EQ(got.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE("capture " + std::to_string(i + 1));
        const Capture& want = straight.at(size_t(shown[i]));
        EXPECT_TRUE(same_pixels(got[i].pixels, want.pixels));
        EXPECT_EQ(got[i].palette, want.palette);
    }
}

size_t files_in(const fs::path& folder)
{
    std::error_code missing;
    size_t n = 0;
    for (fs::directory_iterator it(folder, missing), end; !missing && it != end; ++it)
        ++n;
    return n;
}

size_t key_waits(const fs::path& trace)
{
    std::string text = read_text(trace);
    size_t n = 0;
    for (size_t at = 0; (at = text.find("key\n", at)) != std::string::npos; at += 4)
        n += at == 0 || text[at - 1] == '\n';
    return n;
}

// The window's run, with its trace and captures where the test sees them.
struct Watched {
    TempDir place;
    fs::path trace = place.path / "trace", shots = place.path / "shots";
    ProgramRun with_records(ProgramRun run) const
    {
        run.env.push_back({"PC98_TRACE", trace.string()});
        run.env.push_back({"PC98_CAPTURE", shots.string()});
        return run;
    }
};

// Until the title names the picture (or begins so) and the run has
// waited for its key n times.
::testing::AssertionResult waits_at(WindowRun& run, const Watched& w, const std::string& title, size_t nth)
{
    std::string now;
    bool there = wait_until([&] {
        now = window_name(run.display, run.window);
        return now.starts_with(title) && key_waits(w.trace) >= nth;
    });
    if (there)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the title is '" << now << "', " << key_waits(w.trace) << " key waits";
}

// A key pressed once the window's title names the picture (or begins so)
// and the run has waited for a key that often.
struct KeyStep {
    std::string title;
    size_t waits;
    const char* key;
};

void play_keys(WindowRun& run, const Watched& w, const std::vector<KeyStep>& steps)
{
    for (const KeyStep& step : steps) {
        ASSERT_TRUE(waits_at(run, w, step.title, step.waits)) << "before " << step.key;
        run.key(step.key);
    }
}

TEST_F(WindowNavigation, KeysAndTitleAgainstAStraightRun)
{
    ThreePictures three;
    std::vector<Capture> straight; // A, B, C, the end
    Reference ref = reference_run(three.run({"/k", "*"}), &straight);
    ASSERT_EQ(straight.size(), 4u);
    const int A = 0, B = 1, C = 2, END = 3;

    Watched w;
    WindowRun run(display(), w.with_records(three.run({"/k", "*"})));
    ASSERT_TRUE(run.find());
    // End: the last; Left: the one before, a MAG after a MAG.
    play_keys(run, w, {{"hinoki - A.MAG (1 of 3)", 1, "End"}, {"hinoki - C.MKI (3 of 3)", 2, "Left"}});
    ASSERT_TRUE(waits_at(run, w, "hinoki - B.MAG (2 of 3)", 3));
    // The window shows it as the straight run left it at B's wait: B under
    // the text of its own name line.
    Reference at_b = {ref.console.substr(0, ref.console.find("\033*\033[5mC")), straight[B]};
    EXPECT_EQ(window_shows(run, {0, 0, 1280, 960}, at_b, unifont()), "");
    // Home, Right and Space; in the hold after the last picture on goes
    // nowhere and back does.
    play_keys(run, w,
              {{"hinoki - B.MAG (2 of 3)", 3, "Home"},
               {"hinoki - A.MAG (1 of 3)", 4, "Right"},
               {"hinoki - B.MAG (2 of 3)", 5, "space"},
               {"hinoki - C.MKI (3 of 3)", 6, "Return"},
               {ENDED_TITLE, 6, "Right"},
               {ENDED_TITLE, 6, "Prior"},
               {"hinoki - B.MAG (2 of 3)", 7, "Return"},
               {"hinoki - C.MKI (3 of 3)", 8, "Return"}});
    end_with_key(run);
    expect_captures(captures_in(w.shots), straight, {A, C, B, A, B, C, END, B, C, END});
    EXPECT_EQ(run.result.err, "");
}

// The program waits for a key now (the trace is written out as a wait
// begins).
bool waits_for_key(const fs::path& trace) { return read_text(trace).ends_with("key\n"); }

// Back in the middle of a rise, and in a /D wait: from there the picture
// asked for, as the straight run showed it.
TEST_F(WindowNavigation, BackDuringARiseAndADelay)
{
    ThreePictures three;
    const struct {
        const char* name;
        std::vector<std::string> args; // a rise of 1.6 s, or a wait of 1.5 s
        const char* key;
        size_t captures_before; // made when the key is pressed, the third picture showing
        std::vector<int> shown;
    } cases[] = {
        {"Left while the last rises", {"/k", "/l4", "*"}, "Left", 2, {0, 1, 1, 2, 3}},
        {"Home in the /D wait after the last", {"/d75", "*"}, "Home", 3, {0, 1, 2, 0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Capture> straight;
        reference_run(three.run(c.args), &straight);
        Watched w;
        ProgramRun paced = w.with_records(three.run(c.args));
        paced.nowait = false;
        paced.env.push_back({"PC98_SPEED", "max"}); // the waits take their time, the rest none
        WindowRun run(display(), paced);
        ASSERT_TRUE(run.find());
        // Keys pass the /K waits (typed again, as one typed just before a
        // wait is type-ahead) until the third picture shows.
        ASSERT_TRUE(wait_until([&] {
            if (waits_for_key(w.trace))
                run.key("Return");
            return window_name(display(), run.window) == "hinoki - C.MKI (3 of 3)" &&
                   files_in(w.shots) == c.captures_before;
        }));
        run.key(c.key);
        EXPECT_TRUE(wait_until([&] {
            if (waits_for_key(w.trace))
                run.key("Return");
            return window_name(display(), run.window).starts_with(ENDED_TITLE);
        }, 60));
        end_with_key(run);
        expect_captures(captures_in(w.shots), straight, c.shown);
    }
}

// With /R: back from the first picture of a round is the last of the
// round before; End is the last of this round.
TEST_F(WindowNavigation, RoundsOfR)
{
    TempDir dir;
    PicturesSharingHistory pair = mag_pictures_sharing_history();
    dir.write("A.MAG", pair.second_file); // copies from what the picture before it left
    dir.write("B.MAG", pair.first_file);
    ProgramRun repeated;
    repeated.args = {"/r", "/k", "*"};
    repeated.cwd = dir.path;

    // The straight run: A, B, A of the second round.
    Watched plain;
    std::vector<Capture> straight;
    {
        WindowRun run(display(), plain.with_records(repeated));
        ASSERT_TRUE(run.find());
        play_keys(run, plain,
                  {{"hinoki - A.MAG (1 of 2)", 1, "Return"},
                   {"hinoki - B.MAG (2 of 2)", 2, "Return"},
                   {"hinoki - A.MAG (1 of 2)", 3, "q"}});
        run.join();
        straight = captures_in(plain.shots);
        ASSERT_EQ(straight.size(), 4u) << "three waits and the end";
        ASSERT_FALSE(same_pixels(straight[0].pixels, straight[2].pixels)) << "the second round's A differs";
    }
    Watched w;
    WindowRun run(display(), w.with_records(repeated));
    ASSERT_TRUE(run.find());
    play_keys(run, w,
              {{"hinoki - A.MAG (1 of 2)", 1, "Return"},
               {"hinoki - B.MAG (2 of 2)", 2, "Return"},
               {"hinoki - A.MAG (1 of 2)", 3, "Left"},  // the first round's last
               {"hinoki - B.MAG (2 of 2)", 4, "Right"},
               {"hinoki - A.MAG (1 of 2)", 5, "End"},   // the second round's last
               {"hinoki - B.MAG (2 of 2)", 6, "q"}});
    run.join();
    // B and the blank lines below it are its screen in every round.
    expect_captures(captures_in(w.shots), straight, {0, 1, 2, 1, 2, 1, 1});
}

// A file or a folder dropped on the window is a new run of what was
// dropped, with the options of this one, in the same window.
TEST_F(WindowNavigation, DroppedOnTheWindow)
{
    ThreePictures three;
    TempDir other;
    other.write("SKY.MKI", encode_mki(make_test_picture(640, 400, 4)));
    Watched w;
    WindowRun run(display(), w.with_records(three.run({"/k", "A.MAG"})));
    ASSERT_TRUE(run.find());
    const std::string window = run.window;
    ASSERT_TRUE(waits_at(run, w, "hinoki - A.MAG (1 of 1)", 1));
    ASSERT_EQ(drop_files(display(), run.window, {(other.path / "SKY.MKI").string()}), "");
    ASSERT_TRUE(waits_at(run, w, "hinoki - SKY.MKI (1 of 1)", 2)) << "with /K still";
    run.key("Return");
    ASSERT_TRUE(run.ended());
    ASSERT_EQ(drop_files(display(), run.window, {three.dir.path.string()}), "") << "a folder, in the hold";
    ASSERT_TRUE(waits_at(run, w, "hinoki - A.MAG (1 of 3)", 3));
    EXPECT_EQ(run.window, window) << "the same window";
    run.key("q");
    run.join();
    run.window.clear();
    std::string out = run.result.out;
    size_t banners = 0;
    for (size_t at = 0; (at = out.find("Hinoki  Version 1.18", at)) != std::string::npos; ++at)
        ++banners;
    EXPECT_EQ(banners, 3u) << "a new run for each drop";
    EXPECT_NE(out.find("SKY     .MKI"), std::string::npos);
}

// On a terminal that draws the screen, the arrow keys' sequences (and
// Home, End, Page Up and Down) are the host's keys as in the window, in
// its hold too; on one that shows only the text, at the /K waits. A
// sequence that comes in two pieces is still one key.
TEST(TerminalNavigation, ArrowKeysOnAPseudoTerminal)
{
    ThreePictures three;
    std::vector<Capture> straight;
    reference_run(three.run({"/k", "*"}), &straight);
    const int A = 0, B = 1, C = 2, END = 3;
    struct Press {
        std::string bytes;
        size_t waits; // at the key wait of this number, or in the hold after it
        bool in_hold = false;
        std::string then = ""; // the sequence's rest, a moment later: one key still
    };
    const struct {
        const char* name;
        const char* display;
        std::vector<Press> presses;
        std::vector<int> shown;
    } cases[] = {
        {"the screen drawn with sixels",
         "terminal",
         {{"\033[F", 1}, {"\033", 2, false, "[D"}, {"\033OH", 3}, {"\033[C", 4}, {"\033[6~", 5}, {"x", 6}, {"\033[D", 6, true},
          {"x", 7}, {"x", 8}, {"x", 8, true}},
         {A, C, B, A, B, C, END, B, C, END}},
        {"the text only", "none", {{"\033[F", 1}, {"\033", 2, false, "[1;5D"}, {"\033[5~", 3}, {"x", 4}, {"x", 5}, {"x", 6}},
         {A, C, B, A, B, C, END}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A piece written late (the machine loaded) would be taken alone
        // rightly: such a try proves nothing and is made again.
        for (int attempt = 1;; ++attempt) {
            TempDir place;
            const fs::path trace = place.path / "trace", shots = place.path / "shots";
            PtyProgramOptions options = hinoki_on_pty(
                {"/k", "*"}, three.dir.path,
                {{"PC98_DISPLAY", c.display}, {"PC98_TRACE", trace.string()}, {"PC98_CAPTURE", shots.string()}});
            options.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
            options.rows = 40;
            options.columns = 100;
            options.x_pixels = 600;
            options.y_pixels = 520;
            PtyProgram program(options);
            bool answered = false, late = false;
            size_t next = 0, out_at_press = 0;
            auto ready_since = std::chrono::steady_clock::time_point::max();
            program.finish(60000, [&] {
                if (!answered && program.out.find("\033[c") != std::string::npos) {
                    answered = true;
                    program.write("\033[?63;1;2;4;6;9;15;22c"); // a VT340 with sixels
                }
                if (next >= c.presses.size())
                    return;
                // Each key once the run has stood a moment where it is meant
                // for: its key wait, or the hold after it (the line saying so).
                const Press& press = c.presses[next];
                bool there =
                    key_waits(trace) == press.waits &&
                    (press.in_hold ? program.out.find("press a key to leave", out_at_press) != std::string::npos
                                   : waits_for_key(trace));
                auto now = std::chrono::steady_clock::now();
                if (!there) {
                    ready_since = std::chrono::steady_clock::time_point::max();
                    return;
                }
                if (ready_since == std::chrono::steady_clock::time_point::max())
                    ready_since = now;
                if (now - ready_since < std::chrono::milliseconds(300))
                    return;
                out_at_press = program.out.size();
                ready_since = std::chrono::steady_clock::time_point::max();
                program.write(press.bytes);
                if (!press.then.empty()) {
                    // Read alone by now, well within the wait for the rest.
                    const auto first = std::chrono::steady_clock::now();
                    std::this_thread::sleep_for(std::chrono::milliseconds(15));
                    program.write(press.then);
                    late = late || std::chrono::steady_clock::now() - first > std::chrono::milliseconds(25);
                }
                ++next;
            });
            if (late && attempt < 5)
                continue;
            ASSERT_FALSE(late) << "the sequence's rest was written late in every try";
            ASSERT_FALSE(program.timed_out) << next << " keys typed";
            EXPECT_EQ(program.status, 0);
            expect_captures(captures_in(shots), straight, c.shown);
            termios after;
            EXPECT_TRUE(program.mode(after) && same_terminal_mode(program.initial, after)) << "left as found";
            break;
        }
    }
}

} // namespace
