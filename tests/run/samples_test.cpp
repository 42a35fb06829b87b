// The bundled pictures: every one is shown whole, as the kind of picture it
// stands for, with its Japanese comment.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

// Runs the real program once over the samples folder with captures switched on, then checks that
// single run twice: first the console bytes, cut into one stretch per picture, then the numbered
// PNG files. Both halves count on the pictures being shown in the order of the table.
TEST(Samples, EveryPictureIsShown)
{
    TempDir captures;
    ProgramRun run;
    // No shell stands between the test and the program, so the pattern arrives as written and the
    // program has to expand it.
    run.args = {"samples/*"};
    run.cwd = HINOKI_SOURCE_DIR;
    run.env = {{"PC98_CAPTURE", (captures.path / "c").string()}};
    ProgramResult result = run_hinoki(run);
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");

    const struct {
        std::string name_line, comment;
    } pictures[] = {
        {"1SUNSET .MAG: MAKI02  ", "夕焼けの海"}, {"2MOUNTN .MAG: MAKI02  ", "山の景色"},
        {"3FIREWK .MAG: MAKI02  ", "夏の花火"},   {"4MOON   .MKI: MAKI01A ", "月夜の丘"},
        {"5AURORA .MKI: MAKI01B ", "オーロラの夜"},
    };
    size_t at = 0;
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.name_line);
        size_t line = result.out.find("\033*\033[5m" + p.name_line, at);
        ASSERT_NE(line, std::string::npos) << "shown in this order";
        // The search starts two bytes on, past this picture's own "\033*"; with no further screen
        // clear, the text runs to the end of the output.
        size_t next = result.out.find("\033*", line + 2);
        std::string text = result.out.substr(line, next == std::string::npos ? std::string::npos : next - line);
        EXPECT_NE(text.find(sjis(p.comment)), std::string::npos);
        for (const char* message : {"失敗", "異常", "未対応"})
            EXPECT_EQ(text.find(sjis(message)), std::string::npos) << "no message: " << utf8(text);
        // Moving past this hit makes a name line that appears too early fail the next search.
        at = line + 1;
    }

    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        char name[16];
        std::snprintf(name, sizeof name, "%04d.png", i);
        Capture shot = read_capture(captures.path / "c" / name);
        ASSERT_EQ(shot.pixels.size(), 640u * 400u);
        std::set<uint8_t> colours(shot.pixels.begin(), shot.pixels.end());
        EXPECT_GE(colours.size(), 12u) << "a picture that uses its 16 colours";
        std::set<std::array<uint8_t, 3>> levels(shot.palette.begin(), shot.palette.end());
        EXPECT_EQ(levels.size(), 16u) << "16 different colours in its palette";
        if (i == 2) { // the 200-line picture: each line shown twice
            bool doubled = true;
            // Compares rows 0 and 1, 2 and 3, up to 398 and 399, and stops at the first pair that
            // differs.
            for (int y = 0; y < 400 && doubled; y += 2)
                doubled = std::equal(&shot.pixels[size_t(y) * 640], &shot.pixels[size_t(y) * 640 + 640],
                                     &shot.pixels[size_t(y + 1) * 640]);
            EXPECT_TRUE(doubled);
        }
    }
}

} // namespace
