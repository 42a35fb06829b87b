// Back and forth through the pictures, in this process: the host's keys at
// a key wait, during a rise, during a /D wait and in the hold after the
// last picture. What a run with the keys records (console bytes, trace,
// captures, the cycle clock) is the straight run's, piece by piece, in the
// order the pictures were shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "converters/mag_encoder.h"
#include "converters/mki_encoder.h"
#include "driver/driver.h"
#include "machine/events.h"
#include "machine/machine.h"
#include "tests/support/support.h"
#include "tools/test_picture.h"

namespace {

namespace fs = std::filesystem;

// When a step of a script is taken.
enum When {
    AT_WAIT,  // a /K wait
    IN_RISE,  // the picture's rise, some lines in
    IN_DELAY, // a /D wait
    AT_HOLD,  // the hold after the run's end
};
enum Act { KEY, NAVIGATE, STOP };

struct Step {
    When when;
    Act act = KEY;
    Navigation asked = NAVIGATE_NEXT;
    std::function<void()> before = nullptr; // done first (a file changed, a path dropped)
};

struct StopRun {}; // thrown by the watcher: a /R run ends here, in the test

// Where the run stood at a moment: its console and trace so far.
struct Mark {
    size_t console, trace;
};

struct Record {
    std::string console, trace;
    std::vector<Bytes> captures;
    uint64_t cycles = 0;
    std::vector<std::string> titles; // "name number/count" at each picture
    std::vector<Mark> starts, waits;  // at each picture's start, at each wait
    std::vector<Mark> acts;           // at each step taken in a rise or a delay
};

// The watcher that plays a script: a person at the keyboard.
struct Player {
    std::vector<Step> script;
    size_t next = 0;
    ViewerState* state = nullptr;
    Record* record = nullptr;
    bool key = false;
    int changes_in_picture = 0;

    Mark mark() const { return {state->console.size(), state->trace().size()}; }
    // Takes the steps due now.
    void turn(When when)
    {
        while (next < script.size() && script[next].when == when) {
            const Step& step = script[next++];
            if (when == IN_RISE || when == IN_DELAY)
                record->acts.push_back(mark());
            if (step.before)
                step.before();
            if (step.act == STOP)
                throw StopRun{};
            if (step.act == KEY) {
                key = true;
                return;
            }
            machine_navigate(step.asked);
        }
        if (when == AT_WAIT) // nothing asked: a plain key
            key = true;
    }
};
Player player;
bool in_wait; // the wait's first turn has been marked

const MachineEvents& player_events()
{
    static const MachineEvents events = [] {
        MachineEvents e{};
        e.screen_changed = [] {
            if (player.record && machine_run_mode == RUN_SHOWN && ++player.changes_in_picture == 3)
                player.turn(IN_RISE);
        };
        e.time_passes = [](long long spare_us) {
            if (!player.record)
                return;
            if (spare_us > 0 && spare_us < WAIT_WITHOUT_END)
                return player.turn(IN_DELAY);
            if (spare_us != WAIT_WITHOUT_END)
                return;
            if (machine_run_ended)
                return player.turn(AT_HOLD);
            if (!in_wait) {
                in_wait = true;
                player.record->waits.push_back(player.mark());
            }
            player.turn(AT_WAIT);
        };
        e.gives_keys = [] { return player.record != nullptr; };
        e.take_key = [] {
            bool typed = player.key;
            player.key = false;
            in_wait = in_wait && !typed;
            return typed;
        };
        e.holding = [] { return machine_run_ended && player.next < player.script.size(); };
        e.picture_named = [](const char* name, unsigned number, unsigned count) {
            if (!player.record)
                return;
            player.record->titles.push_back(std::string(name) + " " + std::to_string(number) + "/" +
                                            std::to_string(count));
            player.record->starts.push_back(player.mark());
            player.changes_in_picture = 0;
            in_wait = false;
        };
        return e;
    }();
    return events;
}

// The captures' numbers count what was shown; the rest of each line is
// the straight run's.
std::string without_capture_numbers(const std::string& trace)
{
    return std::regex_replace(trace, std::regex("capture [0-9]{4}"), "capture");
}

Record play(const fs::path& folder, std::vector<std::string> args, std::vector<Step> script, bool wait_for_real = false)
{
    Record record;
    {
        player = {std::move(script), 0, nullptr, &record, false, 0};
        machine_events_join(player_events()); // before the reset, which asks it for keys
        ViewerState state;
        player.state = &state;
        in_wait = false;
        machine_nowait = !wait_for_real;
        TempDir shots;
        machine_set_capture_dir((shots.path / "c").c_str());
        args.insert(args.begin(), "hinoki");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        fs::path was = fs::current_path();
        fs::current_path(folder);
        try {
            host_run(int(args.size()), argv.data());
        } catch (StopRun&) {
        }
        fs::current_path(was);
        record.console = state.console;
        record.trace = state.trace();
        record.cycles = machine_cycles;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(shots.path / "c"))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files)
            record.captures.push_back(read_file(f));
        player = {};
    }
    return record;
}

