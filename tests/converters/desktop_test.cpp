// The desktop files, installed into a scratch prefix as cmake --install
// puts them: the two types known by name and by content, the thumbnailer
// run as a file manager runs it, and a valid desktop entry.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "converters/mki_encoder.h"
#include "converters/mag_encoder.h"
#include "tests/converters/convert_support.h"
#include "tools/test_picture.h"

namespace fs = std::filesystem;

namespace {

// Each object runs a whole cmake --install into a scratch folder of its own, so the tests share no
// installed files. The constructor doesn't check the result: a test asserts install.status before
// it looks at the tree.
struct Installed {
    TempDir prefix;
    Command install;
    Installed()
    {
        install = run_command("cmake", {"--install", HINOKI_BUILD_DIR, "--prefix", prefix.path.string()});
    }
    fs::path share() const { return prefix.path / "share"; }
};

// Gives the text after the first "key=" at the start of a line: for Exec, the line "Exec=hinoki
// %f" gives "hinoki %f", and "TryExec=" doesn't match. A missing file and a missing key both give
// an empty string.
std::string line_of(const fs::path& file, const std::string& key)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    return "";
}

TEST(Desktop, InstalledTypesAreKnownByNameAndByContent)
{
    Installed installed;
    ASSERT_EQ(installed.install.status, 0) << installed.install.err;
    for (const char* file : {"mime/packages/hinoki.xml", "thumbnailers/hinoki.thumbnailer",
                             "applications/hinoki.desktop", "man/man1/hinoki-png.1", "man/man1/hinoki-pack.1"})
        EXPECT_TRUE(fs::exists(installed.share() / file)) << file;
    // Builds the lookup files from the installed XML package; it has to run before the queries,
    // which would otherwise not know the new types.
    Command update = run_command("update-mime-database", {(installed.share() / "mime").string()});
    ASSERT_EQ(update.status, 0) << update.err;

    Bytes mag = encode_mag(make_test_picture(32, 8, 1));
    Bytes mki_a = encode_mki(make_test_picture(640, 400, 1));
    MkiEncodeOptions four;
    // The second form of MKI the encoder can write, so that recognition by content is tried on
    // both.
    four.four_lines = true;
    Bytes mki_b = encode_mki(make_test_picture(640, 400, 1), four);
    // bytes is a reference, so the encoded pictures above must outlive the table. Names without an
    // extension, such as "picture" and "aurora", leave only the content to tell the type by.
    struct Case {
        const char* name;
        const Bytes& bytes;
        const char* type;
    } cases[] = {
        {"pic.mag", mag, "image/x-mag"},     {"PIC2.MAG", mag, "image/x-mag"},   {"Pic3.Mag", mag, "image/x-mag"},
        {"picture", mag, "image/x-mag"},     {"moon.mki", mki_a, "image/x-mki"}, {"MOON2.MKI", mki_b, "image/x-mki"},
        {"moonlit", mki_a, "image/x-mki"},   {"aurora", mki_b, "image/x-mki"},
    };
    TempDir files;
    // Replaces the system's data folders for the child, so the answer comes from the types just
    // installed. The data home names a folder that is never created, which keeps the user's own
    // types out of it.
    std::string data_dirs = "XDG_DATA_DIRS=" + installed.share().string();
    std::string data_home = "XDG_DATA_HOME=" + (files.path / "no-home").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files.write(c.name, c.bytes);
        Command query = run_command("xdg-mime", {"query", "filetype", (files.path / c.name).string()}, {},
                                    {data_dirs, data_home});
        EXPECT_EQ(query.status, 0) << query.err;
        EXPECT_EQ(query.out, std::string(c.type) + "\n");
    }
}

// A file manager fills in %s (the size), %i (the file) and %o (the PNG to
// write) and runs the line with the installed programs on its PATH.
TEST(Desktop, TheThumbnailerWritesAThumbnailOfItsSize)
{
    Installed installed;
    ASSERT_EQ(installed.install.status, 0) << installed.install.err;
    fs::path entry = installed.share() / "thumbnailers" / "hinoki.thumbnailer";
    EXPECT_EQ(line_of(entry, "MimeType"), "image/x-mag;image/x-mki;");
    std::string exec = line_of(entry, "Exec");
    ASSERT_FALSE(exec.empty());
    TempDir files;
    files.write("pic.mag", encode_mag(make_test_picture(320, 200, 3)));
    // The expected height is three quarters of the width, 96 for 128 and 192 for 256. The 320 by
    // 200 pixels taken as squares would give 80 for 128, so this also checks that the picture gets
    // its 4:3 screen shape.
    for (int size : {128, 256}) {
        SCOPED_TRACE(size);
        fs::path out = files.path / ("thumb" + std::to_string(size) + ".png");
        std::vector<std::string> words;
        std::istringstream split(exec);
        // Splits at white space only and replaces a field code only where it is a whole word;
        // quotes in the line would not be understood.
        for (std::string word; split >> word;)
            words.push_back(word == "%s"   ? std::to_string(size)
                            : word == "%i" ? (files.path / "pic.mag").string()
                            : word == "%o" ? out.string()
                                           : word);
        // The scratch bin folder comes first, so the installed program is found before one of the
        // same name in the system.
        std::string path = "PATH=" + (installed.prefix.path / "bin").string() + ":/usr/bin:/bin";
        // env takes leading NAME=value words as settings and the next word as the program, so PATH
        // has to stand before the words of the Exec line.
        Command run = run_command("/usr/bin/env", [&] {
            std::vector<std::string> args = {path};
            args.insert(args.end(), words.begin(), words.end());
            return args;
        }());
        ASSERT_EQ(run.status, 0) << run.err;
        RgbPng png = read_rgb_png(out);
        EXPECT_EQ(png.width, size);
        EXPECT_EQ(png.height, size * 3 / 4);
    }
}

TEST(Desktop, TheDesktopEntryIsValidAndOpensBothTypes)
{
    Installed installed;
    ASSERT_EQ(installed.install.status, 0) << installed.install.err;
    fs::path entry = installed.share() / "applications" / "hinoki.desktop";
    Command validate = run_command("desktop-file-validate", {entry.string()});
    EXPECT_EQ(validate.status, 0) << validate.out << validate.err;
    // The validator can print hints and still exit with 0, so the status alone would let them
    // pass.
    EXPECT_EQ(validate.out + validate.err, "") << "no hints either";
    EXPECT_EQ(line_of(entry, "MimeType"), "image/x-mag;image/x-mki;");
    EXPECT_EQ(line_of(entry, "Exec"), "hinoki %f") << "the window holds the picture until a key";
    EXPECT_TRUE(fs::exists(installed.prefix.path / "bin" / "hinoki"));

    // Its icon, in the sizes of the icon theme's folders they stand in.
    EXPECT_EQ(line_of(entry, "Icon"), "hinoki");
    // A missing or unreadable icon comes back from read_rgb_png with width 0, so comparing sizes
    // also checks that each file is there.
    for (int size : {16, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        RgbPng icon = read_rgb_png(installed.share() / "icons" / "hicolor" / folder / "apps" / "hinoki.png");
        EXPECT_EQ(icon.width, size);
        EXPECT_EQ(icon.height, size);
    }
}

} // namespace
