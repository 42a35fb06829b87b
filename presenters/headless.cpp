// Nothing is shown: the console's bytes go to standard output as the viewer
// wrote them, for a pipe or a file. No keys, no screen.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "machine/machine.h"
#include "presenters/presenter.h"

static bool stdout_failed; // said once: the run goes on without it
static bool break_seen;    // the run is ending: no write may wait for long

// Waits until standard output can take bytes. A break ends the wait: what
// a reader that does not read cannot take is dropped after a short grace.
static bool wait_for_stdout()
{
    struct pollfd fd = {STDOUT_FILENO, POLLOUT, 0};
    while (!machine_break_pending && !break_seen)
        if (poll(&fd, 1, 100) > 0) // SIGINT ends the poll at once; the timeout closes the gap before it
            return true;
    break_seen = true;
    return poll(&fd, 1, 100) > 0;
}

void presenter_write_stdout(const char* bytes, size_t count)
{
    while (count > 0) {
        size_t chunk = count;
        if (machine_break_pending || break_seen) {
            if (!wait_for_stdout())
                return;
            chunk = std::min<size_t>(count, PIPE_BUF); // a pipe that polls writable takes this at once
        }
        ssize_t written = write(STDOUT_FILENO, bytes, chunk);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // A reader that set O_NONBLOCK on a shared pipe: every byte
            // still goes out, in order, as the pipe takes them.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!wait_for_stdout())
                    return;
                continue;
            }
            if (errno == EPIPE) // the reader has gone: end quietly
                machine_exit(0);
            if (!stdout_failed) {
                stdout_failed = true;
                host_error(errno, "standard output");
            }
            return;
        }
        bytes += written;
        count -= size_t(written);
    }
}

namespace {
struct HeadlessPresenter final : Presenter {
    void console_written(const char* bytes, size_t count) override { presenter_write_stdout(bytes, count); }
};
} // namespace

Presenter* headless_presenter()
{
    static HeadlessPresenter presenter;
    return &presenter;
}
