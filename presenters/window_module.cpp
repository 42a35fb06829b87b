// The entry of the window module, hinoki-window.so: the one name the
// program looks up in it. Everything else in the module stays its own.
#include "presenters/presenter.h"

Presenter* window_presenter_open(const DisplaySettings& settings); // window.cpp

extern "C" __attribute__((visibility("default"))) Presenter* hinoki_window_open(const DisplaySettings& settings)
{
    return window_presenter_open(settings);
}
