// hinoki-png through the real program: what each option writes, failures
// named with their reasons while the other files go on, nothing replaced
// or left half written, worker processes, the progress line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <unistd.h>

#include "converters/mag_encoder.h"
#include "converters/mki_encoder.h"
#include "tests/converters/convert_support.h"
#include "tests/support/pty.h"
#include "tools/test_picture.h"

namespace fs = std::filesystem;

namespace {

// A 200-line MAG picture, 300 pixels wide from x = 3, 100 lines: it takes
// 200 screen lines, shifted 3 pixels into its first column.
Bytes narrow_200_line_mag()
{
    MagEncodeOptions options;
    options.x_start = 3;
    options.double_lines = true;
    return encode_mag(make_test_picture(300, 100, 4), options);
}

// The returned reference is to a single static object, so the next call overwrites what an earlier
// caller still holds.
ViewedPicture& viewed_alone(const Bytes& file)
{
    static ViewedPicture viewed;
    view_picture_bytes(file, viewed);
    return viewed;
}

TEST(HinokiPng, WritesWhatEachOptionAsksFor)
{
    // The sizes follow from the fixture: 100 doubled lines take 200 on the screen, and 200 * 1.2
    // gives the 240 rows at 4:3. The last two fields are 0 where the PNG is not indexed, since
    // those cases leave the loop before using them.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int width, height;
        bool indexed;
        int x0, row_step; // indexed: pixel (x, y) is screen pixel (x0 + x, row_step * y)
    } cases[] = {
        {"the screen", {}, 640, 400, true, 0, 1},
        {"the rectangle", {"-r"}, 300, 200, true, 3, 1},
        {"own 200 lines", {"-n"}, 640, 200, true, 0, 2},
        {"the rectangle at own lines", {"--rectangle", "--native"}, 300, 100, true, 3, 2},
        {"the monitor's 4:3", {"-m"}, 640, 480, false, 0, 0},
        {"the rectangle at 4:3", {"-r", "-m"}, 300, 240, false, 0, 0},
    };
    Bytes file = narrow_200_line_mag();
    const ViewedPicture& screen = viewed_alone(file);
    ASSERT_TRUE(screen.shown);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("PIC.MAG", file);
        std::vector<std::string> args = c.options;
        args.push_back("PIC.MAG");
        Command run = run_png(args, dir.path);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Comparing the whole listing also shows that no temporary file was left beside the PNG.
        EXPECT_EQ(folder_names(dir.path), (std::vector<std::string>{"PIC.MAG", "PIC.png"}));
        RgbPng any = read_rgb_png(dir.path / "PIC.png");
        ASSERT_EQ(any.width, c.width);
        ASSERT_EQ(any.height, c.height);
        // Colour type 3 is a palette PNG and 2 is plain RGB. The 4:3 look needs the latter, as
        // averaging makes colours outside the 16 of the palette.
        EXPECT_EQ(any.colour_type, c.indexed ? 3 : 2);
        if (!c.indexed)
            continue;
        Capture png = read_capture(dir.path / "PIC.png");
        EXPECT_EQ(png.colour_type, 3);
        EXPECT_EQ(png.bit_depth, 4);
        ASSERT_EQ(png.palette.size(), 16u);
        for (int e = 0; e < 16; ++e)
            EXPECT_EQ(png.palette[size_t(e)], (std::array<uint8_t, 3>{uint8_t(screen.palette[e].red * 17),
                                                                       uint8_t(screen.palette[e].green * 17),
                                                                       uint8_t(screen.palette[e].blue * 17)}));
        // Mismatches are counted and checked once, so a wrong picture gives one failure and not up
        // to 256000 of them.
        int wrong = 0;
        // For the rectangle at its own lines x0 is 3 and row_step is 2, so PNG pixel (0, 50) is
        // compared with screen pixel (3, 100).
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                wrong += png.pixels[size_t(y * c.width + x)] != screen.screen[y * c.row_step][c.x0 + x];
        EXPECT_EQ(wrong, 0);
    }
}

