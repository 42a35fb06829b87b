// The screen in an SDL window, as the program composes it, at the PC-98
// monitor's 4:3 (or square pixels), titled with the picture shown and its
// place. Keys typed in it go on past a key wait; Ctrl-C, Break, q, Escape
// or closing it is Ctrl-Break; F11 and Alt-Enter switch full screen on and
// off; the host's keys go through the pictures (Right, Space, Page Down, n
// on; Left, Backspace, Page Up, p back; Home, End). Those keys are the
// window's own: none of them reaches the viewer as a key. A file or folder
// dropped on it is shown instead, in a new run.
// Models: the picture, its keys, its closing, drops. Not modelled: the
// keyboard's codes (any key is a key).
#include <SDL.h>
#include <SDL_syswm.h> // Xlib's types
#include <dlfcn.h>
#ifdef SDL_VIDEO_DRIVER_X11
#include <X11/Xatom.h>
#endif

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "presenters/module_side.h"

static SDL_Window* window;
static SDL_Renderer* renderer;
static SDL_Texture* texture;
static bool square;

static bool key_typed;
static bool break_asked;
static bool ended_by_window; // closed, or Ctrl-C typed in it
static bool text_changed;
static bool present_due; // exposed or resized: show the last frame again
static uint32_t frame_port_writes;
static int frame_blink_phase = -1;
static long long last_frame_us, frame_cost_us;
static long long next_events_us;
static bool shown; // mapped, and SDL knows it

static long long now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

static void close_window()
{
    if (texture)
        SDL_DestroyTexture(texture);
    if (renderer)
        SDL_DestroyRenderer(renderer);
    if (window)
        SDL_DestroyWindow(window);
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Straight into the texture's own pixels: no frame of ours beside it.
static void compose(bool blink_on)
{
    using Rows = uint32_t (*)[640];
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0)
        return;
    if (pitch == 640 * 4) {
        module_host->compose(blink_on, static_cast<Rows>(pixels));
    } else { // a renderer with padded rows: through a frame of ours
        static Rows frame = new uint32_t[400][640];
        module_host->compose(blink_on, frame);
        for (int y = 0; y < 400; ++y)
            std::memcpy(static_cast<char*>(pixels) + y * pitch, frame[y], sizeof frame[y]);
    }
    SDL_UnlockTexture(texture);
}

// The screen at its aspect, as large as the window allows, centred on black.
static void present()
{
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer, &width, &height);
    int across = square ? 8 : 4, down = square ? 5 : 3;
    SDL_Rect place;
    if (width * down > height * across) {
        place.h = height;
        place.w = height * across / down;
    } else {
        place.w = width;
        place.h = width * down / across;
    }
    place.x = (width - place.w) / 2;
    place.y = (height - place.h) / 2;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, &place);
    SDL_RenderPresent(renderer);
    present_due = false;
}

static int blink_phase(long long now) { return module_host->blink_on(now) ? 0 : 1; }

static void draw_frame(long long now)
{
    frame_port_writes = module_host->port_writes();
    frame_blink_phase = blink_phase(now);
    text_changed = false;
    compose(frame_blink_phase == 0);
    present();
    last_frame_us = now_us();
    frame_cost_us = last_frame_us - now;
}

static bool is_modifier(SDL_Scancode code)
{
    return (code >= SDL_SCANCODE_LCTRL && code <= SDL_SCANCODE_RGUI) || code == SDL_SCANCODE_CAPSLOCK ||
           code == SDL_SCANCODE_NUMLOCKCLEAR || code == SDL_SCANCODE_SCROLLLOCK || code == SDL_SCANCODE_MODE;
}

static void user_break()
{
    break_asked = true;
    ended_by_window = true;
}

// Once the window manager has framed the window (it tells the frame's size
// a moment after the window shows), the frame too must fit the usable
// area, and the whole stand in its middle.
static bool frame_placed;
static long long shown_at_us;
static void fit_first_size(int usable_width, int usable_height, int frame_w, int frame_h, int& width, int& height);
static void ask_again_to_map();
static bool full_by_hand; // full screen without a window manager's help

