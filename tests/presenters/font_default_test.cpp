// Where the glyphs come from without PC98_FONT: the font installed with
// the program, found from the program's folder wherever the install went,
// then where the install was meant to put it, then the build's.
#include <gtest/gtest.h>

#include <filesystem>

#include "presenters/presenter.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

TEST(FontDefault, TheInstallsOwnFontFromTheProgramsFolderThenTheBuildsOne)
{
    TempDir moved; // an install in a prefix, moved elsewhere
    fs::create_directories(moved.path / "bin");
    const std::string program_folder = (moved.path / "bin").string() + "/";
    const std::string own = program_folder + HINOKI_FONT_FROM_PROGRAM;
    const std::string glyphs = "0041:0000000000000000000000000000\n";

    // Another install where this one was meant to go.
    TempDir meant;
    const std::string installed = (meant.path / "share/hinoki/font.hex").string();
    const struct {
        const char* name;
        bool own, installed; // which fonts are there
        std::string expected;
    } cases[] = {
        {"none: the build's", false, false, HINOKI_FONT},
        {"where the install was meant to go", false, true, installed},
        {"the install's own, before the one where it was meant to go", true, true, own},
        {"the install's own", true, false, own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(own);
        fs::remove(installed);
        if (c.own) {
            fs::create_directories(fs::path(own).parent_path());
            moved.write(fs::relative(own, moved.path).string(), glyphs);
        }
        if (c.installed)
            meant.write("share/hinoki/font.hex", glyphs);
        EXPECT_EQ(text_font_default(program_folder, installed), c.expected);
    }
    EXPECT_EQ(fs::canonical(own), fs::canonical(moved.path / "share" / "hinoki" / fs::path(HINOKI_FONT).filename()));

    if (fs::exists(HINOKI_FONT_INSTALLED))
        GTEST_SKIP() << "hinoki is installed on this machine where the build would install it";
    EXPECT_EQ(text_font_default(program_folder), own) << "the install's own";
    fs::remove(own);
    EXPECT_EQ(text_font_default(program_folder), HINOKI_FONT) << "no font beside: the build's";
}

} // namespace
