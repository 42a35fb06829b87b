// The real program in a real window on a private X server: what the window
// shows, at what aspect, and how keys and closing the window end the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "machine/clock.h"

#include "presenters/text_screen.h"
#include "tests/support/pty.h"
#include "tests/support/support.h"
#include "tests/presenters/window_support.h"
#include "tests/presenters/x_session.h"
#include "converters/mag_encoder.h"
#include "converters/mki_encoder.h"
#include "tools/test_picture.h"

namespace fs = std::filesystem;

namespace {

TEST_F(WindowTest, TextScreenOverTheGraphicsAt4to3)
{
    TempDir dir;
    ProgramRun plain = picture_run(dir, {"hill"}); // the name line's H first, over black
    Picture black = make_test_picture(64, 16, 5);
    std::fill(black.pixels.begin(), black.pixels.end(), uint8_t(0));
    std::fill(black.palette.begin(), black.palette.begin() + 3, uint8_t(0));
    dir.write("HILL.MAG", encode_mag(black));
    Reference ref = reference_run(plain);
    WindowRun run(display(), plain);
    ASSERT_TRUE(run.find());
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(window_shows(run, {0, 0, 1280, 960}, ref, unifont(), 1280, 960), "");

    // The first character against unifont's own 'H', through 2 x 2.4 scaling.
    std::ifstream hex(HINOKI_FONT);
    std::string line;
    while (std::getline(hex, line) && !line.starts_with("0048:")) {
    }
    ASSERT_EQ(line.size(), 5u + 32u);
    // The name line blinks: the glyph stands in one phase of two.
    std::string differs;
    EXPECT_TRUE(wait_until([&] {
        Screenshot shot;
        if (!take_screenshot(display(), run.window, shot).empty())
            return false;
        differs.clear();
        for (int r = 0; r < 16; ++r) {
            unsigned bits = std::stoul(line.substr(5 + size_t(r) * 2, 2), nullptr, 16);
            for (int x = 0; x < 8; ++x) {
                uint32_t expected = (bits >> (7 - x)) & 1 ? 0xFFFFFF : 0;
                if (shot.at(2 * x + 1, (2 * r + 1) * 960 / 800) != expected && differs.empty())
                    differs = "row " + std::to_string(r) + " pixel " + std::to_string(x);
            }
        }
        return differs.empty();
    }, 10)) << differs;
    end_with_key(run);
    EXPECT_EQ(run.result.out, ref.console) << "standard output keeps the exact bytes";
}

// The window shows what the PC-98 showed: the graphics under the text
// screen, the text in white, at 4:3 or with square pixels; without its
// font every character is a box and one line says why.
TEST_F(WindowTest, ShowsTheScreenAsThePc98Did)
{
    const std::string no_font = "/nonexistent/font.hex";
    const struct {
        const char* name;
        bool picture; // a whole-screen picture with /i; else a small one and a file that is none
        std::vector<std::pair<std::string, std::string>> env;
        Place place;
        int width, height; // the window's size, 0: as it comes
        std::string err;
    } cases[] = {
        {"text over the graphics screen", false, {}, {0, 0, 1280, 960}, 1280, 960, ""},
        {"a picture under the text", true, {}, {0, 0, 1280, 960}, 1280, 960, ""},
        {"square pixels", false, {{"PC98_PIXELS", "square"}}, {0, 0, 1280, 800}, 1280, 800, ""},
        {"a missing font: one line and boxes", false, {{"PC98_FONT", no_font}}, {0, 0, 1280, 960}, 0, 0,
         "hinoki: font " + no_font + ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ProgramRun show = picture_run(dir);
        if (c.picture) {
            dir.write("SUNSET.MAG", encode_mag(make_test_picture(640, 400, 7)));
            show.args = {"/i", "sunset.mag"};
        }
        Reference ref = reference_run(show);
        if (!c.picture) {
            ASSERT_NE(ref.console.find("\033[5m"), std::string::npos) << "the name line blinks";
        }
        show.env.insert(show.env.end(), c.env.begin(), c.env.end());
        WindowRun run(display(), show);
        ASSERT_TRUE(run.find());
        ASSERT_TRUE(run.ended());
        const bool font = c.err.empty();
        TextFont boxes;
        EXPECT_EQ(window_shows(run, c.place, ref, font ? unifont() : boxes, c.width, c.height), "");
        end_with_key(run);
        EXPECT_EQ(run.result.err, c.err);
        EXPECT_EQ(run.result.out, ref.console) << "standard output keeps the exact bytes";
    }
}

TEST_F(WindowTest, KeysGoOnPastTheKeyWait)
{
    TempDir dir;
    for (int i = 1; i <= 2; ++i)
        dir.write("P" + std::to_string(i) + ".MKI", encode_mki(make_test_picture(640, 400, unsigned(i))));
    ProgramRun show;
    show.args = {"/k", "*.mki"};
    show.cwd = dir.path;
    std::vector<Capture> pauses;
    Reference ref = reference_run(show, &pauses);
    ASSERT_EQ(pauses.size(), 3u) << "one capture per pause and one at the end";
    // At the first pause: the first picture, under the text up to the
    // second name line.
    Reference first = {ref.console.substr(0, ref.console.find("\033*", ref.console.find("\033*") + 1)), pauses[0]};

    WindowRun run(display(), show);
    ASSERT_TRUE(run.find());
    EXPECT_EQ(window_shows(run, {0, 0, 1280, 960}, first, unifont()), "") << "waiting at the first picture";
    EXPECT_NE(window_name(display(), run.window).find("ended"), 0u);
    // A key typed before the wait begins is type-ahead and dropped, as on
    // the PC-98: type until the run goes on.
    EXPECT_TRUE(wait_until([&] {
        if (!window_name(display(), run.window).starts_with(ENDED_TITLE))
            run.key("Return");
        return window_name(display(), run.window).starts_with(ENDED_TITLE);
    }));
    EXPECT_EQ(window_shows(run, {0, 0, 1280, 960}, ref, unifont()), "") << "the second picture at the end";
    end_with_key(run);
    EXPECT_EQ(run.result.out, ref.console);
}

TEST_F(WindowTest, RedrawsWhileThePictureRises)
{
    TempDir dir;
    dir.write("RISE.MAG", encode_mag(make_test_picture(640, 400, 3)));
    ProgramRun show;
    show.args = {"/l10", "rise.mag"}; // 10 ms a line: four seconds of rising
    show.cwd = dir.path;
    show.nowait = false;
    WindowRun run(display(), show);
    ASSERT_TRUE(run.find());
    // Somewhere along the way the picture's first lines stand at the
    // bottom of the screen, below black (the planes were empty before).
    // Slow presenters draw few frames: this holds for most of the rise.
    bool seen_rising = wait_until([&] {
        Screenshot shot;
        if (!take_screenshot(display(), run.window, shot).empty() || shot.width != 1280 || shot.height != 960)
            return false;
        int above = 0, black_above = 0, below = 0, lit_below = 0;
        for (int y = 48; y < 72; y += 2) // screen rows 20 to 29
            for (int x = 0; x < 1280; x += 2, ++above)
                black_above += shot.at(x, y) == 0;
        for (int y = 936; y < 960; y += 2) // rows 390 to 399
            for (int x = 0; x < 1280; x += 2, ++below)
                lit_below += shot.at(x, y) != 0;
        return black_above == above && lit_below > below / 2;
    });
    EXPECT_TRUE(seen_rising);
    end_with_key(run);
}

// The libraries the run has mapped, as /proc tells them.
std::string mapped_libraries(const std::string& display, const std::string& window)
{
    std::string pid = command_output("DISPLAY=" + display + " xdotool getwindowpid " + window + " 2>/dev/null");
    while (!pid.empty() && pid.back() == '\n')
        pid.pop_back();
    std::ifstream maps("/proc/" + pid + "/maps");
    return pid.empty() ? "" : std::string(std::istreambuf_iterator<char>(maps), {});
}

// SDL's software renderer draws by default, into the window's own X
// framebuffer, with none of Mesa's GL loaded; SDL_RENDER_DRIVER still
// chooses. Both draw the same pixels: each blink phase the one showed,
// the other shows too, pixel for pixel.
TEST_F(WindowTest, SoftwareRendererUnlessAnotherIsChosen)
{
    const struct {
        const char* name;
        const char* driver; // SDL_RENDER_DRIVER, "" for none
        bool gl;            // Mesa's GL is loaded
    } cases[] = {
        {"the default", "", false},
        {"SDL_RENDER_DRIVER=opengl", "opengl", true},
    };
    std::vector<Screenshot> phases; // of the first case
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ProgramRun junk = picture_run(dir);
        if (*c.driver)
            junk.env.push_back({"SDL_RENDER_DRIVER", c.driver});
        WindowRun run(display(), junk);
        if (*c.driver && !run.find()) {
            run.join();
            GTEST_SKIP() << c.driver << " cannot draw here: " << run.result.err;
        }
        ASSERT_TRUE(run.find());
        ASSERT_TRUE(run.ended());
        std::string maps = mapped_libraries(display(), run.window);
        EXPECT_NE(maps.find("libSDL2"), std::string::npos) << "the run's libraries were read";
        EXPECT_EQ(maps.find("libGLX_mesa") != std::string::npos, c.gl);
        if (phases.empty()) { // both phases of the blink, 300 ms each
            wait_until([&] {
                Screenshot shot;
                if (take_screenshot(display(), run.window, shot).empty() && shot.width == 1280 &&
                    std::none_of(phases.begin(), phases.end(), [&](const Screenshot& p) { return p.rgb == shot.rgb; }))
                    phases.push_back(shot);
                return phases.size() == 2;
            }, 10);
            EXPECT_EQ(phases.size(), 2u);
        } else {
            for (const Screenshot& phase : phases)
                EXPECT_TRUE(wait_until([&] {
                    Screenshot shot;
                    return take_screenshot(display(), run.window, shot).empty() && shot.rgb == phase.rgb;
                }, 10)) << "a blink phase of the first drawn the same";
        }
        end_with_key(run);
    }
}

TEST_F(WindowTest, LetterboxedWhenResized)
{
    TempDir dir;
    ProgramRun junk = picture_run(dir);
    Reference ref = reference_run(junk);
    WindowRun run(display(), junk);
    ASSERT_TRUE(run.find());
    ASSERT_TRUE(run.ended());
    const struct {
        const char* name;
        int width, height;
        Place place;
    } sizes[] = {
        {"wider than 4:3: bars left and right", 1600, 900, {200, 0, 1200, 900}},
        {"taller than 4:3: bars above and below", 800, 900, {0, 150, 800, 600}},
    };
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.name);
        // At the screen's corner, so that none of it lies off the screen.
        command_output("DISPLAY=" + display() + " xdotool windowmove " + run.window + " 0 0 windowsize " + run.window +
                       " " + std::to_string(s.width) + " " + std::to_string(s.height));
        EXPECT_EQ(window_shows(run, s.place, ref, unifont(), s.width, s.height), "");
    }
    end_with_key(run);
}

