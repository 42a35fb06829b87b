// Host paths and several names on the command line, through the real
// program: a host folder is seen as a drive of its own, several existing
// files as a drive that holds just them, in their order, once each.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "converters/mag_encoder.h"
#include "tests/support/support.h"
#include "tools/test_picture.h"

namespace {

namespace fs = std::filesystem;

// The name line and the message of a file that is no picture.
std::string shown(const std::string& dos_name)
{
    size_t dot = dos_name.find('.');
    std::string name = dos_name.substr(0, dot), extension = dot == std::string::npos ? "" : dos_name.substr(dot);
    name.resize(8, ' ');
    extension.resize(4, ' ');
    return "\033*\033[5m" + name + extension + BAD_FORMAT;
}

// A folder deeper than a DOS path can reach: the pictures' own drive makes
// it short.
const std::string DEEP = "a-folder-with-a-long-name/another-folder-with-a-long-name/and-one-more-below-it";

struct Folders {
    TempDir dir;
    std::string root; // absolute, as the shell makes of ~ or a typed path
    Folders()
    {
        root = fs::canonical(dir.path).string();
        for (const char* name : {"pics/a.mag", "pics/B.MKI", "pics/Long Picture Name.mag", "pics/notes.txt",
                                 "other/a.mag", "rip/kir.mag"})
            dir.write(name, std::string("MAKI02 x"));
        dir.write(DEEP + "/x.mag", std::string("MAKI02 x"));
    }
};

ProgramResult run_in(const Folders& f, std::vector<std::string> args)
{
    ProgramRun run;
    run.args = std::move(args);
    run.cwd = f.dir.path;
    run.timeout_seconds = 30;
    return run_hinoki(run);
}

TEST(HostPaths, ShownAsTheDosProgramSeesThem)
{
    Folders f;
    const std::string& r = f.root;
    ASSERT_GT((r + "/" + DEEP).size(), 79u);
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> shown; // DOS names, in order
    };
    const Row rows[] = {
        {"a host folder with a wildcard", {r + "/pics/*"}, {"A.MAG", "B.MKI", "LONGPI~1.MAG"}},
        {"every file of it", {r + "/pics/*.*"}, {"A.MAG", "B.MKI", "LONGPI~1.MAG", "NOTES.TXT"}},
        {"a host file", {r + "/pics/a.mag"}, {"A.MAG"}},
        {"no extension: .MAG and .MKI", {r + "/pics/b"}, {"B.MKI"}},
        {"a folder deeper than 79 characters", {r + "/" + DEEP + "/*.mag"}, {"X.MAG"}},
        {"a folder written with . and ..", {r + "/other/../pics/./a.mag"}, {"A.MAG"}},
        {"a long name by its host path", {r + "/pics/Long Picture Name.mag"}, {"LONGPI~1.MAG"}},
        {"a long name by its real name", {"pics/Long Picture Name.mag"}, {"LONGPI~1.MAG"}},
        {"a host path that matches nothing", {r + "/pics/none*"}, {}},
        {"several files, in their order, each once",
         {"pics/B.MKI", "pics/a.mag", r + "/pics/B.MKI", "pics/../pics/a.mag", "pics/Long Picture Name.mag"},
         {"B.MKI", "A.MAG", "LONGPI~1.MAG"}},
        {"several files of several folders", {"other/a.mag", r + "/rip/kir.mag", "pics/a.mag"},
         {"A.MAG", "KIR.MAG", "A~1.MAG"}},
        {"not all files: the first pattern counts", {"pics/b", "pics/a.mag"}, {"B.MKI"}},
        {"a missing name: the first pattern counts", {"pics/a.mag", "pics/missing.mag"}, {"A.MAG"}},
        {"a folder among them", {"pics/a.mag", "pics"}, {"A.MAG"}},
        {"a later host path is passed over", {"pics/b", r + "/rip/*"}, {"B.MKI"}},
        {"options around them", {"/x/5/", r + "/pics/a.mag", "/d5", "pics/B.MKI"}, {"A.MAG", "B.MKI"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ProgramResult result = run_in(f, row.args);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 0);
        std::string expected = BANNER + SETUP;
        for (const std::string& name : row.shown)
            expected += shown(name);
        EXPECT_EQ(result.out, expected + RESTORE);
    }
}

// A DOS option is never a host path, though / exists: the run without a
// pattern prints the usage line, as it always did. An option shaped as a
// path into a folder that is not there is said to have been read so.
TEST(HostPaths, OptionsStayOptions)
{
    Folders f;
    const std::string missing = "/" + std::string(5000, 'x') + "/pic.mag";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"/k"}, ""},
        {{"/d5"}, ""},
        {{"/ki"}, ""},
        {{"//k"}, ""},
        {{"/tmp"}, "hinoki: /tmp was read as DOS options; as a folder it is written /tmp/\n"},
        {{"/"}, ""},
        {{"/x/5/"}, "hinoki: /x/5/ was read as DOS options, as its folder cannot be reached: No such file or directory\n"},
        {{f.root + "/missing/pic.mag"}, "hinoki: " + f.root + "/missing/pic.mag was read as DOS options, as its "
                                        "folder cannot be reached: No such file or directory\n"},
        {{f.root + "/missing/"}, "hinoki: " + f.root + "/missing/ was read as DOS options, as its folder cannot be "
                                 "reached: No such file or directory\n"},
        {{f.root + "/pics/a.mag/x"}, "hinoki: " + f.root + "/pics/a.mag/x was read as DOS options, as its folder "
                                     "cannot be reached: Not a directory\n"},
        {{missing}, "hinoki: " + missing + " was read as DOS options, as its folder cannot be reached: File name too "
                    "long\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0].substr(0, 80));
        ProgramResult result = run_in(f, row.args);
        EXPECT_EQ(result.out, BANNER + USAGE + RESTORE);
        EXPECT_EQ(result.err, row.err);
    }
}

