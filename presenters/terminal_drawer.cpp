// The thread that encodes and writes the terminal's frames, so that the
// machine keeps its pace however slow the terminal or the link: a frame
// handed while one is being drawn replaces the one waiting, and a slow
// link gets fewer frames. And the terminal's output, which never waits
// past what its caller allows.
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <time.h>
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

long long terminal_now_us()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

size_t terminal_output(const char* bytes, size_t count, long long deadline_us, bool heed_kill)
{
    TerminalDisplay& t = terminal_display;
    size_t done = 0;
    while (done < count && !t.gone) {
        if (heed_kill) {
            t.writing = true; // before the look at killed: a kill waits for this write, or it is not made
            if (t.killed) {
                t.writing = false;
                break;
            }
        }
        ssize_t written = write(t.out, bytes + done, std::min(count - done, size_t(4096)));
        t.writing = false;
        if (written > 0) {
            done += size_t(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) { // no room: the terminal is behind
            long long wait_ms = 20;
            if (deadline_us > 0) {
                long long left_us = deadline_us - terminal_now_us();
                if (left_us <= 0)
                    break;
                wait_ms = std::min(wait_ms, left_us / 1000 + 1);
            }
            struct pollfd fd = {t.out, POLLOUT, 0};
            poll(&fd, 1, int(wait_ms));
            continue;
        }
        t.gone = true; // the terminal has gone: nothing more to show
    }
    return done;
}

void terminal_output_last(const char* bytes, size_t count)
{
    TerminalDisplay& t = terminal_display;
    if (terminal_output(bytes, count, terminal_now_us() + LAST_BYTES_MS * 1000LL, false) == count || t.gone)
        return;
    // Whatever got through of them does no harm twice.
    tcflow(t.out, TCOON);
    tcflush(t.out, TCOFLUSH);
    terminal_output(bytes, count, terminal_now_us() + 100000, false);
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

// Signals go to the machine's thread, but for those a fault of this
// thread's own raises: blocked, they would end the process unseen.
static void take_no_signals()
{
    sigset_t signals;
    sigfillset(&signals);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
        sigdelset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

static void drawer_run()
{
    TerminalDrawer& d = terminal_display.drawer;
    bool leave_line_shown = false;
    take_no_signals();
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
        terminal_output(bytes.data(), bytes.size(), 0, true);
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
    d.stop = d.waiting = d.urgent = d.busy = false;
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

void terminal_drawer_stop()
{
    TerminalDrawer& d = terminal_display.drawer;
    {
        std::unique_lock<std::mutex> lock(d.mutex);
        d.stop = true;
        d.wake.notify_one();
        if (!d.done.wait_for(lock, std::chrono::milliseconds(LAST_BYTES_MS), [&] { return !d.waiting && !d.busy; }))
            terminal_display.killed = true; // the rest of the frame is not written
    }
    d.thread.join();
}
