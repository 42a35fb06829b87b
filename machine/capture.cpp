// Screen captures: the displayed screen as a 640 x 400 indexed PNG whose
// palette is the analog palette (each 4-bit level x 17), written whole
// under its name or not at all.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "machine/machine.h"
#include "machine/png_write.h"

int machine_write_png(const char* path)
{
    static uint8_t pixels[400][640];
    machine_render(pixels);
    // The temporary name is shorter than the final one, so that a path
    // that fits is never refused for its temporary.
    std::string folder = path;
    size_t slash = folder.rfind('/');
    folder.resize(slash == std::string::npos ? 0 : slash + 1);
    std::string temporary = folder + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0)
        return errno;
    mode_t mask = umask(0);
    umask(mask);
    FILE* file = fchmod(fd, 0666 & ~mask) == 0 ? fdopen(fd, "wb") : nullptr;
    int err = 0;
    if (!file) {
        err = errno;
        close(fd);
    } else {
        errno = 0;
        bool written = write_png_picture(file, {640, 400, &pixels[0][0], machine_palette}, 0);
        err = errno ? errno : EIO;
        if (std::fclose(file) != 0 && written) {
            written = false;
            err = errno;
        }
        if (written && std::rename(temporary.c_str(), path) == 0)
            return 0;
        if (written)
            err = errno;
    }
    unlink(temporary.c_str());
    return err;
}
