// The host's own lines: on stderr, one "hinoki: " line each, after the
// run; standard output and the exit status stay the viewer's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/support.h"
#include "converters/mag_encoder.h"
#include "tools/test_picture.h"

namespace fs = std::filesystem;

namespace {

struct MessageCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string err; // "@" stands for the run's folder
};

std::string with_folder(std::string text, const fs::path& folder)
{
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, folder.string());
    return text;
}

// Each run is compared with the same run without the setting or with
// the file there: the console's bytes never change.
TEST(HostMessages, OneLineEachOnStderrAndStdoutUnchanged)
{
    TempDir dir;
    dir.write("pic.mag", encode_mag(make_test_picture(16, 8, 1)));
    dir.write("notes.txt", std::string("not a picture"));
    const std::string no_window = "hinoki: no window could be opened (no display: DISPLAY and WAYLAND_DISPLAY "
                                  "are not set)";
    const MessageCase cases[] = {
        {"a picture shown: nothing", {"pic"}, {}, ""},
        {"no arguments: nothing", {}, {}, ""},
        {"a file that is no picture still matched", {"*.txt"}, {}, ""},
        {"no match: the pattern as typed and the folder", {"NOTHING.MAG"}, {},
         "hinoki: no picture matched NOTHING.MAG in @\n"},
        {"no match without an extension", {"/k", "nothing", "other"}, {}, "hinoki: no picture matched nothing in @\n"},
        {"no match in a subfolder", {"sub/*"}, {}, "hinoki: no picture matched sub/* in @/sub\n"},
        {"a folder that is not there", {"gone/x.mag"}, {},
         "hinoki: no picture matched gone/x.mag: its folder is not there (looked in @)\n"},
        {"a folder that is not there, from the host's root", {"z:/gone/x.mag"}, {},
         "hinoki: no picture matched z:/gone/x.mag: its folder is not there (looked in /)\n"},
        {"a drive that is not there", {"e:x.mag"}, {}, "hinoki: no picture matched e:x.mag: there is no drive e:\n"},
        {"control characters in names shown escaped", {"odd\033]0;x\a\n"}, {},
         "hinoki: no picture matched 'odd'$'\\033'']0;x'$'\\a\\n' in '@/odd'$'\\033'']0;x'$'\\a\\n'\n"},
        {"a display setting not understood", {"pic"}, {{"PC98_DISPLAY", "windows"}},
         "hinoki: PC98_DISPLAY=windows: not window, terminal or none; no window was opened\n"},
        {"a pixel setting not understood", {"pic"}, {{"PC98_PIXELS", "round"}},
         "hinoki: PC98_PIXELS=round: not square or 4:3; 4:3 is used\n"},
        {"a wait setting not understood", {"pic"}, {{"PC98_NOWAIT", "yes"}},
         "hinoki: PC98_NOWAIT=yes: not 1 or 0; delays take their time\n"},
        {"a port setting not understood", {"pic"}, {{"PC98_PORT31", "1ff"}},
         "hinoki: PC98_PORT31=1ff: not a hex byte such as 00 or 80; 00 is read\n"},
        {"two settings and no match: a line each, in order", {"none"},
         {{"PC98_PORT31", "x"}, {"PC98_PIXELS", "wide"}},
         "hinoki: PC98_PORT31=x: not a hex byte such as 00 or 80; 00 is read\n"
         "hinoki: PC98_PIXELS=wide: not square or 4:3; 4:3 is used\n"
         "hinoki: no picture matched none in @\n"},
        {"no display: where the screen went", {"pic"}, {{"PC98_DISPLAY", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
         no_window + "; PC98_CAPTURE=FOLDER keeps the screens as PNG files\n"},
        {"no display, captured", {"pic"},
         {{"PC98_DISPLAY", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"PC98_CAPTURE", "@/shots"}},
         no_window + "; the screens are in @/shots, 0001.png to 0002.png\n"},
        {"no display and nothing to show: only the match", {"x.mki"},
         {{"PC98_DISPLAY", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
         "hinoki: no picture matched x.mki in @\n"},
        {"no display, no picture: nothing", {}, {{"PC98_DISPLAY", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
         ""},
    };
    fs::create_directory(dir.path / "sub");
    fs::create_directory(dir.path / "odd\033]0;x\a\n");
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun plain;
        plain.args = c.args;
        plain.cwd = dir.path;
        ProgramRun run = plain;
        for (const auto& [name, value] : c.env)
            run.env.push_back({name, with_folder(value, dir.path)});
        ProgramResult reference = run_hinoki(plain), r = run_hinoki(run);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, with_folder(c.err, dir.path));
        EXPECT_EQ(r.out, reference.out);
    }
}

TEST(HostMessages, RepeatedWalkThatFindsNothingSaysSoOnce)
{
    TempDir dir;
    ProgramRun run;
    run.args = {"/r", "x.mag"};
    run.cwd = dir.path;
    // The search of an empty folder takes microseconds; a break before
    // the first pass has ended would know of no match yet.
    run.interrupt_after_output = "Version 1.18";
    run.interrupt_delay_ms = 300;
    ProgramResult r = run_hinoki(run);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "hinoki: no picture matched x.mag in " + dir.path.string() + "\n");
}

TEST(HostMessages, CaptureFolderIsMadeOrReported)
{
    TempDir dir;
    dir.write("pic.mag", encode_mag(make_test_picture(16, 8, 2)));
    fs::create_directory(dir.path / "locked");
    fs::permissions(dir.path / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
    dir.write("file", std::string("x"));
    fs::permissions(dir.path, fs::perms::all);
    fs::permissions(dir.path / "pic.mag", fs::perms::all);
    const struct {
        const char* name;
        std::string folder;
        bool made;
        std::string err;
    } cases[] = {
        {"missing folders are made, parents too", "new/deeper", true, ""},
        {"a folder that cannot be written: one line", "locked", false,
         "hinoki: capture folder @/locked cannot be written: Permission denied\n"},
        {"a file in the way: one line", "file/shots", false, "hinoki: capture folder @/file/shots: Not a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run;
        run.args = {"pic.mag"};
        run.cwd = dir.path;
        run.as_nobody = true;
        run.env = {{"PC98_CAPTURE", (dir.path / c.folder).string()}};
        ProgramResult r = run_hinoki(run);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, with_folder(c.err, dir.path));
        EXPECT_EQ(fs::exists(dir.path / c.folder / "0002.png"), c.made);
        EXPECT_EQ(r.trace.find("capture") != std::string::npos, c.made);
    }
}

} // namespace
