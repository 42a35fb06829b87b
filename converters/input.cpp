// Files the converters read: opened first, without waiting and without
// taking a controlling terminal, then checked for what was opened, so that
// no FIFO or device put in a file's place can stop a run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "converters/converters.h"

const char* file_kind(mode_t mode)
{
    return S_ISREG(mode)    ? "a regular file"
           : S_ISDIR(mode)  ? "a folder"
           : S_ISLNK(mode)  ? "a symbolic link"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISSOCK(mode) ? "a socket"
                            : "a device";
}

FILE* open_regular_file(const std::string& path, struct stat& info, std::string& error)
{
    error.clear();
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    int flags = -1;
    if (fstat(fd, &info) != 0 || (flags = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        error = std::strerror(errno);
    else if (S_ISDIR(info.st_mode))
        error = "a folder, not a picture file";
    else if (!S_ISREG(info.st_mode))
        error = "not a regular file";
    FILE* file = error.empty() ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        if (error.empty())
            error = std::strerror(errno);
        close(fd);
    }
    return file;
}
