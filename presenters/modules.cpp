// The window and the terminal's pictures are modules of their own, loaded
// only when they are to be opened: hinoki-window.so brings SDL and all
// that SDL brings (X11, Wayland, sound, D-Bus), hinoki-terminal.so libchafa
// (GLib) and libpng. A run that shows neither loads none of them. A module
// lies beside the program (a build), in the library folder beside the
// program's folder (an install wherever it was moved), or where the
// install was meant to put it.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "machine/machine.h"
#include "presenters/presenter.h"

namespace {

using PresenterOpen = Presenter* (*)(const DisplaySettings&);

std::string program_folder()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "";
    std::string program(path, size_t(length));
    return program.substr(0, program.find_last_of('/') + 1);
}

// The module's entry, or nullptr with the reason in why.
PresenterOpen load_module(const char* file, const char* entry_name, std::string& why)
{
    why.clear();
    const std::string beside = program_folder();
    for (const std::string& folder :
         {beside, beside + "../" HINOKI_MODULE_SUBDIR "/", std::string(HINOKI_MODULE_DIR "/")}) {
        std::string path = folder + file;
        if (access(path.c_str(), F_OK) != 0)
            continue;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        void* entry = module ? dlsym(module, entry_name) : nullptr;
        if (entry)
            return reinterpret_cast<PresenterOpen>(entry);
        why = module ? path + ": no " + entry_name + " in it" : dlerror();
        if (module)
            dlclose(module);
        return nullptr;
    }
    why = std::string("the module ") + file + " is not installed";
    return nullptr;
}

Presenter* open_from(const char* what, const char* file, const char* entry_name, const DisplaySettings& settings)
{
    std::string why;
    PresenterOpen open = load_module(file, entry_name, why);
    if (open)
        return open(settings);
    display_failure = why;
    if (settings.required)
        host_error(0, "%s: %s", what, why.c_str());
    return nullptr;
}

} // namespace

Presenter* window_presenter_open(const DisplaySettings& settings)
{
#ifdef HINOKI_HAVE_SDL
    return open_from("window", "hinoki-window.so", "hinoki_window_open", settings);
#else
    display_failure = "this hinoki was built without SDL";
    if (settings.required)
        host_error(0, "window: %s", display_failure.c_str());
    return nullptr;
#endif
}

Presenter* terminal_presenter_load(const DisplaySettings& settings)
{
    // Not a terminal, not asked for: nothing to load (the module says why
    // when it was asked for).
    if (!settings.required && !(isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)))
        return nullptr;
    return open_from("terminal", "hinoki-terminal.so", "hinoki_terminal_open", settings);
}