// The window manager mapped the window after the run went on without it.
static void window_mapped_late()
{
    shown = true;
    shown_at_us = now_us();
    present_due = true;
}

static void place_in_frame()
{
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_Rect usable;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0 || top + bottom + left + right == 0) {
        frame_placed = now_us() > shown_at_us + 1000000; // no frame to be told of
        return;
    }
    frame_placed = true;
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) || full_by_hand ||
        SDL_GetDisplayUsableBounds(0, &usable) != 0)
        return;
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    if (width + left + right > usable.w || height + top + bottom > usable.h) {
        fit_first_size(usable.w, usable.h, left + right, top + bottom, width, height);
        SDL_SetWindowSize(window, width, height);
    }
    SDL_SetWindowPosition(window, usable.x + std::max(0, (usable.w - width - left - right) / 2) + left,
                          usable.y + std::max(0, (usable.h - height - top - bottom) / 2) + top);
}

// Full screen on the desktop's own mode; present() letterboxes the 4:3.
// SDL asks the window manager for it and takes the window to be the
// screen's size at once. On an X server without a window manager that
// does full screen (a kiosk's bare Xvfb) nobody answers: the window would
// keep its size and show a corner of a frame drawn for the whole screen,
// also after the second F11. There the window itself is laid over the
// screen, and back.
static bool window_manager_does_full_screen();
static bool cover_screen(const SDL_Rect& screen);
static void uncover_screen();

static void toggle_full_screen()
{
    if (full_by_hand) {
        full_by_hand = false;
        uncover_screen();
    } else if (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) {
        SDL_SetWindowFullscreen(window, 0);
    } else if (window_manager_does_full_screen()) {
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        SDL_Rect screen;
        int display = SDL_GetWindowDisplayIndex(window);
        if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &screen) == 0)
            full_by_hand = cover_screen(screen);
    }
    present_due = true;
}

// The host's keys through the pictures: a HINOKI_NAVIGATE_ number, or 0.
static int navigation_of(const SDL_Keysym& key)
{
    if (key.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI))
        return 0;
    switch (key.sym) {
    case SDLK_RIGHT:
    case SDLK_SPACE:
    case SDLK_PAGEDOWN:
    case SDLK_n: return HINOKI_NAVIGATE_NEXT;
    case SDLK_LEFT:
    case SDLK_BACKSPACE:
    case SDLK_PAGEUP:
    case SDLK_p: return HINOKI_NAVIGATE_PREVIOUS;
    case SDLK_HOME: return HINOKI_NAVIGATE_FIRST;
    case SDLK_END: return HINOKI_NAVIGATE_LAST;
    default: return 0;
    }
}

static void handle_events()
{
    SDL_Event event;
    while (window && SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_QUIT: user_break(); break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                user_break();
            else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                     event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                present_due = true;
            else if (event.window.event == SDL_WINDOWEVENT_SHOWN && !shown)
                window_mapped_late();
            break;
        case SDL_KEYDOWN: {
            const SDL_Keysym& key = event.key.keysym;
            bool plain = !(key.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI));
            if ((key.sym == SDLK_c && (key.mod & KMOD_CTRL)) || key.sym == SDLK_PAUSE ||
                (plain && (key.sym == SDLK_q || key.sym == SDLK_ESCAPE)))
                user_break(); // the PC-98's Ctrl-Break
            else if (key.sym == SDLK_F11 || ((key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER) &&
                                              (key.mod & KMOD_ALT))) {
                if (!event.key.repeat)
                    toggle_full_screen();
            } else if (int asked = navigation_of(key)) {
                module_host->navigate(asked);
            } else if (!is_modifier(key.scancode)) {
                key_typed = true;
            }
            break;
        }
        // A file or folder dropped: a new run of what was dropped.
        case SDL_DROPFILE:
            if (event.drop.file)
                module_host->drop_path(event.drop.file);
            SDL_free(event.drop.file);
            break;
        case SDL_DROPCOMPLETE: module_host->navigate(HINOKI_NAVIGATE_DROPPED); break;
        default: break;
        }
    }
    if (ended_by_window && window)
        SDL_HideWindow(window); // gone at once; the run ends at its next check
    else if (window && !shown)
        ask_again_to_map();
    else if (window && !frame_placed)
        place_in_frame();
}