// The 4:3 look averages what each output pixel covers: a flat picture
// stays flat, and two screen lines of different colours blend at their seam.
TEST(HinokiPng, TheMonitorLookAveragesTheLinesItCovers)
{
    Picture picture;
    picture.width = 640;
    picture.height = 400;
    picture.pixels.assign(640 * 400, 1);
    for (int y = 201; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            picture.set(x, y, 2);
    // Each colour takes three bytes, green first and blue third, with the level in the upper four
    // bits, so 0xF0 is level 15. Colour 1 starts at byte 3 and colour 2 at byte 6, which puts its
    // blue at byte 8.
    picture.palette[3] = 0xF0;     // colour 1: green 15
    picture.palette[3 * 2 + 2] = 0xF0; // colour 2: blue 15
    TempDir dir;
    dir.write("FLAT.MKI", encode_mki(picture));
    Command run = run_png({"-m", "FLAT.MKI"}, dir.path);
    ASSERT_EQ(run.status, 0) << run.err;
    RgbPng png = read_rgb_png(dir.path / "FLAT.png");
    ASSERT_EQ(png.width, 640);
    ASSERT_EQ(png.height, 480);
    const std::vector<uint8_t>& rgb = png.rgb;
    // Pixels are three bytes each in rows of 640, so (x, y) starts at byte 3 * (y * 640 + x).
    auto at = [&](int x, int y) {
        const uint8_t* p = &rgb[3 * size_t(y * 640 + x)];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(at(5, 0), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(at(600, 230), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(at(5, 479), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(at(600, 250), (std::array<int, 3>{0, 0, 255}));
    // Output line r covers screen lines r / 1.2 to (r + 1) / 1.2.
    EXPECT_EQ(at(320, 240), (std::array<int, 3>{0, 255, 0})) << "lines 200 to 200.83: green";
    EXPECT_EQ(at(320, 242), (std::array<int, 3>{0, 0, 255})) << "lines 201.67 to 202.5: blue";
    // Lines 200.83 to 201.67: a fifth green; pixman's filter taps lie on a
    // grid of its own, a few levels off the exact share.
    std::array<int, 3> seam = at(320, 241);
    EXPECT_NEAR(seam[1], 51, 16);
    EXPECT_NEAR(seam[2], 204, 16);
}

Bytes unsupported_mag()
{
    MagEncodeOptions options;
    MagFile f = encode_mag_file(make_test_picture(64, 16, 1), options);
    // The mode is changed after encoding and the file written out again, so everything else in it
    // stays as the encoder made it and the screen mode is the one thing to refuse.
    f.screen_mode = 0x80;
    return write_mag_file(f);
}

Bytes small_mki()
{
    // The pixels still fill 640 columns; only the stated right edge is one short of the 640 that
    // the viewer asks for, as the expected message spells out.
    MkiEncodeOptions options;
    options.x_end = 639;
    return encode_mki(make_test_picture(640, 400, 2), options);
}

TEST(HinokiPng, EachFailureNamesItsFileWhileTheOthersGoOn)
{
    struct Bad {
        std::string name;
        Bytes bytes;
        const char* reason;
    };
    // The first two fail on their signature, before the viewer is asked; the other three carry one
    // and are refused by the viewer, which shows in the beginning of their reasons. An empty file
    // counts as no picture, not as a reading error.
    const Bad bad[] = {
        {"TEXT.MAG", Bytes{'h', 'e', 'l', 'l', 'o'}, "not a MAG or MKI picture"},
        {"EMPTY.MKI", Bytes{}, "not a MAG or MKI picture"},
        {"MODE.MAG", unsupported_mag(), "the viewer refuses it: a MAG screen mode it does not show"},
        {"SMALL.MKI", small_mki(), "the viewer refuses it: an MKI picture fills the screen from (0,0) to (640,400), "
                                   "this one says (0,0) to (639,400)"},
        {"CUT.MAG", Bytes{'M', 'A', 'K', 'I', '0', '2', ' ', ' ', 'n', 'o', ' ', 'e', 'n', 'd'},
         "the viewer refuses it: the file ends inside its comment or header"},
    };
    // One process and three workers must report the same failures and write the same good files.
    for (const char* jobs : {"-j1", "-j3"}) {
        SCOPED_TRACE(jobs);
        TempDir dir;
        dir.write("GOOD.MAG", encode_mag(make_test_picture(64, 16, 3)));
        dir.write("GOOD2.MKI", encode_mki(make_test_picture(640, 200, 3)));
        // The folder has a picture's extension, and NONE.MAG is never created, so both reach the
        // program as if they were pictures.
        fs::create_directory(dir.path / "FOLDER.MAG");
        std::vector<std::string> args = {jobs, "GOOD.MAG", "FOLDER.MAG", "NONE.MAG"};
        for (const Bad& b : bad) {
            dir.write(b.name, b.bytes);
            args.push_back(b.name);
        }
        // This comes last in the arguments so that every failure is named before it; its PNG shows
        // that the run did not stop early.
        args.push_back("GOOD2.MKI");
        Command run = run_png(args, dir.path);
        // Status 1 means that some file failed. Wrong use of the options gives 2, as other tests
        // here expect.
        EXPECT_EQ(run.status, 1);
        // The messages are searched for one at a time, so the test does not depend on the order in
        // which the workers finish.
        EXPECT_NE(run.err.find("hinoki-png: FOLDER.MAG: a folder, not a picture file\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("hinoki-png: NONE.MAG: No such file or directory\n"), std::string::npos) << run.err;
        for (const Bad& b : bad)
            EXPECT_NE(run.err.find("hinoki-png: " + b.name + ": " + b.reason), std::string::npos)
                << b.name << "\n" << run.err;
        // Each failure takes exactly one line: the five bad files plus the folder and the missing
        // file make seven. A stray or doubled message changes the count.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), long(std::size(bad)) + 2);
        EXPECT_TRUE(fs::exists(dir.path / "GOOD.png"));
        EXPECT_TRUE(fs::exists(dir.path / "GOOD2.png")) << "files after a failure are still converted";
        for (const std::string& name : folder_names(dir.path))
            EXPECT_TRUE(name.ends_with(".MAG") || name.ends_with(".MKI") || name == "GOOD.png" || name == "GOOD2.png")
                << "left behind: " << name;
    }
}

TEST(HinokiPng, ReplacesAPngOnlyWhenAsked)
{
    TempDir dir;
    dir.write("A.MAG", encode_mag(make_test_picture(64, 16, 5)));
    // Both pictures share the stem A and so both want A.png, which the later steps use.
    dir.write("A.MKI", encode_mki(make_test_picture(640, 400, 5)));
    dir.write("A.png", std::string("keep me"));

    Command kept = run_png({"A.MAG"}, dir.path);
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "hinoki-png: A.MAG: A.png exists (-f replaces it)\n");
    EXPECT_EQ(read_text(dir.path / "A.png"), "keep me");

    Command forced = run_png({"-f", "A.MAG"}, dir.path);
    EXPECT_EQ(forced.status, 0) << forced.err;
    // The picture is 64 pixels wide, but without -r the PNG shows the whole screen, hence 640.
    // Reading it also shows that the old text is gone.
    EXPECT_EQ(read_rgb_png(dir.path / "A.png").width, 640);

    // Two pictures that would write one PNG: the second one is refused,
    // also with -f.
    fs::remove(dir.path / "A.png");
    // With -f an existing PNG gives no protection, so the second picture would silently replace
    // the first one's output. The program refuses it by name instead, and A.MAG is still
    // converted.
    Command both = run_png({"-f", "A.MAG", "A.MKI"}, dir.path);
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.err, "hinoki-png: A.MKI: A.png is also the PNG of A.MAG, named before it\n");
    EXPECT_EQ(folder_names(dir.path), (std::vector<std::string>{"A.MAG", "A.MKI", "A.png"}));

    // Into another folder, which must exist.
    TempDir out;
    // No -f is needed, although A.png exists beside the picture: the check is made where the PNG
    // is going, and that folder is empty.
    Command elsewhere = run_png({"-o", out.path.string(), "A.MKI"}, dir.path);
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_EQ(folder_names(out.path), (std::vector<std::string>{"A.png"}));
    // A folder that is not there, or a file: each said as what it is.
    const fs::path missing = out.path / "missing", file = dir.path / "A.MAG";
    // A bad -o is wrong use, so it ends with status 2 and a single line that names the option, not
    // the picture.
    Command nowhere = run_png({"-o", missing.string(), "A.MKI"}, dir.path);
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_EQ(nowhere.err, "hinoki-png: -o " + missing.string() + ": No such file or directory\n");
    Command into_a_file = run_png({"-o", file.string(), "A.MKI"}, dir.path);
    EXPECT_EQ(into_a_file.status, 2);
    EXPECT_EQ(into_a_file.err, "hinoki-png: -o " + file.string() + ": not a folder\n");
}

// Whether a file is a picture at all is said first, before anything of
// its PNG's name; a PNG among the files (an earlier run's output, as
// `hinoki-png *` gives it) is named as a PNG.
TEST(HinokiPng, SaysWhatAFileIsBeforeWhereItsPngGoes)
{
    TempDir dir;
    Bytes picture = encode_mag(make_test_picture(64, 16, 5));
    dir.write("A.MAG", picture);
    dir.write("fake.MAG", std::string("no picture"));
    // Despite its name this file has no PNG signature. It is reported as unknown, unlike the real
    // A.png, which shows that the contents decide and not the extension.
    dir.write("fake.png", std::string("an old PNG"));
    // This first run creates the A.png that the cases below find in the folder.
    ASSERT_EQ(run_png({"A.MAG"}, dir.path).status, 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {"the second run over a folder", {"A.MAG", "A.png", "fake.MAG", "fake.png"},
         "hinoki-png: A.MAG: A.png exists (-f replaces it)\n"
         "hinoki-png: A.png: a PNG file, not a MAG or MKI picture\n"
         "hinoki-png: fake.MAG: not a MAG or MKI picture (no MAKI02, MAKI01A or MAKI01B signature)\n"
         "hinoki-png: fake.png: not a MAG or MKI picture (no MAKI02, MAKI01A or MAKI01B signature)\n"},
        {"the same with -f", {"-f", "A.png", "A.MAG", "fake.MAG"},
         "hinoki-png: A.png: a PNG file, not a MAG or MKI picture\n"
         "hinoki-png: fake.MAG: not a MAG or MKI picture (no MAKI02, MAKI01A or MAKI01B signature)\n"},
        {"a picture named as its own PNG", {"-f", "PIC.png"}, "hinoki-png: PIC.png: PIC.png is the picture file itself\n"},
    };
    // This is a MAG picture under the name its own PNG would have. With -f, writing the output
    // would destroy the source, so the program must refuse.
    dir.write("PIC.png", picture);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Command run = run_png(c.args, dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        // These hold after every case. The second one does rewrite A.png, from the good A.MAG, so
        // it must still be a whole screen; the other two files must keep their exact bytes.
        EXPECT_EQ(read_text(dir.path / "fake.png"), "an old PNG");
        EXPECT_EQ(read_file(dir.path / "PIC.png"), picture);
        EXPECT_EQ(read_rgb_png(dir.path / "A.png").width, 640);
    }
}

TEST(HinokiPng, WorkerProcessesWriteWhatOneProcessWrites)
{
    TempDir dir, one, many;
    std::vector<std::string> names;
    // Every third file is a full 640 x 400 MKI; the MAG pictures between them grow with i, up to
    // 520 x 270 for i = 11. The uneven sizes give the workers jobs of different length.
    for (int i = 0; i < 12; ++i) {
        std::string name = "P" + std::to_string(i) + (i % 3 == 0 ? ".MKI" : ".MAG");
        Picture picture = make_test_picture(i % 3 == 0 ? 640 : 80 + 40 * i, i % 3 == 0 ? 400 : 50 + 20 * i, unsigned(i));
        dir.write(name, i % 3 == 0 ? encode_mki(picture) : encode_mag(picture));
        names.push_back(name);
    }
    // The first list gives no -j and so runs with the program's default; only the second asks for
    // four jobs.
    std::vector<std::string> alone = {"-o", one.path.string()}, together = {"-j", "4", "-o", many.path.string()};
    alone.insert(alone.end(), names.begin(), names.end());
    together.insert(together.end(), names.begin(), names.end());
    ASSERT_EQ(run_png(alone, dir.path).status, 0);
    Command run = run_png(together, dir.path);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no progress line off a terminal";
    // This count guards the loop below, which would pass without checking anything if the folder
    // were empty.
    ASSERT_EQ(folder_names(one.path).size(), 12u);
    EXPECT_EQ(folder_names(many.path), folder_names(one.path));
    // The files are compared byte by byte, so the compressed data must match as well as the
    // pixels.
    for (const std::string& name : folder_names(one.path))
        EXPECT_EQ(read_file(many.path / name), read_file(one.path / name)) << name;
}

// On a terminal several files show one line that counts them, taken away
// at the end; a failure is printed on a line of its own.
TEST(HinokiPng, ShowsProgressOnATerminal)
{
    TempDir dir;
    dir.write("A.MAG", encode_mag(make_test_picture(64, 16, 1)));
    dir.write("B.MAG", Bytes{'x'});
    dir.write("C.MAG", encode_mag(make_test_picture(64, 16, 2)));
    // The program runs on a pseudo-terminal because it shows no progress line when its output goes
    // elsewhere.
    PtyProgramOptions options;
    options.binary = HINOKI_PNG_BINARY;
    options.args = {"A.MAG", "B.MAG", "C.MAG"};
    options.cwd = dir.path;
    PtyProgram program(options);
    ASSERT_TRUE(program.finish(60000));
    const std::string& seen = program.out;
    EXPECT_EQ(program.status, 1);
    EXPECT_NE(seen.find("\rhinoki-png: 0 of 3 files"), std::string::npos) << seen;
    // The carriage return goes back to the first column and ESC [K clears to the end of the line,
    // so the message replaces the counter and does not run into what is left of it.
    EXPECT_NE(seen.find("\r\033[Khinoki-png: B.MAG: not a MAG or MKI picture"), std::string::npos) << seen;
    // The failed file is counted too: the line reaches 3 of 3 although only two PNGs are written.
    EXPECT_NE(seen.find("hinoki-png: 3 of 3 files"), std::string::npos) << seen;
    EXPECT_TRUE(seen.ends_with("\r\033[K")) << "the line is taken away";
}

// Killed at any moment, one process or several: no temporary file stays
// behind, and each PNG that is there is whole.
TEST(HinokiPng, AKillLeavesOnlyWholeFiles)
{
    TempDir dir, out;
    // At -9 a whole screen's picture takes milliseconds to write.
    Bytes file = encode_mag(make_test_picture(640, 400, 12));
    // The two empty strings are places 4 and 5, filled in for each case with the number of jobs
    // and with -f. They must stay ahead of the file names, and an option added before them would
    // move them.
    std::vector<std::string> args = {HINOKI_PNG_BINARY, "-9", "-o", out.path.string(), "", ""};
    for (int i = 0; i < 1500; ++i) { // some seconds of work, killed well before its end
        std::string name = "P" + std::to_string(i) + ".MAG";
        dir.write(name, file);
        args.push_back(name);
    }
    // The cases mix three ways of being stopped with one and four jobs, at different moments of
    // the run.
    struct Case {
        const char* jobs;
        int signal_number;
        int after_ms;
    } cases[] = {{"-j1", SIGTERM, 300}, {"-j4", SIGINT, 200}, {"-j1", SIGHUP, 700}, {"-j4", SIGTERM, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.jobs) + " " + strsignal(c.signal_number));
        // The folder is emptied first so that a file left by one case is not blamed on the next,
        // and so that the count below belongs to this run alone.
        for (const std::string& name : folder_names(out.path))
            fs::remove(out.path / name);
        args[4] = c.jobs;
        args[5] = "-f";
        pid_t pid = fork();
        if (pid == 0) {
            // The child becomes the leader of a group of its own, so the signal sent to the group
            // reaches its workers but not the test program.
            setpgid(0, 0);
            // The child leaves with _exit here and below: a plain exit would run the test
            // program's own clean-up a second time, in the copy.
            if (chdir(dir.path.c_str()) != 0)
                _exit(127);
            std::vector<char*> argv;
            // The pointers lead into the strings of args, which stay unchanged until execv
            // replaces the process. The list has to end with a null pointer.
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(HINOKI_PNG_BINARY, argv.data());
            _exit(127);
        }
        // Parent and child both set the group because either may run first. Whichever call comes
        // first, the group exists before the signal is sent; the other call does no harm.
        setpgid(pid, pid);
        usleep(useconds_t(c.after_ms) * 1000);
        kill(-pid, c.signal_number); // as a terminal sends it: to the whole group
        int status = 0;
        // This waits for the main process alone. The workers are its children and not ours, so
        // they cannot be waited for here.
        waitpid(pid, &status, 0);
        usleep(200 * 1000); // workers end once they see the signal too
        std::vector<std::string> names = folder_names(out.path);
        // Fewer than 1500 files shows that the signal arrived during the work. A run that had
        // already finished would prove nothing about being stopped.
        EXPECT_LT(names.size(), 1500u) << "killed before the end";
        for (const std::string& name : names) {
            EXPECT_FALSE(name.starts_with(".")) << "left behind: " << name;
            if (!name.starts_with(".")) {
                // Decoding the whole file is the real test, as a PNG cut short would not read back
                // to its full picture.
                EXPECT_EQ(read_rgb_png(out.path / name).width, 640) << name << " is whole";
            }
        }
    }
}

TEST(HinokiPng, ThumbnailsFitTheirSize)
{
    // The heights are three quarters of the widths, as the whole screen is shown at 4:3: 100 gives
    // 75.
    struct Case {
        const char* size;
        int width, height;
    } cases[] = {{"128", 128, 96}, {"256", 256, 192}, {"100", 100, 75}};
    TempDir dir;
    dir.write("pic.mki", encode_mki(make_test_picture(640, 400, 8)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The output file already exists with other contents, and --thumbnail has to replace it
        // without -f.
        dir.write("thumb.png", std::string("a file the thumbnailer is given to fill"));
        Command run = run_png({"--thumbnail", c.size, "pic.mki", "thumb.png"}, dir.path);
        ASSERT_EQ(run.status, 0) << run.err;
        RgbPng png = read_rgb_png(dir.path / "thumb.png");
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
    }
    // By now thumb.png is the PNG made by the last case, so as an input it is no MAG or MKI
    // picture. The failure must not leave an output file behind.
    Command not_a_picture = run_png({"--thumbnail", "128", "thumb.png", "out.png"}, dir.path);
    EXPECT_EQ(not_a_picture.status, 1);
    EXPECT_FALSE(fs::exists(dir.path / "out.png"));
}

TEST(HinokiPng, AnswersHelpVersionAndWrongUse)
{
    // Help and version end with status 0 and text on standard output; wrong use ends with 2 and
    // its reason on standard error. The job count given as --jobs=0 is reported under its short
    // name, -j 0.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {{"--help"}, 0, "usage: hinoki-png [options] FILE...", ""},
        {{"--version"}, 0, "hinoki-png " HINOKI_VERSION "\n", ""},
        {{}, 2, "", "hinoki-png: no picture files given\n"},
        {{"-x", "A.MAG"}, 2, "", "hinoki-png: unknown option -x\n"},
        {{"--thumbnail", "0", "a", "b"}, 2, "", "hinoki-png: --thumbnail 0: the size is a number of pixels"},
        {{"--thumbnail", "64", "a"}, 2, "", "hinoki-png: --thumbnail SIZE IN OUT takes one picture file"},
        {{"-m", "-n", "A.MAG"}, 2, "", "hinoki-png: --monitor and --native do not go together"},
        {{"--jobs=0", "A.MAG"}, 2, "", "hinoki-png: -j 0: the number of jobs is 1 to 1024"},
    };
    for (const Case& c : cases) {
        // The case without arguments has no first one to be named after, so it gets a label of its
        // own.
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
        Command run = run_png(c.args);
        EXPECT_EQ(run.status, c.status);
        // Only as much of the output as the expected text is long gets compared, so the help needs
        // just its first line here. An empty expectation therefore compares nothing.
        EXPECT_EQ(run.out.substr(0, std::string(c.out).size()), c.out);
        EXPECT_EQ(run.err.substr(0, std::string(c.err).size()), c.err);
    }
}

} // namespace
