// Formatted console output: the C library formats, the console device
// takes the bytes unchanged and unbuffered.
#include <cstdarg>
#include <vector>

#include "dos/dos.h"

unsigned long console_device_writes;

void console_write(const char* bytes, size_t count)
{
    if (machine_break_pending)
        dos_notice_break();
    ++console_device_writes;
    machine_console_write(bytes, count);
}

void console_write_formatted(const char* format, ...)
{
    machine_charge(cost::DOS_CALL);
    if (machine_break_pending)
        dos_notice_break();
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    ++console_device_writes;
    if (size_t(length) < sizeof small) {
        machine_console_write(small, size_t(length));
    } else {
        std::vector<char> large(size_t(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        machine_console_write(large.data(), size_t(length));
    }
    va_end(again);
}
