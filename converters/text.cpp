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

namespace {

// Bytes of the printable UTF-8 character at text[at], 0 when it is a
// control character (C0, DEL, C1) or no whole UTF-8 character.
size_t printable_length(const std::string& text, size_t at)
{
    unsigned char lead = uint8_t(text[at]);
    if (lead < 0x20 || lead == 0x7F)
        return 0;
    size_t length = utf8_length(lead);
    if (length == 0 || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((uint8_t(text[at + i]) & 0xC0) != 0x80)
            return 0;
    static const uint32_t least[] = {0, 0, 0xA0, 0x800, 0x10000}; // no overlong forms, no C1 controls
    uint32_t code = code_point(text.substr(at, length));
    bool surrogate = code >= 0xD800 && code < 0xE000;
    return code >= least[length] && code <= 0x10FFFF && !surrogate ? length : 0;
}

std::string escaped_byte(unsigned char c)
{
    static const char letters[] = "abtnvfr"; // \a (7) to \r (13)
    if (c >= 7 && c <= 13)
        return std::string("\\") + letters[c - 7];
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", c);
    return octal;
}

} // namespace

std::string shown_name(const std::string& name)
{
    bool plain = true;
    for (size_t at = 0, length; plain && at < name.size(); at += length)
        plain = (length = printable_length(name, at)) != 0;
    if (plain)
        return name;
    // As ls shows it: printable runs in single quotes, the rest as $'...'.
    std::string shown = "'";
    bool escaping = false;
    for (size_t at = 0; at < name.size();) {
        size_t length = printable_length(name, at);
        if (bool control = length == 0; control != escaping) {
            shown += control ? "'$'" : "''";
            escaping = control;
        }
        if (escaping) {
            shown += escaped_byte(uint8_t(name[at++]));
        } else {
            shown += name[at] == '\'' ? std::string("'\\''") : name.substr(at, length);
            at += length;
        }
    }
    return shown + "'";
}