// An argument that names a host folder, as the shell and its completion
// write one, shows the folder's pictures as FOLDER/* does, byte for byte
// and in the trace, unless the DOS program finds a picture of the
// folder's name beside it.
TEST(HostPaths, AFolderShowsItsPictures)
{
    Folders f;
    f.dir.write("My Pictures/c.mag", std::string("MAKI02 x"));
    f.dir.write("beside/other.mki", std::string("MAKI02 x"));
    f.dir.write("beside/other/a.mag", std::string("MAKI02 x"));
    f.dir.write("empty/notes.txt", std::string("text"));
    const std::string& r = f.root;
    const std::vector<std::string> pics = {"A.MAG", "B.MKI", "LONGPI~1.MAG"};
    struct Row {
        const char* what;
        std::string arg;
        std::string as_pattern; // what shows the same
        std::vector<std::string> shown;
    };
    const Row rows[] = {
        {"relative", "pics", "pics/*", pics},
        {"relative, with its closing /", "pics/", "pics/*", pics},
        {"absolute", r + "/pics", "pics/*", pics},
        {"absolute, with its closing /", r + "/pics/", "pics/*", pics},
        {"absolute, written with . and ..", r + "/other/../pics//", "pics/*", pics},
        {"a name DOS has no 8.3 form for", "My Pictures", r + "/My Pictures/*", {"C.MAG"}},
        {"the current folder", ".", "*", {}},
        {"a folder deeper than 79 characters", r + "/" + DEEP, r + "/" + DEEP + "/*", {"X.MAG"}},
        {"a picture of the folder's name beside it", "beside/other", "beside/other", {"OTHER.MKI"}},
        {"its closing / says it is the folder", "beside/other/", "beside/other/*", {"A.MAG"}},
        {"no pictures in it", "empty", "empty/*", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ProgramResult result = run_in(f, {"/k", row.arg});
        ProgramResult expected = run_in(f, {"/k", row.as_pattern});
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 0);
        std::string shown_names = BANNER + SETUP;
        for (const std::string& name : row.shown)
            shown_names += shown(name);
        EXPECT_EQ(result.out, shown_names + RESTORE);
        EXPECT_EQ(result.out, expected.out);
        EXPECT_EQ(result.trace, expected.trace);
    }
}

// Where no argument names a host folder, the DOS reading stays: a folder
// typed the DOS way, through a drive, or as a later name is no folder
// argument.
TEST(HostPaths, OtherArgumentsKeepTheirDosReading)
{
    Folders f;
    const struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"pics\\"}, "hinoki: no picture matched pics\\ in " + f.root + "/pics\n"},
        {{"c:pics"}, "hinoki: no picture matched c:pics in " + f.root + "\n"},
        {{"nothing", "pics"}, "hinoki: no picture matched nothing in " + f.root + "\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0]);
        ProgramResult result = run_in(f, row.args);
        EXPECT_EQ(result.out, BANNER + SETUP + RESTORE);
        EXPECT_EQ(result.err, row.err);
    }
}