#ifdef SDL_VIDEO_DRIVER_X11
// A window destroyed from outside, not closed through the window manager,
// makes Xlib's default error handler end the process; it is a close too.
static int on_x_error(Display*, XErrorEvent*)
{
    user_break();
    return 0;
}

static void catch_x_errors()
{
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") != 0)
        return;
    void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD); // the copy SDL loaded
    using SetHandler = XErrorHandler (*)(XErrorHandler);
    if (auto set = xlib ? reinterpret_cast<SetHandler>(dlsym(xlib, "XSetErrorHandler")) : nullptr)
        set(on_x_error);
}

// SDL shows a window on X11 by waiting for its MapNotify without a time
// limit: a window manager that is stopped or busy, or that drops the
// request (openbox does in its first moments), would hold the run there
// for good. So the window is asked for here and waited for two seconds at
// most; while it stays unmapped it is asked for again every half second,
// and SDL learns of the mapping from the MapNotify whenever that comes.
constexpr long long MAP_WAIT_US = 2000000, MAP_ASK_US = 500000;

struct XMapping {
    Display* display;
    Window window;
    int (*map)(Display*, Window);
    int (*map_raised)(Display*, Window);
    int (*flush)(Display*);
    Status (*attributes)(Display*, Window, XWindowAttributes*);
    int (*move_resize)(Display*, Window, int, int, unsigned, unsigned);
    int (*raise)(Display*, Window);
};
static XMapping x_mapping;
static long long next_map_ask_us;

static bool x_mapping_found()
{
    x_mapping = {};
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") != 0 || !SDL_GetWindowWMInfo(window, &info) ||
        info.subsystem != SDL_SYSWM_X11)
        return false;
    void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD); // the copy SDL loaded
    if (!xlib)
        return false;
    XMapping found = {info.info.x11.display, info.info.x11.window,
                      reinterpret_cast<decltype(XMapping::map)>(dlsym(xlib, "XMapWindow")),
                      reinterpret_cast<decltype(XMapping::map_raised)>(dlsym(xlib, "XMapRaised")),
                      reinterpret_cast<decltype(XMapping::flush)>(dlsym(xlib, "XFlush")),
                      reinterpret_cast<decltype(XMapping::attributes)>(dlsym(xlib, "XGetWindowAttributes")),
                      reinterpret_cast<decltype(XMapping::move_resize)>(dlsym(xlib, "XMoveResizeWindow")),
                      reinterpret_cast<decltype(XMapping::raise)>(dlsym(xlib, "XRaiseWindow"))};
    if (!found.map || !found.map_raised || !found.flush || !found.attributes || !found.move_resize || !found.raise)
        return false;
    x_mapping = found;
    return true;
}

static bool x_mapped()
{
    XWindowAttributes attributes;
    return x_mapping.attributes(x_mapping.display, x_mapping.window, &attributes) &&
           attributes.map_state != IsUnmapped;
}

static void show_window()
{
    if (!x_mapping_found()) {
        SDL_ShowWindow(window);
        shown = true;
        return;
    }
    x_mapping.map_raised(x_mapping.display, x_mapping.window);
    x_mapping.flush(x_mapping.display);
    long long asked = now_us();
    next_map_ask_us = asked + MAP_ASK_US;
    while (!x_mapped()) {
        if (ended_by_window || now_us() >= asked + MAP_WAIT_US)
            return; // the run goes on; the window shows when it is mapped
        ask_again_to_map();
        SDL_Delay(5);
    }
    SDL_ShowWindow(window); // finds it mapped: no wait
    shown = true;
}

