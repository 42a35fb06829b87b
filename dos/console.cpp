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
    std::vector<char> large;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length >= 0 && size_t(length) >= sizeof small) {
        large.resize(size_t(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
    }
    va_end(again);
    if (length < 0)
        return;
    // Written once the arguments are done with: the machine may end the
    // program's run at the write (a key that goes back).
    ++console_device_writes;
    machine_console_write(large.empty() ? small : large.data(), size_t(length));
}
