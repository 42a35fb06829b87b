// The entry of the window module, hinoki-window.so: the one name the
// program looks up in it. Everything else in the module stays its own.
#include <SDL.h>

#include "presenters/presenter.h"

Presenter* window_presenter_open(const DisplaySettings& settings); // window.cpp

extern "C" __attribute__((visibility("default"))) Presenter* hinoki_window_open(const DisplaySettings& settings)
{
    // SDL's own renderer and the window's own framebuffer (X11 shared
    // memory): the OpenGL one, where the GL is Mesa's software one as
    // under Xvfb, takes some 85 MB more (LLVM) and draws no faster. The
    // environment still chooses, e.g. SDL_RENDER_DRIVER=opengl for a GPU.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return window_presenter_open(settings);
}