// A host path gives what the same picture gives through a DOS path, byte
// for byte and in the trace: none of its letters (r, i, k, p here) is taken
// for an option.
TEST(HostPaths, APictureShowsAsThroughItsDosPath)
{
    Folders f;
    f.dir.write("rip/kir.mag", encode_mag(make_test_picture(640, 400, 3)));
    ProgramRun through_dos;
    through_dos.args = {"rip\\kir.mag"};
    through_dos.cwd = f.dir.path;
    ProgramResult expected = run_hinoki(through_dos);
    ASSERT_NE(expected.trace.find("out a2 70"), std::string::npos) << "the picture scrolls in";

    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{f.root + "/rip/kir.mag"}, {"rip/kir.mag", f.root + "/rip/kir.mag"}}) {
        SCOPED_TRACE(args.back());
        ProgramRun run = through_dos;
        run.args = args;
        ProgramResult result = run_hinoki(run);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.out, expected.out);
        EXPECT_EQ(result.trace, expected.trace);
    }
}

// Where host names differ only in case, DOS sees one of them; the file
// typed exactly is the one shown, under the same name line. Where there is
// no such doubt the DOS reading stays.
TEST(HostPaths, OfNamesThatDifferOnlyInCaseTheOneTypedIsShown)
{
    TempDir dir;
    const std::string root = fs::canonical(dir.path).string();
    auto picture = [](const char* comment) {
        Picture p = make_test_picture(16, 8, 2);
        p.comment = comment;
        return encode_mag(p);
    };
    dir.write("PIC.MAG", picture("upper"));
    dir.write("pic.mag", picture("lower"));
    dir.write("Sub/x.mag", picture("upper folder"));
    dir.write("sub/x.mag", picture("lower folder"));
    dir.write("sub/only.mag", picture("only here"));
    dir.write("one.mag", picture("alone"));
    dir.write("ZOO.MAG", picture("upper Z"));
    dir.write("zoo.mag", picture("lower z"));
    dir.write("Long Folder/x.mag", picture("long folder"));
    fs::create_directory(dir.path / "Long Folder 2");
    const struct {
        std::string arg;
        std::string comment; // of the picture shown; "": none is
        std::string name, extension;
    } rows[] = {
        {"PIC.MAG", "upper", "PIC", ".MAG"},
        {"pic.mag", "lower", "PIC", ".MAG"},
        {root + "/pic.mag", "lower", "PIC", ".MAG"},
        {"./pic.mag", "lower", "PIC", ".MAG"},
        {"Pic.mag", "upper", "PIC", ".MAG"}, // typed as no file is named: DOS's
        {"pic", "upper", "PIC", ".MAG"},     // no extension: .MAG and .MKI as DOS sees them
        {"Sub/x.mag", "upper folder", "X", ".MAG"},
        {"sub/x.mag", "lower folder", "X", ".MAG"},
        {"sub/only.mag", "only here", "ONLY", ".MAG"}, // DOS finds no ONLY.MAG in Sub
        {"ONE.MAG", "alone", "ONE", ".MAG"},
        {"ZOO.MAG", "upper Z", "ZOO", ".MAG"}, // Z and z, the last letters
        {"zoo.mag", "lower z", "ZOO", ".MAG"},
        // DOS reaches no folder by a host name that is no 8.3 name; a
        // longer name beside it is no twin of it.
        {"Long Folder/x.mag", "", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arg);
        ProgramRun run;
        run.args = {row.arg};
        run.cwd = dir.path;
        ProgramResult result = run_hinoki(run);
        if (row.comment.empty()) {
            EXPECT_EQ(result.out.find("MAKI02"), std::string::npos) << result.out;
            EXPECT_EQ(result.err.find("hinoki: no picture matched " + row.arg + ": "), 0u)
                << result.err;
            continue;
        }
        EXPECT_EQ(result.out.find(name_line(row.name, row.extension) + ": MAKI02  " + row.comment + "\n"),
                  BANNER.size() + SETUP.size())
            << result.out;
        EXPECT_EQ(result.err, "");
    }
}

// With /r the files named are shown again and again, all of them, with the
// banner once.
TEST(HostPaths, RepeatShowsAllNamedFiles)
{
    Folders f;
    const std::string round = shown("B.MKI") + shown("A.MAG") + shown("LONGPI~1.MAG");
    ProgramRun run;
    run.args = {"/r", "pics/B.MKI", "pics/a.mag", f.root + "/pics/Long Picture Name.mag"};
    run.cwd = f.dir.path;
    run.interrupt_after_output = round + round + shown("B.MKI");
    run.timeout_seconds = 30;
    ProgramResult result = run_hinoki(run);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out.rfind(BANNER + SETUP + round + round + shown("B.MKI"), 0), 0u);
    EXPECT_EQ(result.out.find(BANNER, 1), std::string::npos);
}

} // namespace
