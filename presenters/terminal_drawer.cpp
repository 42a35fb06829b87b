// The thread that encodes and writes the terminal's frames, so that the
// machine keeps its pace however slow the terminal or the link: a frame
// handed while one is being drawn replaces the one waiting, and a slow
// link gets fewer frames.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "presenters/terminal_display.h"

// A bound on what the frames send, so that a rise over SSH does not fill
// the link's buffers: a second's worth of a fair broadband line.
static const long long BYTES_PER_SECOND = 1 << 20;

static void write_frame_bytes(const std::string& bytes)
{
    TerminalDisplay& t = terminal_display;
    const char* at = bytes.data();
    size_t left = bytes.size();
    while (left > 0 && !t.gone) {
        t.writing = true;
        if (t.killed) {
            t.writing = false;
            return;
        }
        ssize_t written = write(STDOUT_FILENO, at, std::min(left, size_t(4096)));
        t.writing = false;
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) { // the terminal has gone: nothing more to show
            t.gone = true;
            return;
        }
        at += written;
        left -= size_t(written);
    }
}

static const char LEAVE_LINE[] = "hinoki: ended - press a key to leave";

static std::string leave_line()
{
    const TerminalPainter* painter = terminal_display.painter;
    const TerminalLayout& l = terminal_painter_layout(painter);
    int columns = terminal_painter_screen(painter).columns, rows = terminal_painter_screen(painter).rows;
    std::string line(LEAVE_LINE, std::min(sizeof LEAVE_LINE - 1, size_t(std::max(1, columns))));
    int row = std::max(rows, l.top + l.rows + 1);
    return "\033[" + std::to_string(row) + ";1H\033[m" + line;
}

static void drawer_run()
{
    TerminalDrawer& d = terminal_display.drawer;
    bool leave_line_shown = false;
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr); // the machine's thread takes every signal
    auto not_before = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(d.mutex);
    for (;;) {
        d.wake.wait(lock, [&] { return d.waiting || d.stop; });
        if (!d.waiting)
            break;
        // The link's share: frames wait (newer ones replacing them) until
        // the last one's bytes are paid for; the last frame and a resize don't.
        d.wake.wait_until(lock, not_before, [&] { return d.urgent || d.stop; });
        d.waiting = d.urgent = false;
        d.busy = true;
        std::swap(d.frame, d.drawing);
        bool resize = d.resize, with_leave_line = d.leave_line;
        TerminalScreen screen = d.screen;
        d.resize = false;
        lock.unlock();
        if (resize) {
            terminal_painter_resize(terminal_display.painter, screen);
            leave_line_shown = false; // the terminal is cleared
        }
        std::string bytes =
            terminal_paint(terminal_display.painter, reinterpret_cast<const uint32_t(*)[640]>(d.drawing.data()));
        if (with_leave_line && !leave_line_shown) { // the bands leave the last row alone
            bytes += leave_line();
            leave_line_shown = true;
        }
        write_frame_bytes(bytes);
        not_before = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(static_cast<long long>(bytes.size()) * 1000000 / BYTES_PER_SECOND);
        lock.lock();
        d.busy = false;
        d.done.notify_all();
    }
}

void terminal_drawer_start()
{
    TerminalDrawer& d = terminal_display.drawer;
    d.frame.assign(400 * 640, 0);
    d.drawing.assign(400 * 640, 0);
    d.stop = false;
    d.thread = std::thread(drawer_run);
}

void terminal_drawer_hand(const uint32_t frame[400][640], const TerminalScreen* screen, bool leave_line, bool urgent)
{
    TerminalDrawer& d = terminal_display.drawer;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        std::memcpy(d.frame.data(), frame, 400 * 640 * sizeof(uint32_t));
        if (screen) {
            d.resize = true;
            d.screen = *screen;
        }
        d.leave_line = leave_line;
        d.waiting = true;
        d.urgent = d.urgent || urgent;
    }
    d.wake.notify_one();
}

void terminal_drawer_wait()
{
    TerminalDrawer& d = terminal_display.drawer;
    std::unique_lock<std::mutex> lock(d.mutex);
    d.done.wait(lock, [&] { return !d.waiting && !d.busy; });
}

void terminal_drawer_stop()
{
    TerminalDrawer& d = terminal_display.drawer;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.stop = true;
    }
    d.wake.notify_one();
    d.thread.join();
}
