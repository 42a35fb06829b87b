// Texts for the viewer's Shift-JIS, through the machine's one conversion;
// a refusal names the character that has no Shift-JIS form.
#include <cstdio>

#include "converters/converters.h"
#include "machine/shift_jis.h"

namespace {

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
        const size_t length = utf8_character_length(std::string_view(utf8).substr(at));
        std::string character = utf8.substr(at, length), converted;
        if (length == 0) {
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

