// The window and the terminal's pictures are modules of their own, loaded
// only when they are to be opened: hinoki-window.so brings SDL and all
// that SDL brings (X11, Wayland, sound, D-Bus), hinoki-terminal.so libchafa
// (GLib) and libpng. A run that shows neither loads none of them. A module
// lies beside the program (a build), in the library folder beside the
// program's folder (an install wherever it was moved), or where the
// install was meant to put it. What crosses is plain C (presenters/module.h).
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "machine/machine.h"
#include "presenters/compose.h"
#include "presenters/module.h"
#include "presenters/presenter.h"

std::string program_folder()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "";
    std::string program(path, size_t(length));
    return program.substr(0, program.find_last_of('/') + 1);
}

std::string text_font_default(const std::string& folder, const std::string& installed)
{
#ifdef HINOKI_FONT_FROM_PROGRAM
    for (const std::string& path : {folder + HINOKI_FONT_FROM_PROGRAM, installed})
        if (access(path.c_str(), R_OK) == 0)
            return path;
#else
    (void)folder; // the browser build installs no font
    (void)installed;
#endif
    return HINOKI_FONT;
}

std::string text_font_default(const std::string& folder)
{
#ifdef HINOKI_FONT_INSTALLED
    return text_font_default(folder, HINOKI_FONT_INSTALLED);
#else
    return text_font_default(folder, "");
#endif
}

namespace {

void host_display_failed(const char* why) { display_failure = why; }
int host_blink_on(long long now_us) { return compose_blink_on(now_us); }
void host_compose(int blink_on, uint32_t (*rgb)[640]) { compose_screen(blink_on != 0, rgb); }
uint32_t host_port_writes() { return machine_port_writes; }
int host_break_pending() { return machine_break_pending != 0; }
int host_navigate(int asked) { return machine_navigate(Navigation(asked)); }
static_assert(HINOKI_NAVIGATE_NEXT == NAVIGATE_NEXT && HINOKI_NAVIGATE_PREVIOUS == NAVIGATE_PREVIOUS &&
              HINOKI_NAVIGATE_FIRST == NAVIGATE_FIRST && HINOKI_NAVIGATE_LAST == NAVIGATE_LAST &&
              HINOKI_NAVIGATE_DROPPED == NAVIGATE_DROPPED);

const HinokiHost HOST = {
    .error = host_verror,
    .display_failed = host_display_failed,
    .load_font = compose_load_font,
    .blink_on = host_blink_on,
    .compose = host_compose,
    .port_writes = host_port_writes,
    .break_pending = host_break_pending,
    .navigate = host_navigate,
    .drop_path = machine_drop_path,
};

// A module's display among the presenters.
struct ModulePresenter final : Presenter {
    const HinokiDisplay* d = nullptr;
    void console_written(const char* bytes, size_t count) override
    {
        if (d->console_written)
            d->console_written(bytes, count);
    }
    void screen_changed() override
    {
        if (d->screen_changed)
            d->screen_changed();
    }
    void time_passes(long long spare_us) override
    {
        if (d->time_passes)
            d->time_passes(spare_us);
    }
    bool gives_keys() const override { return d->gives_keys && d->gives_keys(); }
    bool take_key() override { return d->take_key && d->take_key(); }
    bool take_break() override { return d->take_break && d->take_break(); }
    void run_ends(bool hold) override
    {
        if (d->run_ends)
            d->run_ends(hold);
    }
    bool holding() const override { return d->holding && d->holding(); }
    void hold_screen() override
    {
        if (d->hold_screen)
            d->hold_screen();
    }
    void run_killed() override
    {
        if (d->run_killed)
            d->run_killed();
    }
    void picture_named(const char* name, unsigned number, unsigned count) override
    {
        if (d->picture_named)
            d->picture_named(name, number, count);
    }
    void run_resumes() override
    {
        if (d->run_resumes)
            d->run_resumes();
    }
    bool reads_stdin() const override { return d->reads_stdin && d->reads_stdin(); }
};

// The module's display, or nullptr with the reason in why; refused says
// that a module was found and is not for this program.
const HinokiDisplay* load_module(const char* file, std::string& why, bool& refused)
{
    why.clear();
    refused = false;
    const std::string beside = program_folder();
    for (const std::string& folder :
         {beside, beside + "../" HINOKI_MODULE_SUBDIR "/", std::string(HINOKI_MODULE_DIR "/")}) {
        std::string path = folder + file;
        if (access(path.c_str(), F_OK) != 0)
            continue;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            why = dlerror();
            return nullptr;
        }
        auto* interface = static_cast<const int*>(dlsym(module, "hinoki_display_interface"));
        auto* display = static_cast<const HinokiDisplay*>(dlsym(module, "hinoki_display"));
        refused = true;
        if (!interface || !display || !display->open)
            why = path + " is no display module of hinoki's";
        else if (*interface != HINOKI_DISPLAY_INTERFACE)
            why = path + " is for display interface " + std::to_string(*interface) + ", this hinoki takes " +
                  std::to_string(HINOKI_DISPLAY_INTERFACE);
        else
            return display;
        dlclose(module);
        return nullptr;
    }
    why = std::string("the module ") + file + " is not installed";
    return nullptr;
}

[[maybe_unused]] Presenter* open_from(const char* what, const char* file, ModulePresenter& presenter,
                     const DisplaySettings& settings)
{
    std::string why;
    bool refused;
    presenter.d = load_module(file, why, refused);
    if (!presenter.d) {
        display_failure = why;
        if (settings.required || refused) // a module of another build is always worth a word
            host_error(0, "%s: %s", what, why.c_str());
        return nullptr;
    }
    HinokiDisplaySettings asked = {settings.required, settings.square_pixels, settings.font};
    presenter_opening = &presenter;
    bool opened = presenter.d->open(&HOST, &asked) != 0;
    presenter_opening = nullptr;
    return opened ? &presenter : nullptr;
}

// A display that this build left out: said when it was asked for.
[[maybe_unused]] Presenter* built_without(const char* what, const char* library, const DisplaySettings& settings)
{
    display_failure = std::string("this hinoki was built without ") + library;
    if (settings.required)
        host_error(0, "%s: %s", what, display_failure.c_str());
    return nullptr;
}

} // namespace

Presenter* window_presenter_open(const DisplaySettings& settings)
{
#ifdef HINOKI_HAVE_SDL
    static ModulePresenter window;
    return open_from("window", "hinoki-window.so", window, settings);
#else
    return built_without("window", "SDL", settings);
#endif
}

Presenter* terminal_presenter_load(const DisplaySettings& settings)
{
    // Not a terminal, not asked for: nothing to load (the module says why
    // when it was asked for).
    if (!settings.required && !(isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)))
        return nullptr;
#ifdef HINOKI_HAVE_CHAFA
    static ModulePresenter terminal;
    return open_from("terminal", "hinoki-terminal.so", terminal, settings);
#else
    return built_without("terminal", "libchafa", settings);
#endif
}
