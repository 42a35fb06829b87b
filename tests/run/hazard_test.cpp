// Hostile folders walked by the real program: files that are no normal
// files, a file swapped for a FIFO while the walk runs, and files of a
// terabyte. Each run must end by itself, well within its timeout.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"
#include "converters/mag_encoder.h"
#include "tools/test_picture.h"

namespace {

namespace fs = std::filesystem;

// The name line of a host file whose name is already a DOS name.
std::string name_line_of(const std::string& file_name)
{
    std::string stem = fs::path(file_name).stem().string(), extension = fs::path(file_name).extension().string();
    for (std::string* part : {&stem, &extension})
        for (char& c : *part)
            c = char(std::toupper(static_cast<unsigned char>(c)));
    return name_line(stem, extension);
}

void put_le(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += char(value >> (8 * i));
}

void put_be16(std::string& out, uint16_t value)
{
    out += char(value >> 8);
    out += char(value);
}

// A MAG file's start: signature, comment, and the header up to the palette.
std::string mag_head(const std::string& comment, uint16_t x_last, uint16_t y_last, uint32_t flag_a_length,
                     uint32_t flag_b_size, uint8_t screen_mode = 0)
{
    std::string out = "MAKI02  " + comment + "\x1A";
    out += std::string(3, '\0');
    out += char(screen_mode);
    for (uint16_t v : {uint16_t(0), uint16_t(0), x_last, y_last})
        put_le(out, v, 2);
    for (uint32_t v : {0u, flag_a_length, flag_b_size, 0u, 0u})
        put_le(out, v, 4);
    return out;
}

// An MKI file's start: signature, comment and header; palette and flags follow.
std::string mki_head(const std::string& signature, const std::string& comment, uint16_t x_end, uint16_t y_end)
{
    std::string out = signature + comment;
    out.resize(8 + 24, '\0');
    for (uint16_t v : {uint16_t(0), uint16_t(0), uint16_t(0), uint16_t(0), uint16_t(0), uint16_t(0), x_end, y_end})
        put_be16(out, v);
    return out;
}

TEST(WalkHazards, FilesThatAreNoNormalFilesAreNeverOpened)
{
    TempDir dir;
    dir.write("note.mag", std::string("not a picture"));
    ASSERT_EQ(symlink("/dev/zero", (dir.path / "pic.mag").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (dir.path / "null.mki").c_str()), 0);
    ASSERT_EQ(symlink("/dev/tty", (dir.path / "tty.mag").c_str()), 0);
    ASSERT_EQ(mkfifo((dir.path / "fifo.mag").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir.path / "pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("fifo.mag", (dir.path / "link.mki").c_str()), 0);
    fs::create_directory(dir.path / "dir.mag");

    struct Case {
        std::vector<std::string> args;
        bool finds_note;
    } cases[] = {
        {{"*.*"}, true}, {{"*"}, true}, {{"pic.mag"}, false}, {{"null.mki"}, false}, {{"tty"}, false},
        {{"fifo.mag"}, false}, {{"link"}, false}, {{"pipe.*"}, false}, {{"dir.mag"}, false},
        {{"/r", "pic.mag"}, false}, // finds nothing, again and again, until the break
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ProgramRun run;
        run.args = c.args;
        run.cwd = dir.path;
        run.timeout_seconds = 30;
        if (c.args.front() == "/r")
            run.interrupt_after_output = SETUP;
        ProgramResult r = run_hinoki(run);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, BANNER + SETUP + (c.finds_note ? name_line("NOTE", ".MAG") + BAD_FORMAT : "") + RESTORE);
    }
}

// The search has found both files; while the first picture pauses, the
// second is replaced by a FIFO without a writer, which an open would wait
// on for ever.
TEST(WalkHazards, FileSwappedForAFifoDuringTheWalkIsRefused)
{
    TempDir dir;
    Picture picture = make_test_picture(16, 8, 3);
    picture.comment = "first";
    dir.write("a.mag", encode_mag(picture));
    dir.write("b.mag", encode_mag(picture));
    fs::path shots = dir.path / "shots";

    std::atomic<bool> swapped{false}, stop{false};
    std::thread swapper([&] {
        while (!stop && !fs::exists(shots / "0001.png"))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (stop)
            return;
        fs::remove(dir.path / "b.mag");
        swapped = mkfifo((dir.path / "b.mag").c_str(), 0644) == 0;
    });
    ProgramRun run;
    run.args = {"/d100", "*.mag"}; // two seconds' pause after the first picture
    run.cwd = dir.path;
    run.nowait = false;
    run.env = {{"PC98_CAPTURE", shots.string()}};
    run.timeout_seconds = 60;
    ProgramResult r = run_hinoki(run);
    stop = true;
    swapper.join();

    ASSERT_TRUE(swapped);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(BANNER + SETUP + name_line("A", ".MAG") + ": MAKI02  first\n", 0), 0u) << r.out;
    std::string tail = name_line("B", ".MAG") + OPEN_FAILED + RESTORE;
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// Sparse files of a terabyte each: the viewer reads the signature, the
// header and what the header asks for, never the rest.
TEST(WalkHazards, TerabyteFilesAreReadOnlyAsFarAsTheViewerNeeds)
{
    TempDir dir;
    struct File {
        const char* name;
        std::string head;     // the bytes at the start; zeros up to a terabyte after them
        std::string expected; // after the name line
    } files[] = {
        {"a_zeros.mag", "", BAD_FORMAT},
        {"b_text.mki", "MAKI01C and then nothing", BAD_FORMAT},
        // Flag A of zeros asks for no flag B: 3.2 million flag positions of
        // a 640 x 400 picture, a hundred screens, four pixel bytes each.
        {"c_screen.mag", mag_head("screens", 639, 399, 400000, 100000), ": MAKI02  screens\n"},
        // Half a million lines of one column, each on a screen line of its own.
        {"d_lines.mag", mag_head("lines", 7, 0, 64000, 447900), ": MAKI02  lines\n"},
        {"e_nomem.mag", mag_head("memory", 639, 399, 0xFFFF0000u, 0), ": MAKI02  memory\n" + NO_MEMORY},
        {"f_over.mag", mag_head("over", 7, 0, 256000, 256000), ": MAKI02  over\n" + NO_MEMORY},
        {"g_drawn.mki", mki_head("MAKI01A ", "screen\x1A", 640, 400), ": MAKI01A screen\n"},
        {"h_flags.mki", mki_head("MAKI01B ", "flags\x1A", 640, 400) + std::string(48, '\0') + std::string(1000, '\xFF'),
         ": MAKI01B flags\n"},
        {"i_refuse.mki", mki_head("MAKI01A ", "short\x1A", 639, 400), ": MAKI01A short\n" + UNSUPPORTED},
    };
    std::string expected;
    for (const File& f : files) {
        fs::path path = dir.write(f.name, f.head);
        ASSERT_EQ(truncate(path.c_str(), off_t(1) << 40), 0) << "sparse files are needed here";
        expected += name_line_of(f.name) + f.expected;
    }
    // Reading one of them whole would take far longer than this.
    ProgramRun run;
    run.args = {"*.*"};
    run.cwd = dir.path;
    run.timeout_seconds = 240;
    run.env = {{"PC98_TRACE", ""}}; // millions of port writes
    ProgramResult r = run_hinoki(run);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + SETUP + expected + RESTORE);
}

// Short files whose headers ask for the most the memory allows: every flag
// byte past the end reads as FFh and takes a flag B byte, so the picture
// runs as far as flag B lasts, half a million flag positions at most.
TEST(WalkHazards, FlagStreamsPastTheEndOfAShortFileEndPromptly)
{
    TempDir dir;
    struct File {
        const char* name;
        std::string bytes;
    } files[] = {
        {"column.mag", mag_head("column", 7, 0, 64000, 447900)},
        {"double.mag", mag_head("double", 15, 1, 64000, 447900, 0x01)}, // a 200-line picture
        {"screen.mag", mag_head("screen", 639, 399, 64000, 447900)},
        {"wide.mag", mag_head("wide", 1023, 3, 64000, 447900)},
    };
    std::string expected;
    for (const File& f : files) {
        dir.write(f.name, f.bytes);
        expected += name_line_of(f.name) + ": MAKI02  " + fs::path(f.name).stem().string() + "\n";
    }
    ProgramRun run;
    run.args = {"*.mag"};
    run.cwd = dir.path;
    run.timeout_seconds = 240;
    run.env = {{"PC98_TRACE", ""}};
    ProgramResult r = run_hinoki(run);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + SETUP + expected + RESTORE);
}

} // namespace
