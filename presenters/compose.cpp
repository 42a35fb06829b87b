// One picture of the screen for every presenter.
#include "presenters/compose.h"

#include <cerrno>

#include "machine/machine.h"

// Merges two layers into one picture: the machine's graphics as palette indexes and the text as a
// lit mask, each rendered into its own buffer and then combined pixel by pixel.
TextScreen composed_text;
TextFont composed_font;

void compose_load_font(const char* path)
{
    // The branches below read errno as the load left it, so no other call may come between.
    if (!text_font_load(composed_font, path)) {
        if (errno == EINVAL)
            host_error(0, "font %s: not a regular file", path);
        else if (errno == EFBIG)
            host_error(0, "font %s: more than %lld MB, larger than any font of glyphs", path, FONT_MOST_BYTES >> 20);
        else
            host_error(errno, "font %s", path);
    } else if (composed_font.wide.empty()) {
        host_error(0, "font %s: no glyphs in it", path);
    }
}

// 299999 us gives 0, even, so visible; 300000 gives 1, hidden.
bool compose_blink_on(long long now_us) { return now_us / 300000 % 2 == 0; }

void compose_screen(bool blink_on, uint32_t rgb[400][640])
{
    static uint8_t screen_pixels[400][640];
    static uint8_t text_lit[400][640];
    if (machine_graphics_on)
        machine_render(screen_pixels);
    text_screen_render(composed_text, composed_font, blink_on, text_lit);
    uint32_t colours[16];
    for (int c = 0; c < 16; ++c) {
        const PaletteLevels& p = machine_palette[c];
        // Times 17 spreads levels 0 to 15 over 0 to 255: 8 becomes 136.
        colours[c] = 0xFF000000u | uint32_t(p.red * 17) << 16 | uint32_t(p.green * 17) << 8 | uint32_t(p.blue * 17);
    }
    const uint8_t* pixel = &screen_pixels[0][0];
    const uint8_t* lit = &text_lit[0][0];
    uint32_t* out = &rgb[0][0];
    // Lit text wins; the graphics flag is tested again because screen_pixels keeps an older frame
    // while graphics are off.
    for (int i = 0; i < 400 * 640; ++i)
        out[i] = lit[i] ? 0xFFFFFFFFu : machine_graphics_on ? colours[pixel[i]] : 0xFF000000u;
}
