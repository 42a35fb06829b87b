/*
 * Runs the program twice over, in effect: once without a window to learn what it should show, then
 * against screenshots of its real window. A reference run yields console bytes and captures, which
 * are composed into two 640 x 400 images, one for each blink phase. Polled screenshots are sampled
 * against both until they agree or the wait gives up. Comparisons return an empty string for
 * success and a description of the mismatch otherwise.
 */
#include "tests/presenters/window_support.h"

#include <algorithm>
#include <memory>

#include "converters/mag_encoder.h"
#include "tools/test_picture.h"

namespace fs = std::filesystem;

// Null until the suite's setup finds Xvfb, and null again after teardown, which owns the deletion.
XServer* server;
std::string server_failure;

// Directory iteration has no set order, so the paths are sorted and the greatest name counts as
// the last. An empty folder gives a default Capture.
Capture last_capture(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files.empty() ? Capture{} : read_capture(files.back());
}

// The run is taken by value, so the added capture setting never reaches the caller's copy.
// Captures are appended to whatever the caller's vector already holds, in name order.
Reference reference_run(ProgramRun run, std::vector<Capture>* all)
{
    TempDir captures;
    run.env.push_back({"PC98_CAPTURE", (captures.path / "c").string()});
    ProgramResult result = run_hinoki(run);
    if (all) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(captures.path / "c"))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files)
            all->push_back(read_capture(f));
    }
    return {result.out, last_capture(captures.path / "c")};
}

std::vector<uint32_t> expected_screen(const Reference& ref, const TextFont& font, bool blink_on)
{
    auto text = std::make_unique<TextScreen>();
    text_screen_write(*text, ref.console.data(), ref.console.size());
    static uint8_t lit[400][640];
    text_screen_render(*text, font, blink_on, lit);
    std::vector<uint32_t> out(400 * 640);
    for (size_t i = 0; i < out.size(); ++i) {
        // Both lookups are checked: a short capture or a palette index out of range throws instead
        // of reading stray memory.
        const auto& c = ref.graphics.palette.at(ref.graphics.pixels.at(i));
        out[i] = (&lit[0][0])[i] ? 0xFFFFFF : uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
    }
    return out;
}

std::string compare_window(const Screenshot& shot, Place place, const std::vector<uint32_t>& on,
                           const std::vector<uint32_t>& off)
{
    char text[200];
    int differing = 0;
    std::string first;
    for (int sy = 0; sy < 400; ++sy)
        for (int sx = 0; sx < 640; ++sx) {
            // Twice the index plus one over twice the size is the pixel's centre: at width 1280,
            // column 0 samples x 1 and column 639 samples x 1279.
            int x = place.x + (2 * sx + 1) * place.width / 1280, y = place.y + (2 * sy + 1) * place.height / 800;
            if (x >= shot.width || y >= shot.height)
                return "window too small";
            uint32_t v = shot.at(x, y), a = on[size_t(sy) * 640 + size_t(sx)], b = off[size_t(sy) * 640 + size_t(sx)];
            // The count rises only on a mismatch, as the increment comes last in the condition;
            // only the first is described, with the colour of the lit phase.
            if (v != a && v != b && differing++ == 0) {
                std::snprintf(text, sizeof text, "screen pixel (%d,%d) at window (%d,%d) is %06X, not %06X", sx, sy, x,
                              y, v, a);
                first = text;
            }
        }
    // Outside the screen a grid of every seventh pixel is enough to find bars that are not black.
    for (int y = 0; y < shot.height; y += 7)
        for (int x = 0; x < shot.width; x += 7) {
            bool inside = x >= place.x && x < place.x + place.width && y >= place.y && y < place.y + place.height;
            if (!inside && shot.at(x, y) != 0 && differing++ == 0) {
                std::snprintf(text, sizeof text, "window (%d,%d) outside the screen is %06X", x, y, shot.at(x, y));
                first = text;
            }
        }
    return differing ? std::to_string(differing) + " pixels differ; " + first : "";
}

Place letterboxed(int width, int height)
{
    // Cross-multiplied to avoid fractions. 1600 x 900 gives 4800 > 3600, so a 1200 wide screen at
    // x 200; 800 x 900 gives 2400 < 3600, so a 600 high one at y 150.
    if (width * 3 > height * 4)
        return {(width - height * 4 / 3) / 2, 0, height * 4 / 3, height};
    return {0, (height - width * 3 / 4) / 2, width, width * 3 / 4};
}

std::string window_shows(WindowRun& run, Place place, const Reference& ref, const TextFont& font, int width,
                         int height)
{
    auto on = expected_screen(ref, font, true), off = expected_screen(ref, font, false);
    std::string last;
    // Each look overwrites the reason, so a wait that runs out returns the latest mismatch.
    wait_until([&] {
        Screenshot shot;
        last = take_screenshot(run.display, run.window, shot);
        if (last.empty() && width && (shot.width != width || shot.height != height))
            last = "window is " + std::to_string(shot.width) + " x " + std::to_string(shot.height);
        if (last.empty())
            last = compare_window(shot, place.width ? place : letterboxed(shot.width, shot.height), on, off);
        return last.empty();
    });
    return last;
}

const TextFont& unifont()
{
    static TextFont font;
    // Loaded on the first call only, but the check below repeats, so a failed load marks each test
    // that asks for the font.
    static bool loaded = text_font_load(font, HINOKI_FONT);
    EXPECT_TRUE(loaded) << HINOKI_FONT;
    return font;
}

ProgramRun picture_run(const TempDir& dir, std::vector<std::string> args)
{
    dir.write("HILL.MAG", encode_mag(make_test_picture(64, 16, 5)));
    dir.write("JUNK.TXT", std::string("not a picture"));
    ProgramRun run;
    run.args = std::move(args);
    run.cwd = dir.path;
    return run;
}

void end_with_key(WindowRun& run)
{
    // Waits for the title before typing, as an earlier key would be dropped. A failure returns
    // from this function only and leaves the thread for WindowRun's destructor to join.
    ASSERT_TRUE(run.ended()) << "the window's title tells that the run ended";
    run.key("Return");
    const ProgramResult& result = run.join();
    EXPECT_FALSE(result.timed_out) << "a key in the window ends it";
    EXPECT_EQ(result.status, 0) << result.err;
}

