// The host's own lines: on stderr, one "hinoki: " line each, after the
// run; standard output and the exit status stay the viewer's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/support.h"
#include "converters/mag_encoder.h"
#include "tools/test_picture.h"

namespace fs = std::filesystem;

namespace {

// One run of the program and the whole stderr it must give. The settings are added to the
// environment with "@" filled in; an empty err means that the run must say nothing.
struct MessageCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string err; // "@" stands for the run's folder
};

// Puts the run's folder in place of every "@", so that the rows need not know its name: with the
// folder /tmp/t, "in @/sub" becomes "in /tmp/t/sub". Each search starts again at the front, so the
// folder's own path must hold no "@", or the loop would not end.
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
    // Sixteen folders "a b", one in another: 65 characters as typed, 81 by their aliases AB~1.
    std::string deep_a_b, deep_seen;
    // Builds the typed path and the list of folders the message must name side by side. After two
    // rounds deep_a_b is "a b/a b/" and deep_seen is "@/a b as AB~1, @/a b/a b as AB~1"; the last
    // round joins with " and " instead of a comma.
    for (int i = 0; i < 16; ++i) {
        deep_a_b += "a b/";
        deep_seen += std::string(i == 0 ? "" : i == 15 ? " and " : ", ") + "@/" + deep_a_b;
        deep_seen.pop_back();
        deep_seen += " as AB~1";
    }
    // err is compared whole, so a row holds the final newline and, with several lines, their
    // order. The folders that the rows rely on are made below the table, before the first run.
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
        {"a folder that is not there, below one that is", {"sub/gone/x.mag"}, {},
         "hinoki: no picture matched sub/gone/x.mag: its folder is not there (looked in @/sub)\n"},
        {"a folder on the way typed by its host name: DOS's name for it, and the host path", {"packaging/samples/*"},
         {},
         "hinoki: no picture matched packaging/samples/*: DOS sees the folder @/packaging as PACKAG~1; type "
         "PACKAG~1/samples/* or the host path @/packaging/samples/*\n"},
        {"two such folders, in another case, with backslashes", {"c:PACKAGING\\second long\\*.mag"}, {},
         "hinoki: no picture matched c:PACKAGING\\second long\\*.mag: DOS sees the folders @/packaging as "
         "PACKAG~1 and @/packaging/Second Long as SECOND~1; type c:PACKAG~1\\SECOND~1\\*.mag or the host path "
         "@/packaging/Second Long/*.mag\n"},
        {"such a folder, then one that is not there", {"packaging/gone/*"}, {},
         "hinoki: no picture matched packaging/gone/*: its folder is not there (looked in @/packaging)\n"},
        // The viewer lowers the pattern's case: the name as typed tells the twins apart.
        {"such a folder beside its twin in case, each as typed", {"twin long/*"}, {},
         "hinoki: no picture matched twin long/*: DOS sees the folder @/twin long as TWINLO~2; type TWINLO~2/* or "
         "the host path @/twin long/*\n"},
        {"the other twin", {"Twin Long/*"}, {},
         "hinoki: no picture matched Twin Long/*: DOS sees the folder @/Twin Long as TWINLO~1; type TWINLO~1/* or "
         "the host path @/Twin Long/*\n"},
        // An alias longer than its name: the DOS path would pass DOS's 79 characters.
        {"such folders whose DOS path would be too long: only the host path", {deep_a_b + "*"}, {},
         "hinoki: no picture matched " + deep_a_b + "*: DOS sees the folders " + deep_seen +
             "; type the host path @/" + deep_a_b + "*\n"},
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
    // Must be there for the sub rows: with it, sub/gone/x.mag is looked for in @/sub; without it,
    // the search would stop at @.
    fs::create_directory(dir.path / "sub");
    // The pattern typed in the row is this folder's own name, so the message gives it as the
    // folder looked in. Its escape, bell and newline bytes must come out as text in $'...' quotes,
    // or they would act on the reader's terminal.
    fs::create_directory(dir.path / "odd\033]0;x\a\n");
    fs::create_directories(dir.path / "packaging" / "samples");
    fs::create_directories(dir.path / "packaging" / "Second Long");
    // Two names that differ only in case need a host file system that tells cases apart. Both
    // shorten to TWINLO, so only the number separates their aliases: ~1 for Twin Long, ~2 for twin
    // long.
    fs::create_directory(dir.path / "Twin Long");
    fs::create_directory(dir.path / "twin long");
    // The sixteen nested folders have to exist, or the message would be the one for a folder that
    // is not there.
    fs::create_directories(dir.path / deep_a_b);
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun plain;
        plain.args = c.args;
        plain.cwd = dir.path;
        // Copied before the settings are added, so the reference run differs from this one by them
        // alone; a row without settings compares two equal runs.
        ProgramRun run = plain;
        for (const auto& [name, value] : c.env)
            run.env.push_back({name, with_folder(value, dir.path)});
        ProgramResult reference = run_hinoki(plain), r = run_hinoki(run);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, with_folder(c.err, dir.path));
        EXPECT_EQ(r.out, reference.out);
    }
}

