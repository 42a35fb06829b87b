// Runs on the build host, before the browser build: writes what the page
// needs from the host's own libraries.
//   make_web_data FONT.hex OUT_FONT.hex OUT_TABLES.cpp
// OUT_FONT: the glyphs of FONT that the text screen can show, nothing else.
// OUT_TABLES: glibc's code page 932 conversions as tables, for the
// browser's C library, which has none.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "presenters/text_screen.h"

static bool write_font(const char* in_path, const char* out_path, const std::vector<bool>& shown)
{
    std::ifstream in(in_path);
    std::ofstream out(out_path);
    if (!in || !out)
        return false;
    size_t kept = 0;
    for (std::string line; std::getline(in, line);) {
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0 || colon > 6)
            continue;
        uint32_t code = uint32_t(std::stoul(line.substr(0, colon), nullptr, 16));
        if (code < shown.size() && shown[code]) {
            out << line << '\n';
            ++kept;
        }
    }
    const size_t characters = size_t(std::count(shown.begin(), shown.end(), true));
    std::fprintf(stderr, "make_web_data: %zu of %zu characters have a glyph\n", kept, characters);
    return bool(out);
}

// One conversion by glibc; the output bytes, or empty when it fails.
static std::string convert(const char* to, const char* from, const std::string& in)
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

static uint32_t big_endian(const std::string& bytes)
{
    uint32_t value = 0;
    for (unsigned char c : bytes)
        value = value << 8 | c;
    return value;
}

// (bytes << 16 | code point) for each byte or byte pair that decodes to one
// character of the Basic Multilingual Plane, in order of the bytes.
static std::vector<uint32_t> decode_table(const char* codeset)
{
    std::vector<uint32_t> table;
    auto add = [&](uint32_t code, const std::string& bytes) {
        std::string wide = convert("UTF-32BE", codeset, bytes);
        if (wide.size() == 4 && big_endian(wide) <= 0xFFFF)
            table.push_back(code << 16 | big_endian(wide));
    };
    for (uint32_t byte = 0; byte <= 0xFF; ++byte)
        add(byte, std::string(1, char(byte)));
    for (uint32_t lead = 0x80; lead <= 0xFF; ++lead)
        for (uint32_t trail = 0x40; trail <= 0xFF; ++trail) {
            std::string pair = {char(lead), char(trail)};
            if (convert("UTF-32BE", codeset, std::string(1, char(lead))).empty())
                add(lead << 8 | trail, pair);
        }
    return table;
}

// (code point << 16 | bytes) for each character of the Basic Multilingual
// Plane that the code set has, in order of the code points.
static std::vector<uint32_t> encode_table(const char* codeset)
{
    std::vector<uint32_t> table;
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::string wide = {'\0', '\0', char(c >> 8), char(c & 0xFF)};
        std::string bytes = convert(codeset, "UTF-32BE", wide);
        if (bytes.size() == 1 || bytes.size() == 2)
            table.push_back(c << 16 | big_endian(bytes));
    }
    return table;
}

static void write_table(std::FILE* out, const char* name, const std::vector<uint32_t>& table)
{
    std::fprintf(out, "extern const uint32_t %s[%zu] = {", name, table.size());
    for (size_t i = 0; i < table.size(); ++i)
        std::fprintf(out, "%s0x%08x,", i % 8 ? " " : "\n    ", table[i]);
    std::fprintf(out, "\n};\nextern const size_t %s_size = %zu;\n\n", name, table.size());
}

static bool write_tables(const char* path)
{
    std::FILE* out = std::fopen(path, "w");
    if (!out)
        return false;
    std::fputs("// Written by make_web_data from the build host's iconv: do not edit.\n"
               "#include <cstddef>\n#include <cstdint>\n\n",
               out);
    write_table(out, "cp932_decode", decode_table("CP932"));
    write_table(out, "cp932_encode", encode_table("CP932"));
    return std::fclose(out) == 0;
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: make_web_data FONT.hex OUT_FONT.hex OUT_TABLES.cpp\n", stderr);
        return 2;
    }
    if (!write_font(argv[1], argv[2], text_shown_characters())) {
        std::fprintf(stderr, "make_web_data: %s or %s: %s\n", argv[1], argv[2], std::strerror(errno));
        return 1;
    }
    if (!write_tables(argv[3])) {
        std::fprintf(stderr, "make_web_data: %s: %s\n", argv[3], std::strerror(errno));
        return 1;
    }
    return 0;
}
