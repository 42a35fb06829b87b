// Texts between the host's UTF-8 and the viewer's Shift-JIS (code page
// 932), with glibc's iconv.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "converters/converters.h"

namespace {

// The UTF-8 character at the start of text, as "「字」 (U+5B57)".
std::string name_character(const std::string& text)
{
    size_t length = 1;
    unsigned char lead = static_cast<unsigned char>(text[0]);
    if (lead >= 0xF0)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC0)
        length = 2;
    length = std::min(length, text.size());
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
        code = code << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
    char number[16];
    std::snprintf(number, sizeof number, "U+%04X", unsigned(code));
    return "\"" + text.substr(0, length) + "\" (" + number + ")";
}

} // namespace

bool to_shift_jis(const std::string& utf8, std::string& sjis, std::string& error)
{
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == iconv_t(-1)) {
        error = "no UTF-8 to Shift-JIS conversion (iconv)";
        return false;
    }
    std::string in = utf8, out(in.size() * 2 + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t src_left = in.size(), dst_left = out.size();
    size_t result = iconv(cd, &src, &src_left, &dst, &dst_left);
    int failure = errno;
    iconv_close(cd);
    if (result == size_t(-1)) {
        std::string rest(src, src_left);
        error = failure == EILSEQ && !rest.empty() && static_cast<unsigned char>(rest[0]) >= 0x80
                    ? "the character " + name_character(rest) + " has no Shift-JIS form"
                    : "not UTF-8 text";
        // iconv stops at a character it cannot convert as at a broken
        // sequence alike; a sequence that is no UTF-8 at all is told apart.
        if (failure == EILSEQ) {
            iconv_t check = iconv_open("UTF-32LE", "UTF-8");
            std::string probe = rest, sink(probe.size() * 4 + 4, '\0');
            char* p = probe.data();
            char* q = sink.data();
            size_t p_left = probe.size(), q_left = sink.size();
            if (check != iconv_t(-1)) {
                if (iconv(check, &p, &p_left, &q, &q_left) == size_t(-1) && p == probe.data())
                    error = "not UTF-8 text";
                iconv_close(check);
            }
        } else if (failure == EINVAL) {
            error = "not UTF-8 text (it ends inside a character)";
        }
        return false;
    }
    out.resize(out.size() - dst_left);
    sjis = out;
    return true;
}

std::string from_shift_jis(const std::string& sjis)
{
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == iconv_t(-1))
        return sjis;
    std::string in = sjis, out(in.size() * 3 + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t src_left = in.size(), dst_left = out.size();
    while (src_left > 0 && iconv(cd, &src, &src_left, &dst, &dst_left) == size_t(-1) && dst_left > 0) {
        *dst++ = '?'; // a byte that is no Shift-JIS
        --dst_left;
        ++src;
        --src_left;
    }
    iconv_close(cd);
    out.resize(out.size() - dst_left);
    return out;
}