// What the straight run recorded from one mark to another (to its end
// when `to` is nullptr).
std::string console_piece(const Record& r, const Mark& from, const Mark* to)
{
    return r.console.substr(from.console, to ? to->console - from.console : std::string::npos);
}
std::string trace_piece(const Record& r, const Mark& from, const Mark* to)
{
    return r.trace.substr(from.trace, to ? to->trace - from.trace : std::string::npos);
}

// A's last lines are what B's first copy from the MAG history; C is an MKI.
struct ThreePictures {
    TempDir dir;
    PicturesSharingHistory pair = mag_pictures_sharing_history();
    ThreePictures()
    {
        dir.write("A.MAG", pair.first_file);
        dir.write("B.MAG", pair.second_file);
        dir.write("C.MKI", encode_mki(make_test_picture(640, 400, 9)));
    }
};

// The straight run shows 1, 2, 3; a run with keys shows `shown`, each
// picture's record from its start to its wait as the straight run's, and
// ends as it does.
struct KeyCase {
    const char* name;
    std::vector<Step> script;
    std::vector<int> shown; // pictures 1..3 in the order shown
};

TEST(Navigation, AtAKeyWaitThePictureAskedForRisesAsItDidFirst)
{
    ThreePictures three;
    Record straight = play(three.dir.path, {"/k", "*"}, {});
    ASSERT_EQ(straight.titles, (std::vector<std::string>{"A.MAG 1/3", "B.MAG 2/3", "C.MKI 3/3"}));
    ASSERT_EQ(straight.captures.size(), 4u) << "one at each wait, one at the end";
    ASSERT_EQ(straight.waits.size(), 3u);

    auto at_wait = [](Navigation asked) { return Step{AT_WAIT, NAVIGATE, asked}; };
    const KeyCase cases[] = {
        {"Left at the last: the one before, a MAG after a MAG", {{AT_WAIT}, {AT_WAIT}, at_wait(NAVIGATE_PREVIOUS)},
         {1, 2, 3, 2, 3}},
        {"Home at the last", {{AT_WAIT}, {AT_WAIT}, at_wait(NAVIGATE_FIRST)}, {1, 2, 3, 1, 2, 3}},
        {"End at the first: the last, the one between never shown", {at_wait(NAVIGATE_LAST)}, {1, 3}},
        {"End at the last: it rises again", {{AT_WAIT}, {AT_WAIT}, at_wait(NAVIGATE_LAST)}, {1, 2, 3, 3}},
        {"Right: on, as a key", {at_wait(NAVIGATE_NEXT), at_wait(NAVIGATE_NEXT)}, {1, 2, 3}},
        {"Left at the first: nothing before it", {at_wait(NAVIGATE_PREVIOUS)}, {1, 2, 3}},
        {"Left twice: two back", {{AT_WAIT}, {AT_WAIT}, at_wait(NAVIGATE_PREVIOUS), at_wait(NAVIGATE_PREVIOUS)},
         {1, 2, 3, 1, 2, 3}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Record keyed = play(three.dir.path, {"/k", "*"}, c.script);
        std::string console = console_piece(straight, {0, 0}, &straight.starts[0]);
        std::string trace = trace_piece(straight, {0, 0}, &straight.starts[0]);
        std::vector<Bytes> captures;
        std::vector<std::string> titles;
        for (int picture : c.shown) {
            const size_t i = size_t(picture - 1);
            console += console_piece(straight, straight.starts[i], &straight.waits[i]);
            trace += trace_piece(straight, straight.starts[i], &straight.waits[i]);
            captures.push_back(straight.captures[i]);
            titles.push_back(straight.titles[i]);
        }
        console += console_piece(straight, straight.waits.back(), nullptr);
        trace += trace_piece(straight, straight.waits.back(), nullptr);
        captures.push_back(straight.captures.back());
        EXPECT_EQ(keyed.titles, titles);
        EXPECT_EQ(keyed.console, console);
        EXPECT_EQ(without_capture_numbers(keyed.trace), without_capture_numbers(trace));
        EXPECT_EQ(keyed.captures, captures) << "pixel for pixel and palette entry";
        EXPECT_EQ(keyed.cycles, straight.cycles) << "the clock of the last run, replays not counted";
    }
}

} // namespace
