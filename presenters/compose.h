// The screen as every presenter shows it: the graphics through the two
// display areas, coloured by the analog palette, with the text screen over
// them in white and its blinking characters in their phase.
#pragma once

#include <cstdint>

#include "presenters/text_screen.h"

// The console's text screen, written by every console write of the run.
extern TextScreen composed_text;
// The glyphs it is drawn with; empty until a presenter that draws loads them.
extern TextFont composed_font;

// Loads the glyphs; a file that cannot be read or holds none is reported.
void compose_load_font(const char* path);
// The blink phase at a time on the steady clock: 600 ms a cycle, visible
// in its first half.
bool compose_blink_on(long long now_us);
// The screen as 0xFFRRGGBB pixels, row by row.
void compose_screen(bool blink_on, uint32_t rgb[400][640]);
