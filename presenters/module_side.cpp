// The two names the program looks up in a display module; everything else
// in the module stays its own.
#include "presenters/module_side.h"

#include <cstdarg>

const HinokiHost* module_host;

void module_error(int err, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    module_host->error(err, format, args);
    va_end(args);
}

extern "C" {

__attribute__((visibility("default"))) extern const int hinoki_display_interface = HINOKI_DISPLAY_INTERFACE;

__attribute__((visibility("default"))) const HinokiDisplay* hinoki_display_open(const HinokiHost* host,
                                                                               const HinokiDisplaySettings* settings)
{
    module_host = host;
    return module_display_open(*settings);
}
}
