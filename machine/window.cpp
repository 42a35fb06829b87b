// The screen in an SDL window: the graphics as machine_render shows them,
// coloured by the analog palette, and the text screen over them in white.
#include "machine/window.h"

std::string window_failure;

#ifdef HINOKI_HAVE_SDL

#include <SDL.h>
#include <SDL_syswm.h> // Xlib's types
#include <dlfcn.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "machine/machine.h"
#include "machine/text_screen.h"

static SDL_Window* window;
static SDL_Renderer* renderer;
static SDL_Texture* texture;
static bool square;
static TextScreen text;
static TextFont font;

static bool key_typed;
static bool ended_by_window; // closed, or Ctrl-C typed in it
static bool text_changed;
static bool present_due; // exposed or resized: show the last frame again
static uint32_t frame_port_writes;
static int frame_blink_phase = -1;
static long long last_frame_us, frame_cost_us;
static long long next_events_us;

static uint8_t screen_pixels[400][640];
static uint8_t text_lit[400][640];
static uint32_t frame[400 * 640];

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

static void compose(bool blink_on)
{
    if (machine_graphics_on)
        machine_render(screen_pixels);
    text_screen_render(text, font, blink_on, text_lit);
    uint32_t colours[16];
    for (int c = 0; c < 16; ++c) {
        const PaletteLevels& p = machine_palette[c];
        colours[c] = 0xFF000000u | uint32_t(p.red * 17) << 16 | uint32_t(p.green * 17) << 8 | uint32_t(p.blue * 17);
    }
    const uint8_t* pixel = &screen_pixels[0][0];
    const uint8_t* lit = &text_lit[0][0];
    for (int i = 0; i < 400 * 640; ++i)
        frame[i] = lit[i] ? 0xFFFFFFFFu : machine_graphics_on ? colours[pixel[i]] : 0xFF000000u;
    SDL_UpdateTexture(texture, nullptr, frame, 640 * sizeof frame[0]);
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

static int blink_phase(long long now) { return int(now / 300000 % 2); } // 600 ms a cycle

static void draw_frame(long long now)
{
    frame_port_writes = machine_port_writes;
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
    machine_break_pending = 1;
    ended_by_window = true;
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
            break;
        case SDL_KEYDOWN: {
            const SDL_Keysym& key = event.key.keysym;
            if ((key.sym == SDLK_c && (key.mod & KMOD_CTRL)) || key.sym == SDLK_PAUSE)
                user_break(); // Ctrl-C and Break are the PC-98's Ctrl-Break
            else if (!is_modifier(key.scancode))
                key_typed = true;
            break;
        }
        default: break;
        }
    }
    if (ended_by_window && window)
        SDL_HideWindow(window); // gone at once; the run ends at its next check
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
#else
static void catch_x_errors() {}
#endif

static bool window_failed(bool required, const char* why)
{
    window_failure = why;
    if (required)
        host_error(0, "window: %s", why);
    return false;
}

bool window_open(bool required, bool square_pixels, const char* font_path)
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    bool has_x11 = x11 && *x11, has_wayland = wayland && *wayland;
    if (!has_x11 && !has_wayland)
        return window_failed(required, "no display: DISPLAY and WAYLAND_DISPLAY are not set");
    // Only the desktop's own drivers: SDL's others would take over a
    // console or draw nowhere.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, has_wayland && has_x11 ? "wayland,x11" : has_wayland ? "wayland" : "x11");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1"); // SIGINT stays Ctrl-Break
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0"); // presenting must not hold up the decoding
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return window_failed(required, SDL_GetError());
    catch_x_errors();
    square = square_pixels;
    int width = 1280, height = square ? 800 : 960;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && (usable.w < width || usable.h < height)) {
        width /= 2;
        height /= 2;
    }
    // Shown once the renderer stands: a renderer may make the window anew.
    window = SDL_CreateWindow("hinoki", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (window)
        renderer = SDL_CreateRenderer(window, -1, 0);
    if (window && !renderer)
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (renderer)
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 640, 400);
    if (!texture) {
        std::string why = SDL_GetError();
        close_window();
        return window_failed(required, why.c_str());
    }
    SDL_SetWindowMinimumSize(window, 160, 100);
    SDL_ShowWindow(window);

    text_screen_reset(text);
    if (!text_font_load(font, font_path))
        host_error(errno, "font %s", font_path);
    else if (font.wide.empty())
        host_error(0, "font %s: no glyphs in it", font_path);
    draw_frame(now_us());
    frame_cost_us = 0; // the first frame sets the renderer up: no measure of the others
    return true;
}

void window_pump(long long spare_us)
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
    bool changed = machine_port_writes != frame_port_writes || text_changed || blink_phase(now) != frame_blink_phase;
    // At most one frame per display frame, at least one a second; in
    // between, the time a frame adds to what the caller would wait anyway
    // stays at about 2.5% of the run, however slow the presenting is.
    long long added = std::max(0LL, frame_cost_us - spare_us);
    if (changed && now >= last_frame_us + std::clamp(added * 40, 16000LL, 1000000LL))
        draw_frame(now);
    else if (present_due)
        present();
}

bool window_take_key()
{
    if (!window)
        return false;
    handle_events();
    bool typed = key_typed;
    key_typed = false;
    return typed;
}

void window_console(const char* bytes, unsigned long count)
{
    if (!window)
        return;
    text_screen_write(text, bytes, count);
    text_changed = true;
    window_pump(); // a run that only prints still sees the window's events
}

void window_finish(bool linger)
{
    if (!window)
        return;
    handle_events();
    if (linger && !ended_by_window) {
        draw_frame(now_us());
        SDL_SetWindowTitle(window, "hinoki: ended - press a key or close the window");
        key_typed = false;
        while (window && !key_typed && !ended_by_window && !machine_break_pending) {
            SDL_WaitEventTimeout(nullptr, 20);
            window_pump(WINDOW_WAITING);
        }
    }
    if (!ended_by_window) // it may be gone already: the process ends anyway
        close_window();
}

#else // built without SDL: the screen is seen through captures and the trace

#include "machine/machine.h"

bool window_open(bool required, bool, const char*)
{
    window_failure = "this hinoki was built without SDL";
    if (required)
        host_error(0, "window: %s", window_failure.c_str());
    return false;
}
void window_pump(long long) {}
bool window_take_key() { return false; }
void window_console(const char*, unsigned long) {}
void window_finish(bool) {}

#endif
