// hinoki: the viewer on the emulated PC-98.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "driver/driver.h"
#include "machine/machine.h"
#include "presenters/presenter.h"

// A standard descriptor closed at start would be taken by the first file
// the run opens (the trace, a picture, a capture) and written or read as
// the console or the keyboard: each closed one is held by /dev/null.
static void hold_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open takes the lowest free descriptor: this one, as those below are open
        int held = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (held >= 0 && held != fd)
            close(held);
    }
}

int main(int argc, char** argv)
{
    if (host_help_or_version(argc, argv))
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    hold_standard_descriptors();
    presenters_join();
    machine_start();
    machine_exit(host_run(argc, argv));
}
