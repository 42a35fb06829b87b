// Nothing is shown: the console's bytes go to standard output as the viewer
// wrote them, for a pipe or a file. No keys, no screen.
#include <unistd.h>

#include <cerrno>

#include "machine/machine.h"
#include "presenters/presenter.h"

void presenter_write_stdout(const char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t written = write(STDOUT_FILENO, bytes, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EPIPE) // the reader has gone: end quietly
                machine_exit(0);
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
