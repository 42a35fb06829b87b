// Back and forth through the pictures, in this process: the host's keys at
// a key wait, during a rise, during a /D wait, during a replay and in the
// hold after the last picture. What a run with the keys records (console bytes, trace,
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
    IN_REPLAY, // a replay's first change of the screen, unseen
};
enum Act { KEY, NAVIGATE, STOP };

struct Step {
    When when;
    Act act = KEY;
    Navigation asked = NAVIGATE_NEXT;
    int picture = 0;                        // at this picture (from 1) only; 0: at any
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
    std::vector<bool> taken;          // what machine_navigate said to each key through the pictures
    size_t unseen_waits = 0;          // waits with time to spare that a replay passed through
};

// The watcher that plays a script: a person at the keyboard.
struct Player {
    std::vector<Step> script;
    size_t next = 0;
    ViewerState* state = nullptr;
    Record* record = nullptr;
    bool key = false;
    int changes_in_picture = 0;
    size_t pictures = 0; // begun so far, the one shown the last

    Mark mark() const { return {state->console.size(), state->trace().size()}; }
    // Takes the steps due now.
    void turn(When when)
    {
        // After the first, only the steps that name this picture too.
        for (bool first = true; next < script.size() && script[next].when == when &&
                                (script[next].picture == 0 ? first : size_t(script[next].picture) == pictures);
             first = false) {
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
            record->taken.push_back(machine_navigate(step.asked));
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
            if (player.record && machine_run_mode == RUN_UNSEEN)
                player.turn(IN_REPLAY);
            if (player.record && machine_run_mode == RUN_SHOWN && ++player.changes_in_picture == 3)
                player.turn(IN_RISE);
        };
        e.time_passes = [](long long spare_us) {
            if (!player.record)
                return;
            if (machine_run_mode == RUN_UNSEEN) {
                player.record->unseen_waits += spare_us > 0;
                return;
            }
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
            ++player.pictures;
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
        player = {std::move(script), 0, nullptr, &record, false, 0, 0};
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

// What a run with keys must record: pieces of straight runs, in the order
// the pictures were shown.
struct Expected {
    std::string console, trace;
    std::vector<Bytes> captures;
    std::vector<std::string> titles;

    // From one mark to another (to the end when `to` is nullptr).
    Expected& piece(const Record& r, const Mark& from, const Mark* to)
    {
        console += r.console.substr(from.console, to ? to->console - from.console : std::string::npos);
        trace += r.trace.substr(from.trace, to ? to->trace - from.trace : std::string::npos);
        return *this;
    }
    // What came before the first picture.
    Expected& start(const Record& r) { return piece(r, {0, 0}, &r.starts[0]); }
    // Picture n (from 1) from its start to its wait, and its capture.
    Expected& picture(const Record& r, int n)
    {
        const size_t i = size_t(n - 1);
        captures.push_back(r.captures.at(i));
        titles.push_back(r.titles.at(i));
        return piece(r, r.starts.at(i), &r.waits.at(i));
    }
    // After the last wait: the end, and its capture.
    Expected& end(const Record& r)
    {
        captures.push_back(r.captures.back());
        return piece(r, r.waits.back(), nullptr);
    }
};

void expect_recorded(const Record& keyed, const Expected& e)
{
    EXPECT_EQ(keyed.titles, e.titles);
    EXPECT_EQ(keyed.console, e.console);
    EXPECT_EQ(without_capture_numbers(keyed.trace), without_capture_numbers(e.trace));
    EXPECT_EQ(keyed.captures, e.captures) << "pixel for pixel and palette entry";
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

Step at_wait(Navigation asked, int picture = 0) { return {AT_WAIT, NAVIGATE, asked, picture}; }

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
    ASSERT_GT(three.pair.copies_before_start, 100u);

    const KeyCase cases[] = {
        {"Left at the last: the one before, a MAG after a MAG", {at_wait(NAVIGATE_PREVIOUS, 3)}, {1, 2, 3, 2, 3}},
        {"Home at the last", {at_wait(NAVIGATE_FIRST, 3)}, {1, 2, 3, 1, 2, 3}},
        {"End at the first: the last, the one between never shown", {at_wait(NAVIGATE_LAST, 1)}, {1, 3}},
        {"End at the last: it rises again", {at_wait(NAVIGATE_LAST, 3)}, {1, 2, 3, 3}},
        {"Right: on, as a key", {at_wait(NAVIGATE_NEXT, 1), at_wait(NAVIGATE_NEXT, 2)}, {1, 2, 3}},
        {"Left at the first: nothing before it", {at_wait(NAVIGATE_PREVIOUS, 1)}, {1, 2, 3}},
        {"Left twice: two back", {at_wait(NAVIGATE_PREVIOUS, 3), at_wait(NAVIGATE_PREVIOUS, 3)}, {1, 2, 3, 1, 2, 3}},
        {"Left again while the replay is at the first: two back",
         {at_wait(NAVIGATE_PREVIOUS, 3), {IN_REPLAY, NAVIGATE, NAVIGATE_PREVIOUS}},
         {1, 2, 3, 1, 2, 3}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Record keyed = play(three.dir.path, {"/k", "*"}, c.script);
        Expected e;
        e.start(straight);
        for (int picture : c.shown)
            e.picture(straight, picture);
        expect_recorded(keyed, e.end(straight));
        EXPECT_EQ(keyed.cycles, straight.cycles) << "the clock of the last run, replays not counted";
    }
}

// Going back in the middle of a rise or of a /D wait: the record runs as
// the straight run's up to the key, then from the start of the picture
// before. On: the rest at once, all of it recorded as the straight run.
TEST(Navigation, DuringARiseOrADelay)
{
    ThreePictures three;
    const struct {
        const char* name;
        std::vector<std::string> args;
        Step step;
        int back_to;            // 0: on, the straight run's record
        size_t captures_before; // captures made before the key
    } cases[] = {
        {"Left while the last rises", {"/k", "*"}, {IN_RISE, NAVIGATE, NAVIGATE_PREVIOUS, 3}, 2, 2},
        {"Left while the second rises: a MAG after a MAG again", {"/k", "*"}, {IN_RISE, NAVIGATE, NAVIGATE_PREVIOUS, 2},
         1, 1},
        {"Home in the /D wait after the last", {"/d2", "*"}, {IN_DELAY, NAVIGATE, NAVIGATE_FIRST, 3}, 1, 3},
        {"Left in the /D wait after the second", {"/d2", "*"}, {IN_DELAY, NAVIGATE, NAVIGATE_PREVIOUS, 2}, 1, 2},
        {"Left in the /D wait after the last: the first replayed, its wait too", {"/d2", "*"},
         {IN_DELAY, NAVIGATE, NAVIGATE_PREVIOUS, 3}, 2, 3},
        {"Right while the first rises", {"/k", "*"}, {IN_RISE, NAVIGATE, NAVIGATE_NEXT, 1}, 0, 0},
        {"Right in the /D wait after the first", {"/d2", "*"}, {IN_DELAY, NAVIGATE, NAVIGATE_NEXT, 1}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool delays = c.args[0] == "/d2";
        Record straight = play(three.dir.path, c.args, {}, delays);
        Record keyed = play(three.dir.path, c.args, {c.step}, delays);
        ASSERT_EQ(keyed.acts.size(), 1u) << "the key was pressed";
        EXPECT_EQ(keyed.cycles, straight.cycles);
        EXPECT_EQ(keyed.unseen_waits, 0u) << "the replay passes the /D waits at once";
        if (c.back_to == 0) {
            EXPECT_EQ(keyed.console, straight.console);
            EXPECT_EQ(keyed.trace, straight.trace) << "the waits passed are recorded";
            EXPECT_EQ(keyed.captures, straight.captures);
            continue;
        }
        const Mark& key = keyed.acts[0];
        const Mark& back = straight.starts.at(size_t(c.back_to - 1));
        Expected e;
        e.piece(straight, {0, 0}, &key).piece(straight, back, nullptr);
        e.captures.assign(straight.captures.begin(), straight.captures.begin() + long(c.captures_before));
        e.captures.insert(e.captures.end(), straight.captures.begin() + c.back_to - 1, straight.captures.end());
        EXPECT_EQ(keyed.console, e.console);
        EXPECT_EQ(without_capture_numbers(keyed.trace), without_capture_numbers(e.trace));
        EXPECT_EQ(keyed.captures, e.captures);
    }
}

// After the last picture the last screen is held: Right does nothing
// there, Left goes back and the run goes on to its end again.
TEST(Navigation, InTheHoldAfterTheLastPicture)
{
    ThreePictures three;
    Record straight = play(three.dir.path, {"/k", "*"}, {});
    Record right = play(three.dir.path, {"/k", "*"}, {{AT_HOLD, NAVIGATE, NAVIGATE_NEXT}, {AT_HOLD, KEY}});
    EXPECT_EQ(right.taken, std::vector<bool>{false}) << "Right goes nowhere, so a presenter's hold stays";
    EXPECT_EQ(right.console, straight.console);
    EXPECT_EQ(right.captures, straight.captures);

    Record left = play(three.dir.path, {"/k", "*"}, {{AT_HOLD, NAVIGATE, NAVIGATE_PREVIOUS}});
    EXPECT_EQ(left.taken, std::vector<bool>{true});
    Expected e;
    e.start(straight).picture(straight, 1).picture(straight, 2).picture(straight, 3).end(straight);
    e.picture(straight, 2).picture(straight, 3).end(straight);
    expect_recorded(left, e);
}

// With /R the rounds follow one another: back from the first of a round is
// the last of the round before, End the last of this round.
TEST(Navigation, RoundsOfR)
{
    TempDir dir;
    PicturesSharingHistory pair = mag_pictures_sharing_history();
    dir.write("A.MAG", pair.second_file); // copies from the history of the picture before it
    dir.write("B.MAG", pair.first_file);
    const std::vector<std::string> args = {"/r", "/k", "*"};
    Record straight = play(dir.path, args, {{AT_WAIT}, {AT_WAIT}, {AT_WAIT}, {AT_WAIT}, {AT_WAIT, STOP}});
    ASSERT_EQ(straight.titles, (std::vector<std::string>{"A.MAG 1/2", "B.MAG 2/2", "A.MAG 1/2", "B.MAG 2/2",
                                                          "A.MAG 1/2"}));
    // Round 2's A differs from round 1's: the B before it filled the history.
    ASSERT_NE(straight.captures[0], straight.captures[2]);
    Record keyed = play(dir.path, args,
                        {at_wait(NAVIGATE_PREVIOUS, 3), {AT_WAIT}, at_wait(NAVIGATE_LAST, 5),
                         {AT_WAIT, STOP}});
    Expected e;
    e.start(straight);
    for (int picture : {1, 2, 3, 2, 3, 4})
        e.picture(straight, picture);
    expect_recorded(keyed, e);
}

// The title names a picture by its file's own name, not the 8.3 name or
// alias the DOS program sees, with its place among the pictures the walk
// takes (a file that is none among them: its name line is a picture's).
TEST(Navigation, TitlesNameTheFilesAsTheHostNamesThem)
{
    TempDir dir;
    const Bytes picture = encode_mki(make_test_picture(640, 400, 3));
    dir.write("a long picture name.mki", picture);
    dir.write("夕焼け.mag", encode_mag(make_test_picture(64, 16, 5)));
    dir.write("NOTES.MAG", std::string("no picture"));
    dir.write("OTHER.TXT", std::string("not matched"));
    dir.write("PLAN.MAP", std::string("matched by *.M*, passed over by the walk"));
    Record record = play(dir.path, {"*"}, {});
    EXPECT_EQ(record.titles,
              (std::vector<std::string>{"a long picture name.mki 1/3", "NOTES.MAG 2/3", "夕焼け.mag 3/3"}));
}

// A file changed or removed since it was shown is read as it is now, as a
// new run would read it.
TEST(Navigation, FilesAsTheyAreNow)
{
    ThreePictures three;
    const fs::path b = three.dir.path / "B.MAG";
    const Bytes other_b = encode_mag(make_test_picture(640, 400, 4));
    Record changed = play(three.dir.path, {"/k", "*"},
                          {{AT_WAIT, NAVIGATE, NAVIGATE_PREVIOUS, 3, [&] { three.dir.write("B.MAG", other_b); }}});
    Record changed_straight = play(three.dir.path, {"/k", "*"}, {});
    ASSERT_EQ(changed.titles.size(), 5u);
    EXPECT_EQ(changed.titles[3], "B.MAG 2/3");
    EXPECT_EQ(changed.captures[3], changed_straight.captures[1]);

    Record removed = play(three.dir.path, {"/k", "*"},
                          {{AT_WAIT, NAVIGATE, NAVIGATE_PREVIOUS, 3, [&] { fs::remove(b); }}});
    Record removed_straight = play(three.dir.path, {"/k", "*"}, {});
    ASSERT_EQ(removed.titles.size(), 4u);
    EXPECT_EQ(removed.titles[3], "C.MKI 2/2") << "the second picture is C now";
    EXPECT_EQ(removed.captures[3], removed_straight.captures[1]);
}

// Dropped on the window: a new run of what was dropped, with this run's
// options, its record after this one's.
TEST(Navigation, DroppedFilesAndFolders)
{
    ThreePictures three;
    const std::string c = (three.dir.path / "C.MKI").string(), folder = three.dir.path.string();
    const struct {
        const char* name;
        std::vector<std::string> dropped;
        std::vector<std::string> same_as; // the arguments of a new run
    } cases[] = {
        {"a file", {c}, {"/k", c}},
        {"a folder", {folder}, {"/k", folder + "/"}},
        {"two files", {c, (three.dir.path / "A.MAG").string()}, {"/k", c, (three.dir.path / "A.MAG").string()}},
        // In the root, where '/' and a name alone would be options (this
        // one is gone by the time the new run looks for it).
        {"a file in the root", {"/HINOKI-GONE.MAG"}, {"/k", "z:/HINOKI-GONE.MAG"}},
    };
    Record straight = play(three.dir.path, {"/k", "*"}, {});
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Record dropped = play(three.dir.path, {"/k", "*"},
                              {{AT_WAIT, NAVIGATE, NAVIGATE_DROPPED, 1, [&] {
                                    for (const std::string& path : k.dropped)
                                        machine_drop_path(path.c_str());
                                }}});
        Record fresh = play(three.dir.path, k.same_as, {});
        Expected e;
        e.start(straight).picture(straight, 1);
        e.console += fresh.console;
        e.trace += fresh.trace;
        e.captures.insert(e.captures.end(), fresh.captures.begin(), fresh.captures.end());
        e.titles.insert(e.titles.end(), fresh.titles.begin(), fresh.titles.end());
        expect_recorded(dropped, e);
    }
}

} // namespace
