// Both converters against what a hostile user or machine gives them: what
// OUT already is, FIFOs in place of files, a file size limit and a full
// disk, names that hold control characters or forge a report, a picture
// file cut short, another spelling of one output, the mode of a file
// replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "converters/mag_encoder.h"
#include "converters/mki_encoder.h"
#include "tests/converters/convert_support.h"
#include "tools/test_picture.h"

namespace fs = std::filesystem;

namespace {

// Temporary files left in a folder: the converters' names start with a dot.
std::vector<std::string> left_behind(const fs::path& folder)
{
    std::vector<std::string> hidden;
    for (const std::string& name : folder_names(folder))
        if (name.starts_with("."))
            hidden.push_back(name);
    return hidden;
}

void write_text(const fs::path& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

mode_t mode_of(const fs::path& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// Noisy enough that its PNG takes some kilobytes.
Bytes noisy_mag() { return encode_mag(make_test_picture(640, 400, 31)); }

// What OUT may be when it exists: only a regular file is replaced, never
// the picture itself, a FIFO, a device, a link or a folder.
TEST(ConverterFaults, OnlyARegularFileOrANewNameIsWritten)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& out, const fs::path& picture)> make; // makes OUT
        const char* message; // empty: written
    } cases[] = {
        {"a new name", [](const fs::path&, const fs::path&) {}, ""},
        {"a regular file", [](const fs::path& out, const fs::path&) { write_text(out, "old"); }, ""},
        {"a FIFO", [](const fs::path& out, const fs::path&) { ASSERT_EQ(mkfifo(out.c_str(), 0600), 0); },
         "is a FIFO; only a regular file is replaced"},
        {"a symbolic link to a file",
         [](const fs::path& out, const fs::path&) {
             write_text(out.parent_path() / "target", "target");
             fs::create_symlink("target", out);
         },
         "is a symbolic link; only a regular file is replaced"},
        {"a folder", [](const fs::path& out, const fs::path&) { fs::create_directory(out); },
         "is a folder; only a regular file is replaced"},
        {"the picture itself", [](const fs::path&, const fs::path&) {}, "is the picture file itself"},
        {"another name of the picture", [](const fs::path& out, const fs::path& picture) { fs::create_hard_link(picture, out); },
         "is the picture file itself"},
    };
    for (const char* mode : {"--thumbnail", "-f"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode) + ", OUT " + c.name);
            TempDir dir;
            fs::path picture = dir.write("PIC.MAG", encode_mag(make_test_picture(64, 16, 4)));
            bool itself = std::string(c.name) == "the picture itself";
            if (itself && std::string(mode) == "-f") { // named as its own PNG
                fs::rename(picture, dir.path / "PIC.png");
                picture = dir.path / "PIC.png";
            }
            fs::path out = itself ? picture : dir.path / "PIC.png";
            c.make(out, picture);
            mode_t before = mode_of(out);
            Bytes picture_bytes = read_file(picture);
            Command run = std::string(mode) == "-f"
                              ? run_png({"-f", picture.filename().string()}, dir.path)
                              : run_png({"--thumbnail", "64", picture.filename().string(), out.filename().string()}, dir.path);
            EXPECT_EQ(read_file(picture), picture_bytes) << "the picture is untouched";
            EXPECT_EQ(left_behind(dir.path), std::vector<std::string>{});
            if (!*c.message) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(read_rgb_png(out).width, std::string(mode) == "-f" ? 640 : 64);
                continue;
            }
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find(out.filename().string() + " " + c.message), std::string::npos) << run.err;
            EXPECT_EQ(mode_of(out), before) << "OUT is what it was";
        }
    }
}

// A device node of our own (root only): the thumbnail does not replace it.
TEST(ConverterFaults, AThumbnailNeverReplacesADevice)
{
    TempDir dir;
    dir.write("PIC.MAG", encode_mag(make_test_picture(64, 16, 4)));
    fs::path device = dir.path / "null";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
    Command run = run_png({"--thumbnail", "64", "PIC.MAG", "null"}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "hinoki-png: null is a device; only a regular file is replaced\n");
    EXPECT_TRUE(S_ISCHR(mode_of(device)));
}

