// iconv for the browser build. Its C library knows no code page 932, so
// the names and the text screen would differ from the Linux build's.
// These conversions come from tables that the build host's iconv wrote;
// they take the place of the C library's. Offered: code page 932 to
// UTF-32BE and UTF-8 to code page 932; nothing else opens.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <strings.h>

extern const uint32_t cp932_decode[];
extern const size_t cp932_decode_size;
extern const uint32_t cp932_encode[];
extern const size_t cp932_encode_size;

namespace {

struct Table {
    const uint32_t* entries; // key << 16 | value, sorted by key
    size_t size;
};

struct Converter {
    bool from_utf8; // UTF-8 to a code set; otherwise a code set to UTF-32BE
    Table table;
};

Converter converters[2];

// The value stored for key, or -1.
long look_up(const Table& table, uint32_t key)
{
    const uint32_t* end = table.entries + table.size;
    const uint32_t* at = std::lower_bound(table.entries, end, key << 16);
    return at != end && *at >> 16 == key ? long(*at & 0xFFFF) : -1;
}

// Whether some pair in a decoding table begins with this byte.
bool lead_byte(const Table& table, unsigned char byte)
{
    const uint32_t* end = table.entries + table.size;
    const uint32_t* at = std::lower_bound(table.entries, end, uint32_t(byte) << 24);
    return at != end && *at >> 24 == byte;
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
    if (!converters[0].table.entries) {
        converters[0] = {false, {cp932_decode, cp932_decode_size}};
        converters[1] = {true, {cp932_encode, cp932_encode_size}};
    }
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
            long sjis = code >= 0 && code <= 0xFFFF ? look_up(converter.table, uint32_t(code)) : -1;
            if (sjis < 0)
                return fail(EILSEQ);
            produced = sjis > 0xFF ? 2 : 1;
            bytes[0] = char(sjis > 0xFF ? sjis >> 8 : sjis);
            bytes[1] = char(sjis & 0xFF);
        } else {
            long code = look_up(converter.table, src[0]);
            if (code < 0) {
                if (!lead_byte(converter.table, src[0]))
                    return fail(EILSEQ);
                if (*in_left < 2)
                    return fail(EINVAL);
                length = 2;
                code = look_up(converter.table, uint32_t(src[0]) << 8 | src[1]);
                if (code < 0)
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
