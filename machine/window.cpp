#include "machine/window.h"

// No window yet: the screen is seen through captures and the trace.
bool window_open() { return false; }
void window_pump() {}
bool window_take_key() { return false; }
void window_console(const char*, unsigned long) {}
void window_finish() {}
