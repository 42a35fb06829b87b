// What the browser's C library does otherwise than the program needs.
#include <emscripten.h>

#include <cerrno>
#include <ctime>

#include "machine/machine.h"
#include "presenters/presenter.h"

// The browser's sleep (Asyncify) in place of the C library's, which spins
// and holds the tab.
extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining)
{
    if (!request || request->tv_nsec < 0 || request->tv_nsec > 999999999L || request->tv_sec < 0) {
        errno = EINVAL;
        return -1;
    }
    emscripten_sleep(unsigned(request->tv_sec * 1000 + request->tv_nsec / 1000000));
    if (remaining)
        *remaining = {};
    return 0;
}

// No libpng here: the page saves its canvas instead.
int machine_write_png(const char*) { return ENOSYS; }

// No terminal in a browser tab to draw the screen on.
Presenter* terminal_graphics_presenter_open(const DisplaySettings&)
{
    display_failure = "no terminal in the browser";
    return nullptr;
}
