// What the browser's C library does otherwise than the program needs, and
// what the page asks of the viewer besides a run.
#include <emscripten.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "converters/converters.h"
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

// For the page, of each file it is given: what the viewer makes of it,
// in the words hinoki-png uses; "" for a picture it shows. A picture under
// a name other than .MAG or .MKI is shown only when its name is typed, so
// that is said too.
extern "C" EMSCRIPTEN_KEEPALIVE const char* page_file_verdict(const char* path)
{
    static std::string verdict;
    static ViewedPicture viewed;
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return (verdict = std::string("cannot be read: ") + std::strerror(errno)).c_str();
    view_picture(file, viewed);
    std::fclose(file);
    if (!viewed.shown)
        return (verdict = viewed.reason).c_str();
    std::string name = path;
    size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos || name.find('/', dot) != std::string::npos ? "" : name.substr(dot);
    for (char& c : extension)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    if (extension == ".MAG" || extension == ".MKI")
        return "";
    verdict = viewed.format == PictureFormat::MAG ? "a MAG picture" : "an MKI picture";
    return (verdict += ", but a pattern such as * takes only names that end in .MAG or .MKI: type its name").c_str();
}