static void ask_again_to_map()
{
    long long now = now_us();
    if (!x_mapping.map || now < next_map_ask_us)
        return;
    next_map_ask_us = now + MAP_ASK_US;
    if (!x_mapped()) { // mapped: SDL's news of it is on its way
        x_mapping.map(x_mapping.display, x_mapping.window);
        x_mapping.flush(x_mapping.display);
    }
}

// A window manager that does full screen says so, as EWMH has it: the
// root names a window of its own, which names itself (a manager that
// ended leaves the root's name of a window that is gone), and the root's
// list of what it supports holds _NET_WM_STATE_FULLSCREEN.
struct XProperties {
    Atom (*intern_atom)(Display*, const char*, Bool);
    Window (*root)(Display*);
    int (*get_property)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                        unsigned long*, unsigned char**);
    int (*free)(void*);
    int (*sync)(Display*, Bool);
    XErrorHandler (*set_error_handler)(XErrorHandler);
};

static bool x_error_seen;
static int note_x_error(Display*, XErrorEvent*)
{
    x_error_seen = true;
    return 0;
}

// The property's values of the type, at most max of them; none on an X
// error (the window gone), which is no close of ours.
static std::vector<long> x_property(const XProperties& x, Window from, const char* name, Atom type, long max)
{
    std::vector<long> values;
    Atom property = x.intern_atom(x_mapping.display, name, True);
    if (property == None)
        return values;
    x_error_seen = false;
    XErrorHandler before = x.set_error_handler(note_x_error);
    Atom got_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int status = x.get_property(x_mapping.display, from, property, 0, max, False, type, &got_type, &format, &count,
                                &after, &data);
    x.sync(x_mapping.display, False);
    x.set_error_handler(before);
    if (status == Success && !x_error_seen && data && got_type == type && format == 32)
        values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count); // 32: longs
    if (data)
        x.free(data);
    return values;
}

static bool window_manager_does_full_screen()
{
    if (!x_mapping.display) // not X11: the compositor does it
        return true;
    void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    XProperties x = {};
    if (xlib) {
        x.intern_atom = reinterpret_cast<decltype(x.intern_atom)>(dlsym(xlib, "XInternAtom"));
        x.root = reinterpret_cast<decltype(x.root)>(dlsym(xlib, "XDefaultRootWindow"));
        x.get_property = reinterpret_cast<decltype(x.get_property)>(dlsym(xlib, "XGetWindowProperty"));
        x.free = reinterpret_cast<decltype(x.free)>(dlsym(xlib, "XFree"));
        x.sync = reinterpret_cast<decltype(x.sync)>(dlsym(xlib, "XSync"));
        x.set_error_handler = reinterpret_cast<decltype(x.set_error_handler)>(dlsym(xlib, "XSetErrorHandler"));
    }
    if (!x.intern_atom || !x.root || !x.get_property || !x.free || !x.sync || !x.set_error_handler)
        return true; // as SDL does it
    Window root = x.root(x_mapping.display);
    std::vector<long> check = x_property(x, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1);
    if (check.empty() || x_property(x, Window(check[0]), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1) != check)
        return false;
    Atom full = x.intern_atom(x_mapping.display, "_NET_WM_STATE_FULLSCREEN", True);
    std::vector<long> supported = x_property(x, root, "_NET_SUPPORTED", XA_ATOM, 4096);
    return full != None && std::find(supported.begin(), supported.end(), long(full)) != supported.end();
}

// Through Xlib, not SDL: SDL would place the window allowing for the frame
// of a window manager that has ended, as it last told it.
static XWindowAttributes windowed_place; // where the window stood, in its parent