// -f replaces a file's content, not its mode.
TEST(ConverterFaults, ReplacingKeepsTheMode)
{
    TempDir dir;
    dir.write("PIC.MAG", encode_mag(make_test_picture(64, 16, 4)));
    write_png(dir.path / "in.png", [] {
        PngImage image{16, 8, 0, 8, std::vector<uint16_t>(16 * 8, 17), {}, {}};
        return image;
    }());
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {"hinoki-png -f", HINOKI_PNG_BINARY, {"-f", "PIC.MAG"}, "PIC.png"},
        {"hinoki-png --thumbnail", HINOKI_PNG_BINARY, {"--thumbnail", "32", "PIC.MAG", "thumb.png"}, "thumb.png"},
        {"hinoki-pack -f", HINOKI_PACK_BINARY, {"-f", "in.png", "OUT.MAG"}, "OUT.MAG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (mode_t mode : {0600, 0640, 0664, 0444, 0}) {
            fs::remove(dir.path / c.out); // one of mode 0 is written anew
            fs::path out = dir.write(c.out, std::string("old"));
            ASSERT_EQ(chmod(out.c_str(), mode), 0);
            Command run = run_command(c.program, c.args, dir.path);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_NE(read_text(out), "old");
            EXPECT_EQ(mode_of(out) & 07777, mode);
        }
    }
}

// A FIFO where a file is expected is opened without waiting and refused,
// also when it takes the place of a file between a look and the open.
TEST(ConverterFaults, AFifoNeverStopsARun)
{
    TempDir dir;
    ASSERT_EQ(mkfifo((dir.path / "fifo.png").c_str(), 0600), 0);
    Command pack = run_command("timeout", {"20", HINOKI_PACK_BINARY, "fifo.png", "OUT.MAG"}, dir.path);
    EXPECT_EQ(pack.status, 1) << "124: it waited on the FIFO";
    EXPECT_EQ(pack.err, "hinoki-pack: fifo.png: not a regular file\n");

    // A link that a racer turns between a picture and a FIFO, named in
    // many spellings.
    dir.write("real.MAG", encode_mag(make_test_picture(64, 16, 4)));
    ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    fs::create_symlink("real.MAG", dir.path / "RACE.MAG");
    std::atomic<bool> racing = true;
    std::thread racer([&] {
        for (bool to_fifo = true; racing; to_fifo = !to_fifo) {
            fs::path next = dir.path / "next";
            fs::create_symlink(to_fifo ? "fifo" : "real.MAG", next);
            fs::rename(next, dir.path / "RACE.MAG");
        }
    });
    std::vector<std::string> args = {"20", HINOKI_PNG_BINARY, "-f"};
    for (std::string spelling = "RACE.MAG"; args.size() < 400; spelling = "./" + spelling)
        args.push_back(spelling);
    Command png = run_command("timeout", args, dir.path);
    racing = false;
    racer.join();
    EXPECT_EQ(png.status, 1) << "124: it waited on the FIFO";
    EXPECT_EQ(png.err.find("hinoki-png: RACE.MAG: No such"), std::string::npos) << png.err;
}

// Under a file size limit the write fails and says so; nothing is left.
TEST(ConverterFaults, AFileSizeLimitIsAFailureLikeAnyOther)
{
    TempDir dir, out;
    dir.write("A.MAG", noisy_mag());
    dir.write("B.MAG", noisy_mag());
    dir.write("C.MAG", noisy_mag());
    write_png(dir.path / "in.png", [] {
        Picture picture = make_test_picture(640, 400, 31);
        PngImage image{640, 400, 0, 8, {}, {}, {}};
        for (uint8_t n : picture.pixels)
            image.samples.push_back(uint16_t(17 * n));
        return image;
    }());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int failures;
    } cases[] = {
        {"hinoki-png", {HINOKI_PNG_BINARY, "-o", out.path.string(), "A.MAG"}, 1},
        {"hinoki-png -j 3", {HINOKI_PNG_BINARY, "-j3", "-o", out.path.string(), "A.MAG", "B.MAG", "C.MAG"}, 3},
        {"hinoki-png --thumbnail", {HINOKI_PNG_BINARY, "--thumbnail", "640", "A.MAG", (out.path / "t.png").string()}, 1},
        {"hinoki-pack", {HINOKI_PACK_BINARY, "in.png", (out.path / "OUT.MKI").string()}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--fsize=2048"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Command run = run_command("prlimit", args, dir.path);
        EXPECT_EQ(run.status, 1) << run.err;
        size_t said = 0;
        for (size_t at = 0; (at = run.err.find(": File too large\n", at)) != std::string::npos; ++at)
            ++said;
        EXPECT_EQ(said, size_t(c.failures)) << run.err;
        EXPECT_EQ(folder_names(out.path), std::vector<std::string>{});
    }
}

