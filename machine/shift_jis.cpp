// The conversions of code page 932, through glibc's iconv. Where iconv
// cannot convert at all, only ASCII has a form on both sides.
#include "machine/shift_jis.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Converts between code page 932 and Unicode, and measures and builds single UTF-8 characters.
// sjis_to_utf8 cuts its input into units, looks each up with sjis_code_point and passes the result
// to append_utf8; utf8_to_sjis runs whole strings through a second converter. Each converter is
// opened at the first non-ASCII input and kept, so its state outlives a call and is reset around
// each use.
static const iconv_t NO_CONVERTER = reinterpret_cast<iconv_t>(-1);

uint32_t sjis_code_point(uint16_t code)
{
    if (code < 0x80) // ASCII is the same in both
        return code;
    static const iconv_t converter = iconv_open("UTF-32BE", "CP932");
    if (converter == NO_CONVERTER)
        return code < 0x80 ? code : SJIS_NO_CHARACTER;
    char in[2] = {char(code >> 8), char(code & 0xFF)};
    // A one-byte code has a zero high byte, which must not reach iconv: 0xB1 is read from in[1]
    // alone, 0x82A0 from both bytes.
    char* src = code > 0xFF ? in : in + 1;
    size_t src_left = code > 0xFF ? 2 : 1;
    unsigned char out[8];
    char* dst = reinterpret_cast<char*>(out);
    size_t dst_left = sizeof out;
    size_t result = iconv(converter, &src, &src_left, &dst, &dst_left);
    // Back to the initial state, so that a failed conversion leaves nothing behind for the next
    // code.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    // One UTF-32 character is exactly four bytes; no output, or two characters, counts as none.
    if (result == size_t(-1) || src_left != 0 || sizeof out - dst_left != 4)
        return SJIS_NO_CHARACTER;
    return uint32_t(out[0]) << 24 | uint32_t(out[1]) << 16 | uint32_t(out[2]) << 8 | out[3];
}

bool utf8_to_sjis(const std::string& utf8, std::string& sjis)
{
    // ASCII is the same in both, and needs no converter: a run with ASCII
    // names alone never loads one.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        sjis = utf8;
        return true;
    }
    static const iconv_t converter = iconv_open("CP932", "UTF-8");
    bool exact = true;
    sjis.clear();
    if (converter == NO_CONVERTER) {
        for (unsigned char c : utf8) {
            if (c < 0x80)
                sjis += static_cast<char>(c);
            else if ((c & 0xC0) != 0x80)
                sjis += '_';
        }
        // Only ASCII was written here while utf8 holds other bytes, so this is false.
        return sjis == utf8;
    }
    // UTF-8 takes at least as many bytes as Shift-JIS for each character.
    std::string output(utf8.size() + 1, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* out = output.data();
    size_t out_left = output.size();
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    while (in_left > 0) {
        // On a failure iconv leaves in at the offending byte and out after what it has converted,
        // so the loop resumes from there.
        if (iconv(converter, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG || out_left == 0) {
            exact = false;
            break;
        }
        *out++ = '_';
        --out_left;
        exact = false;
        ++in;
        --in_left;
        // The continuation bytes go with their lead, so one character gives one '_', not three.
        while (in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
            ++in;
            --in_left;
        }
    }
    sjis.assign(output.data(), out);
    return exact;
}

size_t utf8_character_length(std::string_view text)
{
    if (text.empty())
        return 0;
    const uint8_t lead = static_cast<uint8_t>(text[0]);
    // 0x80 to 0xBF only continue a character, and 0xC0 and 0xC1 could only start forms too long.
    const size_t length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80)
            return 0;
    // The leads whose second byte may start a form too long, a surrogate
    // or a character past U+10FFFF.
    const uint8_t second = length > 1 ? static_cast<uint8_t>(text[1]) : 0;
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

// The range of c is not checked. U+3042 takes the three-byte branch: E3 81 82.
void append_utf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string sjis_to_utf8(const char* sjis)
{
    std::string out;
    // A lead byte just before the terminator counts as one byte, so p never steps over the end.
    for (const char* p = sjis; *p; p += sjis_unit_length(p)) {
        uint16_t code = sjis_unit_length(p) == 2 ? uint16_t(uint8_t(p[0]) << 8 | uint8_t(p[1])) : uint8_t(p[0]);
        uint32_t point = sjis_code_point(code);
        append_utf8(out, point == SJIS_NO_CHARACTER ? 0xFFFD : point);
    }
    return out;
}
