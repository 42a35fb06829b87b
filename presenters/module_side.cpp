// What every display module has: its interface number, the program's
// services, the host's line.
#include "presenters/module_side.h"

#include <cstdarg>

MODULE_EXPORT const int hinoki_display_interface = HINOKI_DISPLAY_INTERFACE;

const HinokiHost* module_host;

void module_error(int err, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    module_host->error(err, format, args);
    va_end(args);
}