// A full disk (a small tmpfs of a mount namespace of our own, as root):
// the write's own error, also when only the closing write fails.
TEST(ConverterFaults, AFullDiskSaysSo)
{
    if (geteuid() != 0 || run_command("unshare", {"-m", "true"}).status != 0)
        GTEST_SKIP() << "no mount namespace of our own here";
    TempDir dir;
    fs::create_directory(dir.path / "disk");
    write_png(dir.path / "in.png", [] {
        PngImage image{64, 32, 0, 8, {}, {}, {}};
        for (uint8_t n : make_test_picture(64, 32, 3).pixels)
            image.samples.push_back(uint16_t(17 * n));
        return image;
    }());
    dir.write("A.MAG", noisy_mag());
    struct Case {
        const char* name;
        const char* command;
    } cases[] = {
        {"hinoki-pack, a small file that only its close writes", HINOKI_PACK_BINARY " in.png disk/OUT.MAG"},
        {"hinoki-png", HINOKI_PNG_BINARY " -o disk A.MAG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The disk filled to its last 512 bytes.
        std::string script = "mount -t tmpfs -o size=64k tmpfs disk && head -c 65024 /dev/zero > disk/fill && " +
                             std::string(c.command) + "; status=$?; ls -A disk; exit $status";
        Command run = run_command("unshare", {"-m", "sh", "-c", script}, dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("No space left on device\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "fill\n") << "nothing left behind";
    }
}

// Control characters of a name reach stderr escaped as ls shows them, and
// no name can forge a line of the workers' report.
TEST(ConverterFaults, NamesAreShownEscapedAndCannotForgeTheReport)
{
    TempDir dir;
    dir.write("good.MAG", encode_mag(make_test_picture(64, 16, 4)));
    const std::string forged = "z\n0\tbogus.MAG";
    dir.write(forged, std::string("not a picture"));
    const std::string screen = "a\033[2Jb.MAG";
    dir.write(screen, std::string("not a picture either"));
    for (const char* jobs : {"-j1", "-j2"}) {
        SCOPED_TRACE(jobs);
        fs::remove(dir.path / "good.png");
        Command run = run_png({jobs, "good.MAG", forged, screen}, dir.path);
        EXPECT_EQ(run.status, 1);
        const std::string first = "hinoki-png: 'z'$'\\n''0'$'\\t''bogus.MAG': not a MAG or MKI picture "
                                  "(no MAKI02, MAKI01A or MAKI01B signature)\n",
                          second = "hinoki-png: 'a'$'\\033''[2Jb.MAG': not a MAG or MKI picture "
                                   "(no MAKI02, MAKI01A or MAKI01B signature)\n";
        // Workers report in the order they finish.
        const bool either_order = jobs == std::string("-j2");
        EXPECT_TRUE(run.err == first + second || (either_order && run.err == second + first)) << run.err;
        EXPECT_TRUE(fs::exists(dir.path / "good.png"));
    }
    // A name the workers' report could take for its own line.
    dir.write("z\n0\tbogus.png", std::string("exists"));
    Bytes picture = encode_mag(make_test_picture(64, 16, 5));
    dir.write(forged, picture);
    fs::remove(dir.path / "good.png");
    Command run = run_png({"-j2", "good.MAG", forged}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "hinoki-png: 'z'$'\\n''0'$'\\t''bogus.MAG': 'z'$'\\n''0'$'\\t''bogus.png' exists "
                       "(-f replaces it)\n");

    // A message longer than a record of the report is cut to one, not lost.
    std::string deep;
    for (int i = 0; i < 11; ++i)
        deep += std::string(200, char('a' + i)) + "/";
    dir.write(deep + "X.MAG", picture);
    dir.write(deep + "X.MKI", encode_mki(make_test_picture(640, 400, 5)));
    Command clash = run_png({"-j2", deep + "X.MAG", deep + "X.MKI"}, dir.path);
    EXPECT_EQ(clash.status, 1);
    const std::string said = "hinoki-png: " + deep + "X.MKI: " + deep + "X.png is also the PNG of ";
    EXPECT_EQ(clash.err.find(said), 0u) << clash.err;
    EXPECT_EQ(clash.err.find("unexpectedly"), std::string::npos) << clash.err;
    EXPECT_EQ(std::count(clash.err.begin(), clash.err.end(), '\n'), 1);

    write_png(dir.path / "in.png", PngImage{16, 8, 0, 8, std::vector<uint16_t>(16 * 8, 17), {}, {}});
    Command pack = run_pack({"in.png", "x\033]0;title\a.mag"}, dir.path);
    EXPECT_EQ(pack.status, 0) << pack.err;
    Command again = run_pack({"in.png", "x\033]0;title\a.mag"}, dir.path);
    EXPECT_EQ(again.err, "hinoki-pack: 'x'$'\\033'']0;title'$'\\a''.mag' exists (-f replaces it)\n");
}

// Two spellings of one output are one file: the second is refused as
// written already, also with -f.
TEST(ConverterFaults, OneOutputFileUnderTwoSpellingsIsWrittenOnce)
{
    TempDir dir;
    fs::create_directory(dir.path / "a");
    dir.write("a/X.MAG", encode_mag(make_test_picture(64, 16, 4)));
    dir.write("a/X.MKI", encode_mki(make_test_picture(640, 400, 4)));
    for (const char* jobs : {"-j1", "-j2"}) {
        SCOPED_TRACE(jobs);
        fs::remove(dir.path / "a/X.png");
        Command run = run_png({jobs, "-f", "a/X.MAG", "./a/X.MKI"}, dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "hinoki-png: ./a/X.MKI: ./a/X.png is also the PNG of a/X.MAG, named before it\n");
        EXPECT_EQ(read_rgb_png(dir.path / "a/X.png").width, 640);
    }
    Command elsewhere = run_png({"-o", "a", "a/X.MAG", "./a/../a/X.MKI"}, dir.path);
    EXPECT_NE(elsewhere.err.find("./a/../a/X.MKI: a/X.png is also the PNG of a/X.MAG, named before it"), std::string::npos)
        << elsewhere.err;
}

// A picture file cut short: its PNG is what the viewer shows of it, and
// stderr says where the file ends and what of the screen is whole; the
// exit status counts it. Cut where the viewer refuses it, it says why.
TEST(ConverterFaults, ACutPictureIsConvertedAndSaidToEndEarly)
{
    Bytes mag = encode_mag(make_test_picture(640, 400, 7));
    Bytes mki = encode_mki(make_test_picture(640, 400, 7));
    const size_t pixel_data = encode_mag_file(make_test_picture(640, 400, 7)).pixels.size(); // the file's end
    struct Case {
        const char* name;
        const char* file;
        Bytes bytes;
        bool png; // written
        std::string message; // its start; empty: converted wholly
    } cases[] = {
        {"a whole MAG", "W.MAG", mag, true, ""},
        {"a MAG cut in its pixel data", "P.MAG", Bytes(mag.begin(), mag.end() - 2000), true,
         "the file ends early, after " + std::to_string(mag.size() - 2000) + " of the " + std::to_string(mag.size()) +
             " bytes the viewer reads; screen lines 1 to "},
        {"a MAG cut where its pixel data begins", "N.MAG", Bytes(mag.begin(), mag.end() - long(pixel_data)), true,
         "the file ends early, after " + std::to_string(mag.size() - pixel_data) + " of the " +
             std::to_string(mag.size()) + " bytes the viewer reads; no screen line is whole\n"},
        {"a MAG cut in its flags", "F.MAG", Bytes(mag.begin(), mag.begin() + 400), false,
         "the viewer refuses it: the file ends early, after 400 of the "},
        {"a whole MKI", "W.MKI", mki, true, ""},
        {"an MKI cut by one byte", "O.MKI", Bytes(mki.begin(), mki.end() - 1), true,
         "the file ends early, after " + std::to_string(mki.size() - 1) + " of the " + std::to_string(mki.size()) +
             " bytes the viewer reads; screen lines 1 to "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write(c.file, c.bytes);
        Command run = run_png({c.file}, dir.path);
        std::string png = fs::path(c.file).stem().string() + ".png";
        EXPECT_EQ(read_rgb_png(dir.path / png).width, c.png ? 640 : 0) << "the PNG is kept";
        EXPECT_EQ(run.status, c.message.empty() ? 0 : 1);
        EXPECT_EQ(run.err.find(std::string("hinoki-png: ") + c.file + ": " + c.message), c.message.empty() ? std::string::npos : 0)
            << run.err;

        // A thumbnail of what the viewer draws is a thumbnail: said, and
        // a success for the file manager.
        Command thumbnail = run_png({"--thumbnail", "64", c.file, "thumb.png"}, dir.path);
        EXPECT_EQ(read_rgb_png(dir.path / "thumb.png").width, c.png ? 64 : 0) << thumbnail.err;
        EXPECT_EQ(thumbnail.status, c.png ? 0 : 1) << thumbnail.err;
        EXPECT_EQ(thumbnail.err.find(std::string("hinoki-png: ") + c.file + ": " + c.message),
                  c.message.empty() ? std::string::npos : 0)
            << thumbnail.err;
    }

    // Where the PNG stops being the picture: the first screen line whose
    // pixels the missing bytes change.
    TempDir dir;
    Picture picture = make_test_picture(640, 400, 7);
    Bytes cut = mki;
    cut.resize(cut.size() - 1);
    dir.write("O.MKI", cut);
    Command run = run_png({"O.MKI"}, dir.path);
    size_t said = run.err.find("screen lines 1 to ");
    ASSERT_NE(said, std::string::npos) << run.err;
    int whole = std::atoi(run.err.c_str() + said + 18);
    static ViewedPicture viewed, cut_short;
    view_picture_bytes(mki, viewed);
    view_picture_bytes(cut, cut_short);
    int first_wrong = 400;
    for (int y = 0; y < 400 && first_wrong == 400; ++y)
        if (std::memcmp(viewed.screen[y], cut_short.screen[y], 640) != 0)
            first_wrong = y;
    EXPECT_EQ(whole, first_wrong);
    EXPECT_EQ(cut_short.whole_lines, first_wrong);
}

// Cut inside its comment or header, a file is refused as cut, not for
// what the missing bytes would make of its header.
TEST(ConverterFaults, AFileCutInItsHeaderIsRefusedAsCut)
{
    struct Case {
        const char* file;
        Bytes bytes;
        size_t header_end; // a comment of 24 bytes (MKI), or none and the byte 1Ah (MAG)
    } cases[] = {
        {"H.MKI", encode_mki(make_test_picture(640, 400, 7)), 8 + 24 + 16},
        {"H.MAG", encode_mag(make_test_picture(640, 400, 7)), 8 + 1 + 32},
    };
    for (const Case& c : cases)
        for (size_t length : {size_t(9), size_t(20), c.header_end - 1}) {
            SCOPED_TRACE(std::string(c.file) + " of " + std::to_string(length) + " bytes");
            TempDir dir;
            dir.write(c.file, Bytes(c.bytes.begin(), c.bytes.begin() + long(length)));
            Command run = run_png({c.file}, dir.path);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, std::string("hinoki-png: ") + c.file +
                                   ": the viewer refuses it: the file ends inside its comment or header\n");
        }
}

} // namespace
