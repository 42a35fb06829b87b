// What the window tests share: a private X server for each suite, the
// program run in a window while a test looks at it, and what the window
// must show (the run's console bytes and its capture, composed as the
// PC-98 shows them).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "presenters/text_screen.h"
#include "tests/presenters/x_session.h"
#include "tests/support/support.h"

extern XServer* server;
extern std::string server_failure;

inline const char* const ENDED_TITLE = "hinoki: ended";

class WindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        if (!program_installed("Xvfb"))
            return;
        server = new XServer;
        server_failure = server->start();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (!program_installed("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed: scripts/install-deps installs it, with xdotool and x11-apps";
        ASSERT_TRUE(program_installed("xdotool") && program_installed("xwd"))
            << "xdotool and xwd are needed: scripts/install-deps installs them";
        ASSERT_EQ(server_failure, "");
    }
    const std::string& display() const { return server->display; }
};

// The program running in a thread of its own while the test looks at it.
struct WindowRun {
    const std::string display;
    std::thread thread;
    ProgramResult result;
    std::atomic<bool> done = false;
    std::string window;

    WindowRun(const std::string& x_display, ProgramRun run, bool in_window = true) : display(x_display)
    {
        // An earlier run's window goes only once the server has noticed
        // that its program ended: it must not be taken for this one's.
        if (!display.empty())
            wait_until([&] { return find_window(display, "^hinoki").empty(); });
        if (in_window)
            run.env.push_back({"PC98_DISPLAY", "window"});
        run.env.push_back({"DISPLAY", display});
        run.timeout_seconds = 120;
        thread = std::thread([this, run] {
            result = run_hinoki(run);
            done = true;
        });
    }
    ~WindowRun()
    {
        if (!thread.joinable())
            return;
        // A failed test: take the window away, also one that shows only now.
        while (!done) {
            if (window.empty())
                window = find_window(display, "^hinoki");
            if (!window.empty())
                send_delete_window(display, window);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        thread.join();
    }
    bool find()
    {
        return wait_until([&] { return !(window = find_window(display, "^hinoki")).empty(); });
    }
    bool ended()
    {
        return wait_until([&] { return window_name(display, window).starts_with(ENDED_TITLE); });
    }
    // The run is under way once text stands in the window.
    bool shows_text()
    {
        return wait_until([&] {
            Screenshot shot;
            return take_screenshot(display, window, shot).empty() &&
                   std::find(shot.rgb.begin(), shot.rgb.end(), 0xFFFFFFu) != shot.rgb.end();
        });
    }
    void key(const std::string& keys)
    {
        command_output("DISPLAY=" + display + " xdotool key --window " + window + " " + keys + " 2>/dev/null");
        // When the window goes at the key, xdotool may leave the server
        // holding it down, and the next run's window would be given it.
        std::string release = keys;
        std::replace(release.begin(), release.end(), '+', ' ');
        command_output("DISPLAY=" + display + " xdotool keyup " + release + " 2>/dev/null");
    }
    const ProgramResult& join()
    {
        thread.join();
        return result;
    }
};

// The run without a window: its console bytes and its last capture are
// what the window must show.
struct Reference {
    std::string console;
    Capture graphics;
};

struct Place {
    int x, y, width, height; // where the 640 x 400 screen stands in the window
};

Capture last_capture(const std::filesystem::path& folder);
Reference reference_run(ProgramRun run, std::vector<Capture>* all = nullptr);
// The screen as the PC-98 shows it: the graphics under the text screen
// that the console bytes wrote, text in white.
std::vector<uint32_t> expected_screen(const Reference& ref, const TextFont& font, bool blink_on);
// Samples the window in the middle of each screen pixel's footprint, so
// that the rounding of the scaler at the footprint's edges does not count;
// outside the screen the window must be black. "" when all match one of
// the two blink phases.
std::string compare_window(const Screenshot& shot, Place place, const std::vector<uint32_t>& on,
                           const std::vector<uint32_t>& off);
// Where a 4:3 screen stands, letterboxed, in a window of this size.
Place letterboxed(int width, int height);
// Polls until the window shows the expected screen; a place of width 0
// is the 4:3 screen letterboxed in the window as it is at each look.
std::string window_shows(WindowRun& run, Place place, const Reference& ref, const TextFont& font, int width = 0,
                         int height = 0);
const TextFont& unifont();
// A window opens only for a picture: a small one, quick to show, and a
// file that is none.
ProgramRun picture_run(const TempDir& dir, std::vector<std::string> args = {"*.*"});
// The run has ended (its title says so): a key ends the hold and the run.
void end_with_key(WindowRun& run);
