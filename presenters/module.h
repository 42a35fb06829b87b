/* The boundary between the program and its display modules (the window,
   hinoki-window.so; the terminal's pictures, hinoki-terminal.so), in plain
   C: each side has its own copy of the C++ library, so nothing of it
   crosses, only these structs of numbers, C strings and functions.

   The program looks up two names in a module: hinoki_display_interface,
   which must equal its own HINOKI_DISPLAY_INTERFACE (a module of another
   interface is refused with a host line and the run goes on without it),
   and hinoki_display. Whatever a module says goes through the host's
   message path (HinokiHost.error). Change the interface number with any
   change to these structs. */
#ifndef HINOKI_PRESENTERS_MODULE_H
#define HINOKI_PRESENTERS_MODULE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HINOKI_DISPLAY_INTERFACE 3

/* The host's keys through the pictures (HinokiHost.navigate). */
#define HINOKI_NAVIGATE_NEXT 1     /* Right, Space, Page Down, n */
#define HINOKI_NAVIGATE_PREVIOUS 2 /* Left, Backspace, Page Up, p */
#define HINOKI_NAVIGATE_FIRST 3    /* Home */
#define HINOKI_NAVIGATE_LAST 4     /* End */
#define HINOKI_NAVIGATE_DROPPED 5  /* what drop_path gave is to be shown */

/* What the program lends a module for the whole run. */
struct HinokiHost {
    /* The host's line "hinoki: " and the text printf makes of format and
       args, with ": strerror(err)" unless err is 0, held until the run
       ends as every host line is. */
    void (*error)(int err, const char* format, va_list args);
    /* Why the display did not open, for the host's line when the run's
       screen is shown nowhere. */
    void (*display_failed)(const char* why);
    /* The text screen's glyphs, loaded once (a file that cannot be read is
       reported). */
    void (*load_font)(const char* path);
    /* The blink phase at a time on the steady clock (microseconds): non-zero
       while blinking characters show. */
    int (*blink_on)(long long now_us);
    /* The emulated screen as 0xFFRRGGBB pixels, 400 rows of 640. */
    void (*compose)(int blink_on, uint32_t (*rgb)[640]);
    /* The machine's port writes so far: the screen may have changed when
       this has. */
    uint32_t (*port_writes)(void);
    /* Non-zero while a break (Ctrl-C) waits to be taken by the machine. */
    int (*break_pending)(void);
    /* A key through the pictures (HINOKI_NAVIGATE_*), acted on at the
       machine's next moment; 0 when it goes nowhere from where the run
       stands (back from the first picture, on in the hold), and is passed
       over. */
    int (*navigate)(int asked);
    /* A host path (UTF-8) dropped on the display; HINOKI_NAVIGATE_DROPPED
       follows the last of them. */
    void (*drop_path)(const char* path);
};

/* What the display settings asked for. */
struct HinokiDisplaySettings {
    int required;      /* named in PC98_DISPLAY: a failure to open is reported */
    int square_pixels; /* PC98_PIXELS=square */
    const char* font;  /* PC98_FONT, or the default glyphs */
};

/* A module's display: its open, and what it does at each of the machine's
   events (presenters/presenter.h says when each comes). An event entry may
   be NULL: the event means nothing to it (asked, it answers 0). The
   program holds the table before the open, so that a kill during the open
   (a terminal being asked what it draws) reaches run_killed. */
struct HinokiDisplay {
    /* Non-zero when the display opened; else it said why through host.
       host lives as long as the run. */
    int (*open)(const struct HinokiHost* host, const struct HinokiDisplaySettings* settings);
    void (*console_written)(const char* bytes, size_t count);
    void (*screen_changed)(void);
    void (*time_passes)(long long spare_us);
    int (*gives_keys)(void);
    int (*take_key)(void);
    int (*take_break)(void);
    void (*run_ends)(int hold);
    int (*holding)(void);
    void (*hold_screen)(void);
    void (*run_killed)(void); /* async-signal-safe, from the open on */
    void (*picture_named)(const char* name, unsigned number, unsigned count);
    void (*run_resumes)(void);
    int (*reads_stdin)(void);
};

/* Defined by each module. */
extern const int hinoki_display_interface;
extern const struct HinokiDisplay hinoki_display;

#ifdef __cplusplus
}
#endif

#endif