// Ctrl-C in the window is the PC-98's Ctrl-Break, and closing the window,
// however it is closed, ends the run the same way: the break handler's
// restore is the last output.
TEST_F(WindowTest, CtrlCOrClosingTheWindowEndsTheRun)
{
    enum How { CTRL_C, WINDOW_MANAGER, DESTROYED };
    const struct {
        const char* name;
        How how;
        bool at_the_end; // while the last screen lingers
    } cases[] = {
        {"Ctrl-C in the window", CTRL_C, false},
        {"closed through the window manager", WINDOW_MANAGER, false},
        {"destroyed by another client", DESTROYED, false},
        {"closed while the last screen is shown", WINDOW_MANAGER, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // With /r the file is shown again and again.
        WindowRun run(display(), picture_run(dir, c.at_the_end ? std::vector<std::string>{"*.*"}
                                                               : std::vector<std::string>{"/r", "*.*"}));
        ASSERT_TRUE(run.find());
        ASSERT_TRUE(run.shows_text());
        if (c.at_the_end) {
            ASSERT_TRUE(run.ended());
        }
        if (c.how == CTRL_C)
            run.key("ctrl+c");
        else if (c.how == WINDOW_MANAGER)
            EXPECT_TRUE(send_delete_window(display(), run.window));
        else
            command_output("DISPLAY=" + display() + " xdotool windowclose " + run.window);
        const ProgramResult& result = run.join();
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(result.out.ends_with(RESTORE));
        EXPECT_EQ(result.err, "");
        run.window.clear();
    }
}

TEST_F(WindowTest, WhereTheScreenIsShown)
{
    TempDir dir;
    ProgramRun plain = picture_run(dir);
    const std::string console = reference_run(plain).console;
    const struct {
        const char* name;
        std::string pc98_display, x_display;
        bool window;
        std::string err_start;
    } cases[] = {
        {"a window by default where a display is", "", display(), true, ""},
        {"none without a display, and a line telling where the screens went", "", "", false,
         "hinoki: no window could be opened (no display: DISPLAY and WAYLAND_DISPLAY are not set); "},
        {"none when asked, though a display is", "none", display(), false, ""},
        {"a window asked for where none can be opened", "window", ":65000", false, "hinoki: window: "},
        {"an unknown setting: no window, and a line telling so", "windows", display(), false,
         "hinoki: PC98_DISPLAY=windows: not window, terminal or none; no window was opened\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = plain;
        run.env = {{"PC98_DISPLAY", c.pc98_display}, {"WAYLAND_DISPLAY", ""}};
        WindowRun shown(c.x_display, run, false);
        if (c.window) {
            ASSERT_TRUE(shown.find());
            end_with_key(shown);
        } else {
            shown.join();
            EXPECT_FALSE(shown.result.timed_out);
            EXPECT_EQ(shown.result.status, 0);
            EXPECT_TRUE(find_window(display(), "^hinoki").empty());
        }
        EXPECT_EQ(shown.result.out, console);
        EXPECT_TRUE(shown.result.err.starts_with(c.err_start)) << shown.result.err;
        EXPECT_EQ(std::count(shown.result.err.begin(), shown.result.err.end(), '\n'), c.err_start.empty() ? 0 : 1)
            << shown.result.err;
    }
}


// Nothing to show, nothing opened: such a run ends by itself, where a
// window would have held it until a key.
TEST_F(WindowTest, NoWindowWithoutAPicture)
{
    TempDir dir;
    dir.write("JUNK.TXT", std::string("not a picture"));
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"no arguments", {}},
        {"--help", {"--help"}},
        {"no match", {"x.mag"}},
        {"files that are no pictures", {"*.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run;
        run.args = c.args;
        run.cwd = dir.path;
        run.timeout_seconds = 30;
        WindowRun shown(display(), run);
        const ProgramResult& result = shown.join();
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err.find("window"), std::string::npos) << result.err;
        EXPECT_TRUE(find_window(display(), "^hinoki").empty());
    }
}

// Two pictures, a key after each; first: the screen at the first wait.
struct TwoPictures {
    TempDir dir;
    ProgramRun show;
    Reference first;
    TwoPictures()
    {
        dir.write("P1.MKI", encode_mki(make_test_picture(640, 400, 1)));
        dir.write("P2.MKI", encode_mki(make_test_picture(640, 400, 2)));
        show.args = {"/k", "*.mki"};
        show.cwd = dir.path;
        std::vector<Capture> pauses;
        Reference ref = reference_run(show, &pauses);
        first = {ref.console.substr(0, ref.console.find("\033*", ref.console.find("\033*") + 1)), pauses[0]};
    }
};

// q and Escape are the window's Ctrl-Break, never a key of the viewer:
// at a key wait they end the run instead of going on.
TEST_F(WindowTest, QAndEscapeAreCtrlBreak)
{
    const struct {
        const char* name;
        std::string keys;
    } cases[] = {
        {"q", "q"},
        {"Escape", "Escape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwoPictures two;
        const ProgramRun& show = two.show;
        const Reference& first = two.first;
        WindowRun run(display(), show);
        ASSERT_TRUE(run.find());
        ASSERT_EQ(window_shows(run, {0, 0, 1280, 960}, first, unifont()), "");
        // The first picture stands: the key wait has begun (a key before
        // it would be type-ahead, dropped).
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        run.key(c.keys);
        const ProgramResult& result = run.join();
        EXPECT_FALSE(result.timed_out);
        EXPECT_TRUE(result.out.ends_with(RESTORE));
        EXPECT_EQ(result.out.find("P2      .MKI"), std::string::npos) << "ended at the first picture";
        EXPECT_TRUE(result.trace.ends_with("break\n"));
        run.window.clear();
    }
}

struct DesktopCase {
    const char* name;
    std::string screen;
    int width, height;
};

// The first size: 1280 x 960 where it fits, else the largest 4:3 that
// fits the usable area with room for the window's frame.
TEST_F(WindowTest, FirstSizeFitsTheDesktop)
{
    const DesktopCase cases[] = {
        {"a large desktop", "1920x1080x24", 1280, 960},
        {"a laptop's 1366 x 768", "1366x768x24", 980, 735},
        {"a small netbook", "1024x600x24", 756, 567},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XServer desktop;
        desktop.screen = c.screen;
        ASSERT_EQ(desktop.start(), "");
        TempDir dir;
        WindowRun run(desktop.display, picture_run(dir));
        ASSERT_TRUE(run.find());
        ASSERT_TRUE(run.ended());
        Screenshot shot;
        ASSERT_EQ(take_screenshot(desktop.display, run.window, shot), "");
        EXPECT_EQ(shot.width, c.width);
        EXPECT_EQ(shot.height, c.height);
        end_with_key(run);
    }
}

// Where the window stands on the screen.
Place window_place(const std::string& display, const std::string& window)
{
    std::string shell =
        command_output("DISPLAY=" + display + " xdotool getwindowgeometry --shell " + window + " 2>/dev/null");
    auto value = [&](const std::string& name) {
        size_t at = shell.find("\n" + name + "=");
        return at == std::string::npos ? -1 : std::atoi(shell.c_str() + at + name.size() + 2);
    };
    return {value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
}

bool operator==(const Place& a, const Place& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// F11 and Alt-Enter switch full screen on and off, the screen letterboxed
// in it at the pixels' aspect: on a desktop, where the window manager does
// it, and on a bare X server, as a kiosk runs, where none answers SDL's
// request and the window once kept its size, showing a corner of a frame
// drawn for the whole screen. A window manager that was killed leaves its
// word on the root, naming a window that is gone. The second key brings
// the window back where it stood, at its size.
TEST_F(WindowTest, FullScreenOnAndOffLetterboxed)
{
    enum Desktop { BARE, MANAGED, MANAGER_KILLED };
    const struct {
        const char* name;
        Desktop desktop;
        bool square;    // PC98_PIXELS=square
        Place full;     // the screen on a 1366 x 768 display
        Place windowed; // width 0: 4:3, as the window manager sized it
    } cases[] = {
        {"no window manager", BARE, false, {171, 0, 1024, 768}, {0, 0, 980, 735}},
        {"no window manager, square pixels", BARE, true, {69, 0, 1228, 768}, {0, 0, 1176, 735}},
        {"a window manager", MANAGED, false, {171, 0, 1024, 768}, {0, 0, 0, 0}},
        {"a window manager killed while the window shows", MANAGER_KILLED, false, {171, 0, 1024, 768}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.desktop != BARE && !program_installed("openbox"))
            GTEST_SKIP() << "openbox is not installed: scripts/install-deps installs it";
        XServer desktop;
        desktop.screen = "1366x768x24";
        ASSERT_EQ(desktop.start(), "");
        WindowManager manager;
        if (c.desktop != BARE) {
            ASSERT_EQ(manager.start(desktop.display), "");
        }
        // At the first key wait: the keys switch the screen and are no key
        // of the viewer, which still waits at the first picture.
        TwoPictures two;
        if (c.square)
            two.show.env.push_back({"PC98_PIXELS", "square"});
        WindowRun run(desktop.display, two.show);
        ASSERT_TRUE(run.find());
        const Place& windowed = c.windowed;
        ASSERT_EQ(window_shows(run, windowed, two.first, unifont(), windowed.width, windowed.height), "");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (c.desktop == MANAGER_KILLED) {
            kill(manager.pid, SIGKILL);
            waitpid(manager.pid, nullptr, 0);
            manager.pid = -1;
            ASSERT_NE(command_output("DISPLAY=" + desktop.display + " xprop -root _NET_SUPPORTING_WM_CHECK"
                                     " 2>/dev/null").find("window id"), std::string::npos);
            ASSERT_EQ(window_shows(run, windowed, two.first, unifont()), "");
        }
        const Place stood = window_place(desktop.display, run.window);
        for (const char* key : {"F11", "alt+Return"}) {
            SCOPED_TRACE(key);
            run.key(key);
            EXPECT_EQ(window_shows(run, c.full, two.first, unifont(), 1366, 768), "") << "full screen";
            EXPECT_TRUE(wait_until([&] { return window_place(desktop.display, run.window) == Place{0, 0, 1366, 768}; },
                                   10))
                << "the window covers the screen";
            run.key(key);
            EXPECT_EQ(window_shows(run, windowed, two.first, unifont(), windowed.width, windowed.height), "")
                << "a window again";
            EXPECT_TRUE(wait_until([&] { return window_place(desktop.display, run.window) == stood; }, 10))
                << "where it stood, at its size";
        }
        EXPECT_TRUE(wait_until([&] {
            if (!window_name(desktop.display, run.window).starts_with(ENDED_TITLE))
                run.key("Return");
            return window_name(desktop.display, run.window).starts_with(ENDED_TITLE);
        }));
        end_with_key(run);
        EXPECT_NE(run.result.out.find("P2      .MKI"), std::string::npos);
    }
}

// A window manager that is slow or stuck, or that loses the map requests
// of its first moments as openbox does while it starts, never holds the
// run: the run goes on, and the window shows once it is mapped. One that
// never maps it leaves a run that ends by itself, and says so.
TEST_F(WindowTest, SlowOrStuckWindowManagerNeverHoldsTheRun)
{
    const struct {
        const char* name;
        int drop_for_ms, answer_after_ms; // -1: never
    } cases[] = {
        {"never maps a window", 0, -1},
        {"drops the requests of its first 3 s", 3000, 0},
        {"maps a window only 3 s after it was asked", 0, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XServer desktop;
        ASSERT_EQ(desktop.start(), "");
        LateWindowManager manager;
        manager.drop_for_ms = c.drop_for_ms;
        manager.answer_after_ms = c.answer_after_ms;
        ASSERT_EQ(manager.start(desktop.display), "");
        if (c.answer_after_ms < 0) {
            TempDir dir;
            ProgramRun run = picture_run(dir);
            const std::string console = reference_run(run).console;
            run.env = {{"PC98_DISPLAY", "window"}, {"DISPLAY", desktop.display}};
            run.timeout_seconds = 30;
            ProgramResult result = run_hinoki(run);
            EXPECT_FALSE(result.timed_out) << "the run went on without its window";
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, console);
            EXPECT_EQ(result.err, "hinoki: window: the window manager never showed the window; the run went on "
                                  "without it\n");
            continue;
        }
        // Waiting at the first picture for a key: the window shows it.
        TwoPictures two;
        WindowRun run(desktop.display, two.show);
        ASSERT_TRUE(run.find());
        EXPECT_EQ(window_shows(run, {0, 0, 0, 0}, two.first, unifont()), "");
        EXPECT_TRUE(wait_until([&] {
            if (!window_name(desktop.display, run.window).starts_with(ENDED_TITLE))
                run.key("Return");
            return window_name(desktop.display, run.window).starts_with(ENDED_TITLE);
        }));
        end_with_key(run);
        EXPECT_EQ(run.result.err, "");
    }
}

// A key typed at the very moment the title says that a key ends the hold
// is that key: the title's change is watched as the server makes it and
// the key typed then, not the tens of milliseconds later that a poll of
// the title and xdotool take; what was typed before the title is dropped,
// so the moment is a race, run twenty times. Space hurries the slow rise
// to its end, and so to the hold, once the watch stands.
TEST_F(WindowTest, KeyTypedAsTheTitleSaysSoEndsTheHold)
{
    TempDir dir;
    dir.write("SLOW.MAG", encode_mag(make_test_picture(640, 400, 4)));
    for (int i = 1; i <= 20; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        ProgramRun show;
        show.args = {"slow.mag"};
        show.cwd = dir.path;
        show.nowait = false;
        show.env = {{"PC98_SPEED", "4"}}; // a start of a few tenths of a second, a rise of a few seconds
        WindowRun run(display(), show);
        ASSERT_TRUE(run.find());
        EXPECT_EQ(type_when_named(display(), run.window, ENDED_TITLE, "Return", "space"), "");
        ASSERT_TRUE(wait_until([&] { return run.done.load(); }, 20)) << "the key typed then did not end the hold";
        EXPECT_EQ(run.join().status, 0) << run.result.err;
        run.window.clear();
    }
}

// The hold ends with a key on the terminal as well as in the window, and
// the terminal says so.
TEST_F(WindowTest, HoldEndsWithAKeyOnTheTerminal)
{
    TempDir dir;
    picture_run(dir); // its pictures
    PtyProgramOptions options;
    options.args = {"*.*"};
    options.cwd = dir.path;
    options.env = {{"DISPLAY", display()}, {"PC98_DISPLAY", "window"}, {"PC98_NOWAIT", "1"}};
    PtyProgram program(options);
    std::string window;
    EXPECT_TRUE(wait_until([&] {
        program.read_for(50);
        return !(window = find_window(display(), "^hinoki")).empty() &&
               window_name(display(), window).starts_with(ENDED_TITLE);
    }));
    EXPECT_TRUE(wait_until([&] {
        program.read_for(50);
        return program.out.find("hinoki: the window keeps the last screen: press a key here or in it") !=
               std::string::npos;
    })) << program.out;
    program.write("x");
    bool ended = wait_until([&] { return program.has_ended(); }, 20);
    EXPECT_TRUE(ended) << "a key on the terminal ends the hold";
}

// In the middle of a slow rise, the window's ways of ending the run act
// at once: the pacing sleeps in short slices and looks at the window.
TEST_F(WindowTest, EndingKeysActAtOnceDuringAPacedRise)
{
    const char* const ways[] = {"q", "Escape", "ctrl+c", "close"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        TempDir dir;
        dir.write("SLOW.MAG", encode_mag(make_test_picture(640, 400, 4)));
        ProgramRun show;
        show.args = {"slow.mag"};
        show.cwd = dir.path;
        show.nowait = false;
        show.env = {{"PC98_SPEED", "0.5"}}; // a rise of about forty seconds
        WindowRun run(display(), show);
        ASSERT_TRUE(run.find());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto asked = std::chrono::steady_clock::now();
        if (std::string(way) == "close")
            EXPECT_TRUE(send_delete_window(display(), run.window));
        else
            run.key(way);
        const ProgramResult& result = run.join();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        EXPECT_FALSE(result.timed_out);
        EXPECT_LT(seconds, 10.0) << "the rise did not go on";
        EXPECT_TRUE(result.out.ends_with(RESTORE));
        EXPECT_TRUE(result.trace.ends_with("break\n"));
        run.window.clear();
    }
}

// Shown in a window, the run is held to a 10 MHz PC-9801 by default: the
// rise takes at least what the machine's clock says.
TEST_F(WindowTest, DefaultSpeedInAWindow)
{
    TempDir dir;
    dir.write("RISE.MAG", encode_mag(make_test_picture(640, 400, 9)));
    ProgramRun show;
    show.args = {"rise.mag"};
    show.cwd = dir.path;
    show.nowait = false;
    const auto start = std::chrono::steady_clock::now();
    WindowRun run(display(), show);
    ASSERT_TRUE(run.find());
    ASSERT_TRUE(run.ended());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 128,000 plane bytes alone cost 110 cycles each.
    EXPECT_GE(seconds, 128000.0 * cost::PLANE_WRITE / (DEFAULT_MHZ * 1e6));
    end_with_key(run);
}

} // namespace
