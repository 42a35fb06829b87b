// Within a display module: the program's services, as it lent them at the
// open (presenters/module.h). Each module defines hinoki_display
// (MODULE_EXPORT) with an open that sets module_host first.
#pragma once

#include "presenters/module.h"

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

extern const HinokiHost* module_host;

// The host's line, formatted by the host: printf's format and arguments.
void module_error(int err, const char* format, ...) __attribute__((format(printf, 2, 3)));