static bool cover_screen(const SDL_Rect& screen)
{
    if (!x_mapping.display || !x_mapping.attributes(x_mapping.display, x_mapping.window, &windowed_place))
        return false;
    x_mapping.move_resize(x_mapping.display, x_mapping.window, screen.x, screen.y, unsigned(screen.w),
                          unsigned(screen.h));
    x_mapping.raise(x_mapping.display, x_mapping.window);
    x_mapping.flush(x_mapping.display);
    return true;
}

static void uncover_screen()
{
    x_mapping.move_resize(x_mapping.display, x_mapping.window, windowed_place.x, windowed_place.y,
                          unsigned(windowed_place.width), unsigned(windowed_place.height));
    x_mapping.flush(x_mapping.display);
}
#else
static void catch_x_errors() {}
static void show_window()
{
    SDL_ShowWindow(window);
    shown = true;
}
static void ask_again_to_map() {}
static bool window_manager_does_full_screen() { return true; }
static bool cover_screen(const SDL_Rect&) { return false; }
static void uncover_screen() {}
#endif

// The largest size of the screen's aspect that fits the desktop's usable
// area with the window's frame, and no larger than width x height.
// Borders and a title bar, until the window manager tells them.
constexpr int FRAME_W = 8, FRAME_H = 32;

static void fit_first_size(int usable_width, int usable_height, int frame_w, int frame_h, int& width, int& height)
{
    int across = square ? 8 : 4, down = square ? 5 : 3;
    int room_w = usable_width - frame_w, room_h = usable_height - frame_h;
    if (room_w >= width && room_h >= height)
        return;
    int unit = std::max(1, std::min(room_w / across, room_h / down));
    width = unit * across;
    height = unit * down;
}

static bool window_failed(bool required, const char* why)
{
    module_host->display_failed(why);
    if (required)
        module_error(0, "window: %s", why);
    return false;
}

static void window_pump(long long spare_us);

// SDL's video on the desktop there is; the reason when there is none.
static const char* start_video()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    bool has_x11 = x11 && *x11, has_wayland = wayland && *wayland;
    if (!has_x11 && !has_wayland)
        return "no display: DISPLAY and WAYLAND_DISPLAY are not set";
    // Only the desktop's own drivers: SDL's others would take over a
    // console or draw nowhere.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, has_wayland && has_x11 ? "wayland,x11" : has_wayland ? "wayland" : "x11");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1"); // SIGINT stays Ctrl-Break
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0"); // presenting must not hold up the decoding
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return SDL_GetError();
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE); // files and folders dropped on the window
    return nullptr;
}

// The hidden window with its renderer and texture; false when any is missing.
static bool make_window(int width, int height)
{
    // On X11, SDL's software renderer into the window's own framebuffer
    // (shared memory): SDL's first choice, OpenGL, is under Xvfb and on
    // machines without a GPU driver Mesa's software GL, which brings 60 MB
    // of LLVM and Mesa for the same pixels. The user's SDL_RENDER_DRIVER and
    // SDL_FRAMEBUFFER_ACCELERATION still choose. Wayland has no such
    // framebuffer: there SDL chooses.
    bool lean = std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0;
    if (lean) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    // Shown once the renderer stands: a renderer may make the window anew.
    window = SDL_CreateWindow("hinoki", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (window)
        renderer = SDL_CreateRenderer(window, -1, 0);
    if (window && !renderer && lean) { // no framebuffer after all: SDL's own choice
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, nullptr);
        renderer = SDL_CreateRenderer(window, -1, 0);
    }
    if (window && !renderer)
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (renderer)
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 640, 400);
    return texture != nullptr;
}

static bool window_open(bool required, bool square_pixels, const char* font_path)
{
    if (const char* why = start_video())
        return window_failed(required, why);
    catch_x_errors();
    square = square_pixels;
    int width = 1280, height = square ? 800 : 960;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
        fit_first_size(usable.w, usable.h, FRAME_W, FRAME_H, width, height);
    if (!make_window(width, height)) {
        std::string why = SDL_GetError();
        close_window();
        return window_failed(required, why.c_str());
    }
    SDL_SetWindowMinimumSize(window, 160, 100);
    shown = false;
    show_window();
    frame_placed = false;
    shown_at_us = now_us();

    module_host->load_font(font_path);
    draw_frame(now_us());
    frame_cost_us = 0; // the first frame sets the renderer up: no measure of the others
    return true;
}

