// iconv for the browser build. Its C library knows no code page 932, so
// the names and the text screen would differ from the Linux build's.
// These conversions come from tables that the build host's iconv wrote
// (web/web_data.h); they take the place of the C library's. Offered: code
// page 932 to UTF-32BE and UTF-8 to code page 932; nothing else opens.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <strings.h>
#include <vector>

#include "web/web_data.h"

namespace {

struct Converter {
    bool from_utf8; // UTF-8 to code page 932; otherwise code page 932 to UTF-32BE
};

Converter converters[2] = {{false}, {true}};

// code point << 16 | bytes, sorted: decoding turned round, then glibc's
// own choices put over it.
const std::vector<uint32_t>& encode_table()
{
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> entries;
        for (uint32_t byte = 0; byte < 256; ++byte) {
            if (cp932_single[byte] != CP932_NONE)
                entries.push_back(uint32_t(cp932_single[byte]) << 16 | byte);
            if (cp932_row_of_lead[byte] >= 0)
                for (uint32_t trail = 0; trail < CP932_TRAILS; ++trail)
                    if (uint16_t c = cp932_rows[cp932_row_of_lead[byte]][trail]; c != CP932_NONE)
                        entries.push_back(uint32_t(c) << 16 | byte << 8 | (trail + 0x40));
        }
        // the first bytes of each code point stay: a stable sort keeps byte order
        std::stable_sort(entries.begin(), entries.end(), [](uint32_t a, uint32_t b) { return a >> 16 < b >> 16; });
        entries.erase(std::unique(entries.begin(), entries.end(), [](uint32_t a, uint32_t b) { return a >> 16 == b >> 16; }),
                      entries.end());
        for (size_t i = 0; i < cp932_encode_override_count; ++i) {
            uint32_t entry = cp932_encode_overrides[i];
            auto at = std::lower_bound(entries.begin(), entries.end(), entry & 0xFFFF0000u);
            if (at != entries.end() && *at >> 16 == entry >> 16)
                *at = entry;
            else
                entries.insert(at, entry);
        }
        return entries;
    }();
    return table;
}

// The bytes of a code point in code page 932, or -1.
long encode(uint32_t code)
{
    const std::vector<uint32_t>& table = encode_table();
    auto at = std::lower_bound(table.begin(), table.end(), code << 16);
    return code <= 0xFFFF && at != table.end() && *at >> 16 == code ? long(*at & 0xFFFF) : -1;
}

size_t fail(int error)
{
    errno = error;
    return size_t(-1);
}

// One UTF-8 character: its code point, and in `length` its bytes; -1 for
// bytes that are no UTF-8, -2 for a character cut off at the end.
long utf8_character(const unsigned char* in, size_t left, size_t& length)
{
    unsigned char c = in[0];
    length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0)
        return -1;
    long code = length == 1 ? c : c & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if (i >= left)
            return -2;
        if ((in[i] & 0xC0) != 0x80)
            return -1;
        code = code << 6 | (in[i] & 0x3F);
    }
    static const long smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return -1;
    return code;
}

} // namespace

extern "C" iconv_t iconv_open(const char* to, const char* from)
{
    Converter* converter = nullptr;
    if (strcasecmp(to, "UTF-32BE") == 0 && strcasecmp(from, "CP932") == 0)
        converter = &converters[0];
    else if (strcasecmp(to, "CP932") == 0 && strcasecmp(from, "UTF-8") == 0)
        converter = &converters[1];
    if (!converter) {
        errno = EINVAL;
        return iconv_t(-1);
    }
    return iconv_t(converter);
}

extern "C" int iconv_close(iconv_t) { return 0; }

extern "C" size_t iconv(iconv_t cd, char** in, size_t* in_left, char** out, size_t* out_left)
{
    if (!in || !*in)
        return 0; // no shift state to reset
    const Converter& converter = *reinterpret_cast<const Converter*>(cd);
    while (*in_left > 0) {
        const unsigned char* src = reinterpret_cast<const unsigned char*>(*in);
        size_t length = 1;
        char bytes[4];
        size_t produced;
        if (converter.from_utf8) {
            long code = utf8_character(src, *in_left, length);
            if (code == -2)
                return fail(EINVAL);
            long sjis = code >= 0 ? encode(uint32_t(code)) : -1;
            if (sjis < 0)
                return fail(EILSEQ);
            produced = sjis > 0xFF ? 2 : 1;
            bytes[0] = char(sjis > 0xFF ? sjis >> 8 : sjis);
            bytes[1] = char(sjis & 0xFF);
        } else {
            uint16_t code = cp932_single[src[0]];
            if (code == CP932_NONE) {
                int row = cp932_row_of_lead[src[0]];
                if (row < 0)
                    return fail(EILSEQ);
                if (*in_left < 2)
                    return fail(EINVAL);
                length = 2;
                code = src[1] >= 0x40 ? cp932_rows[row][src[1] - 0x40] : CP932_NONE;
                if (code == CP932_NONE)
                    return fail(EILSEQ);
            }
            produced = 4;
            bytes[0] = bytes[1] = 0;
            bytes[2] = char(code >> 8);
            bytes[3] = char(code & 0xFF);
        }
        if (*out_left < produced)
            return fail(E2BIG);
        std::copy(bytes, bytes + produced, *out);
        *out += produced;
        *out_left -= produced;
        *in += length;
        *in_left -= length;
    }
    return 0;
}
