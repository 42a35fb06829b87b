// The machine's speed through the real program: a paced run takes the
// time its clock says, gives the same bytes at every speed, and still ends
// at once on Ctrl-C.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "converters/mag_encoder.h"
#include "converters/mki_encoder.h"
#include "driver/driver.h"
#include "machine/machine.h"
#include "tests/support/pty.h"
#include "tests/support/support.h"
#include "tools/test_picture.h"

namespace fs = std::filesystem;

namespace {

// The cycles the run costs, from the same run in this process: the
// machine's own clock, whatever the host's speed.
uint64_t run_cycles(const fs::path& cwd, const std::vector<std::string>& args)
{
    const fs::path here = fs::current_path();
    fs::current_path(cwd);
    ViewerState state;
    std::vector<std::string> texts = {"hinoki"};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> arguments;
    for (std::string& text : texts)
        arguments.push_back(text.data());
    arguments.push_back(nullptr);
    hinoki_run(int(texts.size()), arguments.data());
    fs::current_path(here);
    return machine_cycles;
}

double seconds_of(const ProgramRun& run, ProgramResult& result)
{
    auto start = std::chrono::steady_clock::now();
    result = run_hinoki(run);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Fixture {
    TempDir dir;
    const std::string pattern = "*";
    Fixture()
    {
        Picture picture = make_test_picture(640, 400, 7);
        dir.write("A.MAG", encode_mag(picture));
        dir.write("B.MKI", encode_mki(picture));
    }
};

TEST(Speed, SameBytesAtEverySpeed)
{
    Fixture f;
    const std::vector<std::pair<std::string, std::string>> speeds[] = {
        {{"PC98_SPEED", "max"}},
        {{"PC98_SPEED", "400"}},
        {{"PC98_SPEED", "400"}, {"PC98_NOWAIT", "1"}},
        {},
    };
    ProgramResult first;
    for (size_t i = 0; i < std::size(speeds); ++i) {
        SCOPED_TRACE(i);
        TempDir shots;
        ProgramRun run;
        run.cwd = f.dir.path;
        run.args = {"/p", "/d1", f.pattern};
        run.nowait = false;
        run.env = speeds[i];
        run.env.push_back({"PC98_CAPTURE", shots.path.string()});
        ProgramResult r = run_hinoki(run);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::vector<Bytes> pngs;
        for (const char* name : {"0001.png", "0002.png", "0003.png"})
            pngs.push_back(read_file(shots.path / name));
        static std::vector<Bytes> first_pngs;
        if (i == 0) {
            first = r;
            first_pngs = pngs;
            EXPECT_FALSE(pngs[2].empty());
            continue;
        }
        EXPECT_EQ(r.out, first.out);
        EXPECT_EQ(r.trace, first.trace);
        EXPECT_TRUE(pngs == first_pngs) << "the captures";
    }
}

// Held to N MHz, the run takes its cycles / N microseconds: never less,
// and no more than the host's own work on top of that.
TEST(Speed, PacedRunTakesTheTimeOfItsClock)
{
    Fixture f;
    const uint64_t cycles = run_cycles(f.dir.path, {f.pattern});
    ASSERT_GT(cycles, 10'000'000u);
    const double model_seconds = 1.5;
    const double mhz = double(cycles) / model_seconds / 1e6;

    ProgramRun run;
    run.cwd = f.dir.path;
    run.args = {f.pattern};
    run.nowait = false;
    run.env = {{"PC98_SPEED", "max"}};
    ProgramResult unpaced, paced;
    const double host_seconds = seconds_of(run, unpaced);
    run.env = {{"PC98_SPEED", std::to_string(mhz)}};
    const double seconds = seconds_of(run, paced);

    EXPECT_EQ(paced.out, unpaced.out);
    EXPECT_EQ(paced.err, "");
    // The last slice of pacing (10 ms) may be cut short by the end.
    EXPECT_GE(seconds, model_seconds - 0.02);
    EXPECT_LE(seconds, model_seconds + 4 * host_seconds + 1.0);
}

TEST(Speed, CtrlCEndsAPacedRiseAtOnce)
{
    Fixture f;
    const uint64_t cycles = run_cycles(f.dir.path, {f.pattern}); // a key wait adds next to nothing
    const double model_seconds = 60;
    ProgramRun run;
    run.cwd = f.dir.path;
    run.args = {"/k", f.pattern};
    run.nowait = false;
    run.env = {{"PC98_SPEED", std::to_string(double(cycles) / model_seconds / 1e6)}};
    run.interrupt_after_trace = "out a2 70"; // in the rise, once the trace has written its first block
    ProgramResult r;
    double seconds = seconds_of(run, r);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(seconds, model_seconds / 4);
    EXPECT_TRUE(r.trace.ends_with("break\n")) << r.trace.substr(r.trace.size() > 200 ? r.trace.size() - 200 : 0);
    size_t steps = 0;
    for (size_t at = 0; (at = r.trace.find("out a2 70\n", at)) != std::string::npos; ++at)
        ++steps;
    EXPECT_GT(steps, 0u);
    EXPECT_LT(steps, 400u) << "the first picture had not risen";
    EXPECT_TRUE(r.out.ends_with(RESTORE));
}

// At the slowest speed the break's own work (the text screen given back)
// would take seconds: the end comes at once all the same.
TEST(Speed, CtrlCEndsAtOnceAtTheSlowestSpeed)
{
    Fixture f;
    PtyProgramOptions options = hinoki_on_pty({f.pattern}, f.dir.path, {{"PC98_SPEED", "0.01"}, {"PC98_NOWAIT", "0"}});
    PtyProgram program(options);
    ASSERT_TRUE(program.read_until(30000, [&] { return program.out.find("Hinoki") != std::string::npos; }));
    auto asked = std::chrono::steady_clock::now();
    program.write("\x03");
    ASSERT_TRUE(program.finish(30000));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_EQ(program.status, 0);
    EXPECT_LT(seconds, 1.0);
}

TEST(Speed, SpeedSettingsThatAreNotUnderstoodAreSaid)
{
    const struct {
        const char* value;
        const char* err;
    } cases[] = {
        {"max", ""},
        {"8", ""},
        {"0.5", ""},
        {"0.01", ""},   // the slowest
        {"100000", ""}, // the fastest
        {"0.0099", "hinoki: PC98_SPEED=0.0099: not max or a speed in MHz such as 10; 10 MHz in a window\n"},
        {"100000.1", "hinoki: PC98_SPEED=100000.1: not max or a speed in MHz such as 10; 10 MHz in a window\n"},
        {"inf", "hinoki: PC98_SPEED=inf: not max or a speed in MHz such as 10; 10 MHz in a window\n"},
        {"fast", "hinoki: PC98_SPEED=fast: not max or a speed in MHz such as 10; 10 MHz in a window\n"},
        {"0", "hinoki: PC98_SPEED=0: not max or a speed in MHz such as 10; 10 MHz in a window\n"},
        {"10MHz", "hinoki: PC98_SPEED=10MHz: not max or a speed in MHz such as 10; 10 MHz in a window\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ProgramRun run;
        run.env = {{"PC98_SPEED", c.value}};
        ProgramResult r = run_hinoki(run);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
    }
}

} // namespace