static void window_pump(long long spare_us)
{
    if (!window)
        return;
    long long now = now_us();
    // From the decoding's port writes the events wait a little; a wait
    // handles them at once.
    if (spare_us == 0 && now < next_events_us)
        return;
    next_events_us = now + 4000;
    handle_events();
    if (!window)
        return;
    bool changed = module_host->port_writes() != frame_port_writes || text_changed || blink_phase(now) != frame_blink_phase;
    // At most one frame per display frame, at least one a second; in
    // between, the time a frame adds to what the caller would wait anyway
    // stays at about 2.5% of the run, however slow the presenting is.
    long long added = std::max(0LL, frame_cost_us - spare_us);
    if (changed && now >= last_frame_us + std::clamp(added * 40, 16000LL, 1000000LL))
        draw_frame(now);
    else if (present_due)
        present();
}

static bool window_take_key()
{
    if (!window)
        return false;
    handle_events();
    bool typed = key_typed;
    key_typed = false;
    return typed;
}

static void window_console()
{
    if (!window)
        return;
    text_changed = true;
    window_pump(0); // a run that only prints still sees the window's events
}

// End of the run: without a hold the window closes; with one it waits
// for hold_screen, which keeps the last screen until a key or a close.
static bool hold_on;

static std::string picture_title = "hinoki";

static void window_picture_named(const char* name, unsigned number, unsigned count)
{
    picture_title = std::string("hinoki - ") + name + " (" + std::to_string(number) + " of " +
                    std::to_string(count) + ")";
    if (window && !hold_on)
        SDL_SetWindowTitle(window, picture_title.c_str());
}

// A key went back from the hold.
static void window_run_resumes()
{
    hold_on = false;
    if (window)
        SDL_SetWindowTitle(window, picture_title.c_str());
}

static void window_run_ends(bool hold)
{
    if (!window)
        return;
    handle_events();
    if (!shown && !ended_by_window) { // nothing seen, nothing to keep
        module_error(0, "window: the window manager never showed the window; the run went on without it");
        hold = false;
    }
    hold_on = hold && !ended_by_window;
    if (hold_on) {
        draw_frame(now_us());
        SDL_SetWindowTitle(window, "hinoki: ended - press a key or close the window");
        key_typed = false;
    } else if (!ended_by_window) { // it may be gone already: the process ends anyway
        close_window();
    }
}

// The machine waits for the key (here or on the terminal) or the close.
static void window_hold_over()
{
    hold_on = false;
    if (window && !ended_by_window)
        close_window();
}

static int window_gives_keys() { return window != nullptr; }

static int window_take_break()
{
    bool asked = break_asked;
    break_asked = false;
    return asked;
}

static int window_holding() { return hold_on && window && !ended_by_window; }

static int window_display_open(const HinokiHost* host, const HinokiDisplaySettings* settings)
{
    module_host = host;
    return window_open(settings->required, settings->square_pixels, settings->font);
}

MODULE_EXPORT const HinokiDisplay hinoki_display = {
    .open = window_display_open,
    .console_written = [](const char*, size_t) { window_console(); },
    .screen_changed = [] { window_pump(0); },
    .time_passes = window_pump,
    .gives_keys = window_gives_keys,
    .take_key = [] { return int(window_take_key()); },
    .take_break = window_take_break,
    .run_ends = [](int hold) { window_run_ends(hold != 0); },
    .holding = window_holding,
    .hold_screen = window_hold_over,
    .run_killed = nullptr,
    .picture_named = window_picture_named,
    .run_resumes = window_run_resumes,
    .reads_stdin = nullptr,
};
