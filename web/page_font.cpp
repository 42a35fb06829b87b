// The text screen's glyphs in the page: built in (web/web_data.h), not
// read from a file, and laid out as a .hex file loaded on Linux lays them.
#include "presenters/text_screen.h"
#include "web/web_data.h"

void page_font_load(TextFont& font)
{
    font = TextFont{};
    font.index.assign(0x10000, -1);
    font.rows.reserve((page_font_narrow_count + page_font_wide_count) * 16);
    uint32_t code = 0;
    for (size_t g = 0; g < page_font_narrow_count; ++g) {
        code += page_font_narrow_steps[g];
        font.index[code] = int16_t(font.wide.size());
        font.wide.push_back(false);
        for (int r = 0; r < 16; ++r)
            font.rows.push_back(uint16_t(page_font_narrow_rows[g * 16 + r] << 8));
    }
    const uint8_t* left = page_font_wide_rows;
    const uint8_t* right = page_font_wide_rows + page_font_wide_count * 16;
    code = 0;
    for (size_t g = 0; g < page_font_wide_count; ++g) {
        code += page_font_wide_steps[g];
        font.index[code] = int16_t(font.wide.size());
        font.wide.push_back(true);
        for (int r = 0; r < 16; ++r)
            font.rows.push_back(uint16_t(left[g * 16 + r] << 8 | right[g * 16 + r]));
    }
}
