// DOS file streams on Linux: a DOS path is found through the directory view
// of the file search, and only a normal host file is ever opened.
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/dos.h"

FILE* open_host_file(const std::string& host_path)
{
    // O_NONBLOCK: a FIFO put in the file's place must not stop the open.
    int fd = open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat info;
    int flags = -1;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (flags = fcntl(fd, F_GETFL)) < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* stream = fdopen(fd, "rb");
    if (!stream)
        close(fd);
    return stream;
}

FILE* open_stream(const char* path, const char* mode)
{
    machine_charge(cost::DOS_CALL + cost::OPEN_FILE);
    // Reading is all that is offered.
    if (!mode || mode[0] != 'r' || std::strchr(mode, '+'))
        return nullptr;
    std::string host_path;
    if (!dos_resolve_file(path, host_path))
        return nullptr;
    picture_stream_reset();
    return open_host_file(host_path);
}

void close_stream(FILE* stream)
{
    machine_charge(cost::DOS_CALL);
    if (stream)
        fclose(stream);
}

void read_bytes(FILE* stream, uint8_t* bytes, size_t count)
{
    if (machine_break_pending)
        dos_notice_break();
    machine_charge(uint64_t(count) * cost::STREAM_BYTE); // as count read_byte calls
    size_t got = count ? fread_unlocked(bytes, 1, count, stream) : 0;
    if (got < count) {
        std::memset(bytes + got, 0xFF, count - got);
        picture_stream_end.past_end += count - got;
    }
}

void read_bytes_ahead(FILE* stream, uint8_t* bytes, size_t count)
{
    if (machine_break_pending)
        dos_notice_break();
    size_t got = count ? fread_unlocked(bytes, 1, count, stream) : 0;
    picture_stream_end.ahead_read += got;
    if (got < count)
        std::memset(bytes + got, 0xFF, count - got);
}