// A folder on the way typed by its host name, which does not fit 8.3, from
// the host's root and another folder: the line names it and DOS's name for
// it, and both ways it gives reach the picture. The program's own bytes are
// those of a folder that is not there.
TEST(HostMessages, FolderOnTheWayKnownToDosByItsAlias)
{
    char made[] = "/tmp/hkXXXXXX"; // its own name fits 8.3
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string root = made;
    // Removes the tree on every way out, also when an assertion or an exception leaves the test
    // early. It is made only after mkdtemp has succeeded, so the path it removes is the test's
    // own.
    struct Removed {
        std::string path;
        ~Removed() { fs::remove_all(path); }
    } removed{root};
    fs::create_directories(root + "/packaging/samples");
    const Bytes picture = encode_mag(make_test_picture(16, 8, 1));
    // The stream is a temporary: it is closed, and the file written out, at the end of this
    // statement, before the program looks for it.
    std::ofstream(root + "/packaging/samples/pic.mag", std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
    TempDir elsewhere;
    ProgramRun run;
    run.cwd = elsewhere.path;
    run.args = {"z:" + root + "/packaging/samples/*"};
    const ProgramResult r = run_hinoki(run);
    const std::string dos_way = "z:" + root + "/PACKAG~1/samples/*", host_way = root + "/packaging/samples/*";
    EXPECT_EQ(r.err, "hinoki: no picture matched z:" + root + "/packaging/samples/*: DOS sees the folder " + root +
                         "/packaging as PACKAG~1; type " + dos_way + " or the host path " + host_way + "\n");
    // As deep as the first path, but its first folder below the root does not exist: standard
    // output must be the same, so only stderr tells the two apart.
    run.args = {"z:" + root + "/gone/samples/*"};
    EXPECT_EQ(r.out, run_hinoki(run).out);
    for (const std::string& way : {dos_way, host_way}) {
        SCOPED_TRACE(way);
        run.args = {way};
        const ProgramResult shown = run_hinoki(run);
        EXPECT_EQ(shown.err, "");
        EXPECT_NE(shown.out.find("PIC     .MAG"), std::string::npos) << shown.out;
    }
}

// With /r the walk starts over when it ends, so the run needs the break sent below to finish. The
// whole of stderr is compared, so a line for each pass instead of one for the run would fail.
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
    // Read and search for all, write for none: mode 0555, so making a file inside gives
    // "Permission denied".
    fs::permissions(dir.path / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
    dir.write("file", std::string("x"));
    // Opened to all because the program runs as another user: it has to make new/deeper in here
    // and read the picture.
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
        // Root may write to a folder whatever its mode, so the locked row needs a user without
        // that right.
        run.as_nobody = true;
        run.env = {{"PC98_CAPTURE", (dir.path / c.folder).string()}};
        ProgramResult r = run_hinoki(run);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, with_folder(c.err, dir.path));
        // One picture gives two captures, so the second file shows that capturing went on to the
        // end of the run.
        EXPECT_EQ(fs::exists(dir.path / c.folder / "0002.png"), c.made);
        EXPECT_EQ(r.trace.find("capture") != std::string::npos, c.made);
    }
}

} // namespace
