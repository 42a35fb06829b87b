// Where the glyphs come from without PC98_FONT: the font installed with
// the program, found from the program's folder wherever the install went.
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
    if (fs::exists(HINOKI_FONT_INSTALLED))
        GTEST_SKIP() << "hinoki is installed on this machine where the build would install it";

    EXPECT_EQ(text_font_default(program_folder), HINOKI_FONT) << "no font beside: the build's";
    fs::create_directories(fs::path(own).parent_path());
    moved.write(fs::relative(own, moved.path).string(), std::string("0041:0000000000000000000000000000\n"));
    EXPECT_EQ(text_font_default(program_folder), own) << "the install's own";
    EXPECT_EQ(fs::canonical(own), fs::canonical(moved.path / "share" / "hinoki" / fs::path(HINOKI_FONT).filename()));
}

} // namespace
