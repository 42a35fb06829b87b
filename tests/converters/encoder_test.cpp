// The one encoder: the bundled pictures it writes show as the committed ones
// do, and its MAG files are no larger than the committed ones, which an
// earlier encoder that took the nearest fitting copy wrote.
#include <gtest/gtest.h>

#include <cstdlib>

#include "machine/machine.h"
#include "mag/mag.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

struct Shown {
    std::string console;
    std::vector<uint8_t> screen;
    std::vector<std::array<uint8_t, 3>> palette;
};

Shown show_alone(const Bytes& file)
{
    ViewerState fresh;
    mag_reset_history();
    show_picture(file);
    Shown shown{fresh.console, screen_pixels(), {}};
    for (const PaletteLevels& p : machine_palette)
        shown.palette.push_back({p.green, p.red, p.blue});
    return shown;
}

TEST(Encoder, BundledPicturesShowAsTheCommittedOnesAndNoLarger)
{
    TempDir written;
    std::string command = std::string(MAKE_SAMPLES_BINARY) + " " + written.path.string() + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    int pictures = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(HINOKI_SOURCE_DIR) / "samples")) {
        std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        Bytes committed = read_file(entry.path()), fresh = read_file(written.path / name);
        ASSERT_FALSE(fresh.empty());
        Shown before = show_alone(committed), after = show_alone(fresh);
        EXPECT_EQ(after.console, before.console);
        EXPECT_TRUE(after.screen == before.screen);
        EXPECT_EQ(after.palette, before.palette);
        if (name.ends_with(".MKI"))
            EXPECT_EQ(fresh, committed) << "the MKI encoder has no choices to make";
        else
            EXPECT_LE(fresh.size(), committed.size());
        ++pictures;
    }
    EXPECT_EQ(pictures, 5);
}

} // namespace
