// The window that shows the emulated screen: the graphics with the text
// screen over them. Without a display (or with PC98_DISPLAY=none) these
// functions exist and do nothing.
#pragma once

#include <string>

// Opens the window. required: the user asked for a window, so a failure is
// reported; otherwise the window opens only where a display is, quietly.
// square_pixels: 640 x 400 as square pixels instead of the PC-98 monitor's
// 4:3. font_path: the unifont .hex file of the text screen's glyphs.
// False when no window was opened.
bool window_open(bool required, bool square_pixels, const char* font_path);
// Why window_open gave no window, for the line that says where the screens went.
extern std::string window_failure;
// Handles the window's events and redraws when the screen changed and a
// frame is due; cheap to call often. spare_us: how long the caller is
// going to wait anyway (0 while it works), so that frames cost nothing.
void window_pump(long long spare_us = 0);
inline constexpr long long WINDOW_WAITING = 1LL << 40; // a wait with no end in sight
// True once a key was typed in the window since the last call.
bool window_take_key();
// Bytes written to the console, for the text screen.
void window_console(const char* bytes, unsigned long count);
// End of the run. linger: the last screen stays until a key is typed in
// the window or it is closed (not after a break from the window itself).
void window_finish(bool linger);
