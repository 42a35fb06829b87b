// The entry of the terminal pictures' module, hinoki-terminal.so: the one
// name the program looks up in it.
#include "presenters/presenter.h"

Presenter* terminal_graphics_presenter_open(const DisplaySettings& settings); // terminal_presenter.cpp

extern "C" __attribute__((visibility("default"))) Presenter* hinoki_terminal_open(const DisplaySettings& settings)
{
    return terminal_graphics_presenter_open(settings);
}
