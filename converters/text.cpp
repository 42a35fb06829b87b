// Texts for the viewer's Shift-JIS, through the machine's one conversion;
// a refusal names the character that has no Shift-JIS form.
#include <cstdio>

#include "converters/converters.h"
#include "machine/shift_jis.h"

namespace {

// Bytes of the UTF-8 character that starts with lead; 0 when no
// character starts so.
size_t utf8_length(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
}

uint32_t code_point(const std::string& character)
{
    size_t length = character.size();
    uint32_t code = length == 1 ? uint8_t(character[0]) : uint8_t(character[0]) & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
        code = code << 6 | (uint8_t(character[i]) & 0x3F);
    return code;
}

} // namespace

bool to_shift_jis(const std::string& utf8, std::string& sjis, std::string& error)
{
    if (utf8_to_sjis(utf8, sjis))
        return true;
    // One character at a time, to name the one that does not convert.
    for (size_t at = 0; at < utf8.size();) {
        size_t length = utf8_length(uint8_t(utf8[at]));
        std::string character = utf8.substr(at, length), converted;
        bool whole = length > 0 && character.size() == length;
        for (size_t i = 1; whole && i < length; ++i)
            whole = (uint8_t(character[i]) & 0xC0) == 0x80;
        if (!whole) {
            error = "not UTF-8 text";
            return false;
        }
        if (!utf8_to_sjis(character, converted)) {
            char number[16];
            std::snprintf(number, sizeof number, "U+%04X", unsigned(code_point(character)));
            error = "the character \"" + character + "\" (" + number + ") has no Shift-JIS form";
            return false;
        }
        at += length;
    }
    error = "not UTF-8 text";
    return false;
}
