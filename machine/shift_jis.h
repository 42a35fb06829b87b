// Shift-JIS (code page 932), the machine's character set: its byte
// classes, and the conversions between it and the host's Unicode. Every
// conversion goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Lead byte of a double-byte character.
inline bool sjis_lead_byte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
// Byte that can follow a lead byte as the second of its character.
inline bool sjis_trail_byte(uint8_t c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }
// Bytes of the character at text: 2 for a double-byte character, else 1.
inline size_t sjis_unit_length(const char* text)
{
    return sjis_lead_byte(static_cast<uint8_t>(text[0])) && text[1] != '\0' ? 2 : 1;
}

inline constexpr uint32_t SJIS_NO_CHARACTER = 0xFFFFFFFFu;

// The Unicode character of one character of code page 932 (a byte, or
// lead << 8 | trail); SJIS_NO_CHARACTER when it has none.
uint32_t sjis_code_point(uint16_t code);
// UTF-8 text in Shift-JIS. A character without a Shift-JIS form, or a byte
// that is no UTF-8, becomes '_', and false is returned.
bool utf8_to_sjis(const std::string& utf8, std::string& sjis);
// Bytes of the UTF-8 character that text starts with: 1 to 4, or 0 when
// none starts there (only the shortest form of U+0000 to U+10FFFF, no
// surrogates, the whole character within text).
size_t utf8_character_length(std::string_view text);
// Appends a Unicode character as UTF-8.
void append_utf8(std::string& out, uint32_t code_point);
// Shift-JIS text as UTF-8, a character without a Unicode form as U+FFFD.
std::string sjis_to_utf8(const char* sjis);
