// The window that shows the emulated screen. Without a display (or with
// PC98_DISPLAY=none) these functions exist and do nothing.
#pragma once

// Opens the window; false when no display can be opened.
bool window_open();
// Redraws when a frame is due and handles the window's events: a key
// typed goes to the keyboard, closing the window is Ctrl-Break.
void window_pump();
// True once a key was typed in the window since the last call.
bool window_take_key();
// Bytes written to the console, for the text screen.
void window_console(const char* bytes, unsigned long count);
// End of the run: keeps the last screen until a key or a close.
void window_finish();
