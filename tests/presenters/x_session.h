// A private X server for the window tests, and what a person does with a
// window there: find it, look at it, type into it, close it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

bool program_installed(const char* name);

// Xvfb on a free display number, stopped with the object.
struct XServer {
    pid_t pid = -1;
    std::string screen = "1600x1200x24"; // width x height x depth
    std::string display; // ":N"
    std::string start(); // "" when running, else what went wrong
    ~XServer();
};

// A window manager (openbox) on a display, as a desktop has one: full
// screen and the usable area come from it. Running once it has framed a
// window of its own; stopped with the object.
struct WindowManager {
    pid_t pid = -1;
    std::string start(const std::string& display); // "" when running
    ~WindowManager();
};

// A window manager of the test's own, in a thread, that is slow or stuck:
// it takes the map requests of the screen's windows, drops those of its
// first drop_for_ms, and maps the others answer_after_ms after its start
// (never when negative), giving them the focus. Other requests it leaves.
struct LateWindowManager {
    int drop_for_ms = 0;
    int answer_after_ms = 0;
    std::string start(const std::string& display); // "" once it holds the screen
    ~LateWindowManager();

  private:
    std::thread thread;
    int stop_pipe[2] = {-1, -1};
};

// A shell command's standard output; its exit status in *status.
std::string command_output(const std::string& command, int* status = nullptr);

// The first shown window whose name matches the (xdotool) pattern, or "".
std::string find_window(const std::string& display, const std::string& pattern);
std::string window_name(const std::string& display, const std::string& window);

struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb; // 0xRRGGBB, row by row
    uint32_t at(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};
// The window's contents through xwd; "" on success, else the error.
// from_screen: cut from the whole screen, for a window whose own contents
// xwd cannot read (one drawn with OpenGL).
std::string take_screenshot(const std::string& display, const std::string& window, Screenshot& shot,
                            bool from_screen = false);

// Watches the window's name change and, at the moment it comes to start
// with prefix, types the key (an X keysym name such as Return) on the
// keyboard, through XTEST, the window given the focus. The key first, if
// any, is typed once the watch stands, to make the change happen. "" once
// typed, else what went wrong (also a name that said so before the watch).
std::string type_when_named(const std::string& display, const std::string& window, const std::string& prefix,
                            const std::string& key, const std::string& first = "", int seconds = 30);

// Asks the window to close as a window manager does (WM_DELETE_WINDOW).
bool send_delete_window(const std::string& display, const std::string& window);

// Drops files or folders on the window as a file manager does (XDND,
// text/uri-list); "" once the window has taken them, else what went wrong.
std::string drop_files(const std::string& display, const std::string& window, const std::vector<std::string>& paths);

// Polls until the condition holds or the time is up.
template <typename Condition> bool wait_until(Condition condition, int seconds = 30)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}
