// viewer_reset: after it, a run in this process shows what a fresh
// program shows, whatever the pictures before it left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "converters/mag_encoder.h"
#include "converters/mki_encoder.h"
#include "display/display.h"
#include "driver/driver.h"
#include "machine/machine.h"
#include "tests/support/support.h"
#include "tools/test_picture.h"

namespace {

namespace fs = std::filesystem;

int run_in_process(std::vector<std::string> args)
{
    args.insert(args.begin(), "HINOKI");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return hinoki_run(int(args.size()), argv.data());
}

// The second picture copies from above its first line, so it shows what
// the MAG history holds: nothing in a fresh program.
TEST(ViewerReset, TheNextRunShowsAsInAFreshProgram)
{
    TempDir dir;
    PicturesSharingHistory pictures = mag_pictures_sharing_history();
    dir.write("first.mag", pictures.first_file);
    dir.write("second.mag", pictures.second_file);
    ASSERT_GT(pictures.copies_before_start, 100u);
    MkiEncodeOptions four_lines;
    four_lines.four_lines = true;
    dir.write("third.mki", encode_mki(make_test_picture(640, 400, 7), four_lines));

    ProgramRun fresh_run;
    fresh_run.args = {"second.mag"};
    fresh_run.cwd = dir.path;
    fresh_run.env = {{"PC98_CAPTURE", (dir.path / "fresh").string()}};
    ProgramResult fresh = run_hinoki(fresh_run);
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    ASSERT_NE(fresh.out.find("SECOND  .MAG: MAKI02"), std::string::npos) << fresh.out;
    fs::path was = fs::current_path();
    fs::current_path(dir.path);

    struct Case {
        const char* name;
        std::vector<std::string> before; // the earlier run in this process
    } cases[] = {
        {"after a MAG picture", {"first.mag"}},
        {"after every picture with every option", {"/p/i/l3/d2", "*"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ViewerState earlier;
            run_in_process(c.before);
            // As a run that a break cut short leaves them: the scroll out of
            // its rest, memory not given back.
            for (int i = 0; i < 7; ++i)
                scroll_step();
            far_alloc(DOS_ARENA_BYTES - 16);
        }
        ViewerState state;
        fs::path shots = dir.path / c.name;
        machine_set_capture_dir(shots.c_str());
        EXPECT_EQ(run_in_process({"second.mag"}), 0);
        machine_capture(); // as the program's end does

        EXPECT_EQ(state.console, fresh.out);
        EXPECT_EQ(state.trace(), fresh.trace);
        for (const char* shot : {"0001.png", "0002.png"})
            EXPECT_EQ(read_file(shots / shot), read_file(dir.path / "fresh" / shot)) << shot;
    }
    fs::current_path(was);
}

} // namespace
