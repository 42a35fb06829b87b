// Within a display module: the program's services, as it lent them at the
// open (presenters/module.h), and the module's own open.
#pragma once

#include "presenters/module.h"

extern const HinokiHost* module_host;

// The host's line, formatted here: no variable arguments cross.
void module_error(int err, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Each module's display (window.cpp, terminal_presenter.cpp): nullptr
// when it did not open.
const HinokiDisplay* module_display_open(const HinokiDisplaySettings& settings);
