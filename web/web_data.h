// What the browser build takes from the build host, written by
// make_web_data into one generated source: the text screen's glyphs as the
// Linux build loads them, and glibc's code page 932 conversions. Laid out
// for the download: a page is sent compressed, and these forms compress
// far better than a .hex file or a table of pairs.
#pragma once

#include <cstddef>
#include <cstdint>

// Glyphs in order of their code points, each list given as the steps from
// one code point to the next (the first from 0). Narrow glyphs: 16 row
// bytes each. Wide glyphs: the left byte of every row of every glyph,
// then the right bytes (16 per glyph in each half).
extern const size_t page_font_narrow_count;
extern const uint16_t page_font_narrow_steps[];
extern const uint8_t page_font_narrow_rows[];
extern const size_t page_font_wide_count;
extern const uint16_t page_font_wide_steps[];
extern const uint8_t page_font_wide_rows[];

// Decoding: the code point of each single byte, and of each byte pair by
// its lead byte's row and its trail byte (40h to FFh); CP932_NONE where
// the bytes are no character. A lead byte has a row only when it is no
// character alone.
inline constexpr uint16_t CP932_NONE = 0xFFFF;
inline constexpr unsigned CP932_TRAILS = 0xC0; // trail bytes 40h..FFh
extern const uint16_t cp932_single[256];
extern const int8_t cp932_row_of_lead[256]; // -1: no pair begins with it
extern const size_t cp932_row_count;
extern const uint16_t cp932_rows[][CP932_TRAILS];
// Encoding is decoding turned round, each code point taking the first
// bytes (in byte order) that decode to it, but for these: code point << 16
// | bytes, for the code points whose bytes glibc chooses otherwise or that
// only encode (U+00A5 to 5Ch, ...).
extern const size_t cp932_encode_override_count;
extern const uint32_t cp932_encode_overrides[];
