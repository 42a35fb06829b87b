// Runs on the build host, before the browser build: writes what the page
// needs from the host's own libraries (web/web_data.h gives the layout).
//   make_web_data FONT.hex OUT.cpp
// The glyphs: FONT as the Linux build loads it (the characters the text
// screen can show). The conversions: glibc's code page 932, for the
// browser's C library, which has none.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "presenters/text_screen.h"
#include "web/web_data.h"

namespace {

struct Output {
    std::FILE* file;

    template <typename T>
    void array(const char* type, const char* name, const std::vector<T>& values, const char* size = "")
    {
        std::fprintf(file, "extern const %s %s[%s] = {", type, name, size);
        for (size_t i = 0; i < values.size(); ++i)
            std::fprintf(file, "%s%lld,", i % 16 ? "" : "\n", (long long)values[i]);
        std::fputs("\n};\n", file);
    }
    void count(const char* name, size_t value) { std::fprintf(file, "extern const size_t %s = %zu;\n", name, value); }
};

// ---- the glyphs ----

void write_font(Output& out, const TextFont& font)
{
    std::vector<uint16_t> steps[2];
    std::vector<uint8_t> narrow, left, right;
    uint32_t last[2] = {0, 0};
    for (uint32_t code = 0; code < font.index.size(); ++code) {
        int glyph = font.index[code];
        if (glyph < 0)
            continue;
        bool wide = font.wide[size_t(glyph)];
        steps[wide].push_back(uint16_t(code - last[wide]));
        last[wide] = code;
        const uint16_t* rows = &font.rows[size_t(glyph) * 16];
        for (int r = 0; r < 16; ++r) {
            if (wide) {
                left.push_back(uint8_t(rows[r] >> 8));
                right.push_back(uint8_t(rows[r]));
            } else {
                narrow.push_back(uint8_t(rows[r] >> 8));
            }
        }
    }
    left.insert(left.end(), right.begin(), right.end());
    out.count("page_font_narrow_count", steps[0].size());
    out.array("uint16_t", "page_font_narrow_steps", steps[0]);
    out.array("uint8_t", "page_font_narrow_rows", narrow);
    out.count("page_font_wide_count", steps[1].size());
    out.array("uint16_t", "page_font_wide_steps", steps[1]);
    out.array("uint8_t", "page_font_wide_rows", left);
    std::fprintf(stderr, "make_web_data: %zu narrow and %zu wide glyphs\n", steps[0].size(), steps[1].size());
}

// ---- code page 932 ----

// One conversion by glibc; the output bytes, or empty when it fails.
std::string convert(const char* to, const char* from, const std::string& in)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1))
        return {};
    std::string out(16, '\0');
    char* src = const_cast<char*>(in.data());
    char* dst = out.data();
    size_t src_left = in.size(), dst_left = out.size();
    size_t result = iconv(cd, &src, &src_left, &dst, &dst_left);
    if (result != size_t(-1))
        result = iconv(cd, nullptr, nullptr, &dst, &dst_left); // anything held back
    iconv_close(cd);
    if (result == size_t(-1) || src_left != 0)
        return {};
    out.resize(out.size() - dst_left);
    return out;
}

uint32_t big_endian(const std::string& bytes)
{
    uint32_t value = 0;
    for (unsigned char c : bytes)
        value = value << 8 | c;
    return value;
}

// The character of some bytes, if they are one of the Basic Multilingual
// Plane; CP932_NONE otherwise.
uint16_t decode(const std::string& bytes)
{
    std::string wide = convert("UTF-32BE", "CP932", bytes);
    return wide.size() == 4 && big_endian(wide) < CP932_NONE ? uint16_t(big_endian(wide)) : CP932_NONE;
}

bool write_code_page(Output& out)
{
    std::vector<uint16_t> single(256);
    std::vector<int> row_of_lead(256, -1);
    std::vector<uint16_t> rows;
    std::map<uint32_t, uint32_t> first_bytes; // code point: the first bytes that decode to it
    for (uint32_t byte = 0; byte <= 0xFF; ++byte) {
        single[byte] = decode(std::string(1, char(byte)));
        if (single[byte] != CP932_NONE)
            first_bytes.emplace(single[byte], byte);
    }
    for (uint32_t lead = 0x80; lead <= 0xFF; ++lead) {
        if (single[lead] != CP932_NONE)
            continue;
        std::vector<uint16_t> row(CP932_TRAILS);
        bool any = false;
        for (uint32_t trail = 0x40; trail <= 0xFF; ++trail) {
            uint16_t c = row[trail - 0x40] = decode({char(lead), char(trail)});
            if (c != CP932_NONE)
                first_bytes.emplace(c, lead << 8 | trail);
            any = any || c != CP932_NONE;
        }
        if (any) {
            row_of_lead[lead] = int(rows.size() / CP932_TRAILS);
            rows.insert(rows.end(), row.begin(), row.end());
        }
    }
    // Encoding, as glibc does it for each character of the Basic
    // Multilingual Plane, against decoding turned round.
    std::vector<uint32_t> overrides;
    for (uint32_t c = 0; c < CP932_NONE; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::string bytes = convert("CP932", "UTF-32BE", {'\0', '\0', char(c >> 8), char(c & 0xFF)});
        bool encodes = bytes.size() == 1 || bytes.size() == 2;
        auto turned = first_bytes.find(c);
        if (!encodes && turned != first_bytes.end()) {
            std::fprintf(stderr, "make_web_data: U+%04X decodes from code page 932 but does not encode\n", c);
            return false;
        }
        if (encodes && (turned == first_bytes.end() || turned->second != big_endian(bytes)))
            overrides.push_back(c << 16 | big_endian(bytes));
    }
    out.array("uint16_t", "cp932_single", single, "256");
    out.array("int8_t", "cp932_row_of_lead", row_of_lead, "256");
    out.count("cp932_row_count", rows.size() / CP932_TRAILS);
    std::fprintf(out.file, "extern const uint16_t cp932_rows[][CP932_TRAILS] = {{");
    for (size_t i = 0; i < rows.size(); ++i)
        std::fprintf(out.file, "%s%u,", i % CP932_TRAILS == 0 ? (i ? "\n}, {" : "") : i % 16 == 0 ? "\n" : "",
                     unsigned(rows[i]));
    std::fputs("\n}};\n", out.file);
    out.count("cp932_encode_override_count", overrides.size());
    out.array("uint32_t", "cp932_encode_overrides", overrides);
    std::fprintf(stderr, "make_web_data: %zu rows of byte pairs, %zu encodings not turned round\n",
                 rows.size() / CP932_TRAILS, overrides.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: make_web_data FONT.hex OUT.cpp\n", stderr);
        return 2;
    }
    TextFont font;
    if (!text_font_load(font, argv[1]) || font.wide.empty()) {
        std::fprintf(stderr, "make_web_data: %s: %s\n", argv[1], errno ? std::strerror(errno) : "no glyphs in it");
        return 1;
    }
    Output out{std::fopen(argv[2], "w")};
    if (!out.file) {
        std::fprintf(stderr, "make_web_data: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    std::fputs("// Written by make_web_data from the build host's font and iconv: do not edit.\n"
               "#include \"web/web_data.h\"\n\n",
               out.file);
    write_font(out, font);
    bool converted = write_code_page(out);
    if (std::fclose(out.file) != 0 || !converted) {
        std::fprintf(stderr, "make_web_data: %s: %s\n", argv[2], converted ? std::strerror(errno) : "not written");
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
