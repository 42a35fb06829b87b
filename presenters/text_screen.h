// The PC-98's text screen: 80 x 25 character cells of 8 x 16 pixels that
// lie over the graphics, written by the console's bytes, and the glyphs
// that draw them (a unifont .hex file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "presenters/console_codes.h"

inline constexpr int TEXT_COLUMNS = 80;
inline constexpr int TEXT_ROWS = 25;
inline constexpr uint32_t TEXT_BLANK = 0;         // an empty cell
inline constexpr uint32_t TEXT_NO_CHARACTER = 1;  // bytes that are no character: drawn as a box

enum : uint8_t {
    CELL_BLINK = 1, // blinking attribute
    CELL_WIDE = 2,  // left half of a two-cell character
    CELL_RIGHT = 4, // right half of a two-cell character: drawn by its left half
};

struct TextCell {
    uint32_t code_point = TEXT_BLANK;
    uint8_t flags = 0;
};

struct TextScreen {
    TextCell cells[TEXT_ROWS][TEXT_COLUMNS];
    int row = 0, column = 0; // column 80: the next character starts a new line
    bool blink = false;      // attribute given to new characters
    bool function_keys = true; // row 25 shows the function-key strip
    bool cursor = true;
    ConsoleParser parser;
};

// As at power-on: empty, cursor home and shown, function-key line shown.
void text_screen_reset(TextScreen& screen);
void text_screen_write(TextScreen& screen, const char* bytes, size_t count);
// Rows that text uses: 24 while the function-key line is shown, else 25.
int text_screen_rows(const TextScreen& screen);
// The Unicode character of a console character (a byte, or lead << 8 |
// trail); TEXT_NO_CHARACTER when it has none.
uint32_t text_code_point(uint16_t code);

// The characters the text screen can put in a cell, by code point below
// 10000h: those of the single bytes and of every lead and trail byte pair.
const std::vector<bool>& text_shown_characters();

struct TextFont {
    std::vector<int16_t> index;  // by code point below 10000h: glyph number, or -1
    std::vector<uint16_t> rows;  // 16 rows per glyph, bit 15 the leftmost pixel
    std::vector<uint8_t> wide;   // per glyph: 16 pixels wide, else 8
};

// Reads a unifont .hex file, keeping the glyphs of the characters the text
// screen can show; false (errno set) when it cannot be read, leaving the
// font empty: EINVAL when it is no regular file, EFBIG when it holds more
// than FONT_MOST_BYTES. Lines that are no glyph are passed over.
bool text_font_load(TextFont& font, const char* path);
// Four times the whole Basic Multilingual Plane in unifont's .hex lines.
inline constexpr long long FONT_MOST_BYTES = 16 << 20;

// The text layer, 1 where a pixel of text is lit. blink_on: the phase in
// which blinking characters and the cursor are visible.
void text_screen_render(const TextScreen& screen, const TextFont& font, bool blink_on, uint8_t lit[400][640]);
