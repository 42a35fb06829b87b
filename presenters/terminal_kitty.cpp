// Kitty images: each band as a PNG, which the terminal scales and inflates
// itself, a fraction of the bytes of raw pixels.
#include "presenters/terminal_graphics.h"

#include <glib.h>
#include <png.h>

#include <map>

static void append_png_bytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// The band as a PNG: indexed when it has at most 256 colours (the composed
// screen has 17 at most), else RGB.
static std::string band_png(const std::vector<uint32_t>& pixels, int width, int height)
{
    std::map<uint32_t, int> index;
    for (uint32_t p : pixels)
        if (index.size() <= 256 && !index.count(p))
            index.emplace(p, int(index.size()));
    bool indexed = index.size() <= 256;
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return "";
    }
    png_set_write_fn(png, &out, append_png_bytes, nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(index.size());
    if (indexed) {
        for (auto& [colour, i] : index)
            palette[size_t(i)] = {png_byte(colour >> 16), png_byte(colour >> 8), png_byte(colour)};
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    }
    png_write_info(png, info);
    std::vector<png_byte> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        const uint32_t* in = &pixels[size_t(y) * size_t(width)];
        for (int x = 0; x < width; ++x) {
            if (indexed) {
                row[size_t(x)] = png_byte(index[in[x]]);
            } else {
                row[size_t(x) * 3] = png_byte(in[x] >> 16);
                row[size_t(x) * 3 + 1] = png_byte(in[x] >> 8);
                row[size_t(x) * 3 + 2] = png_byte(in[x]);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// One kitty image per band, its id the band's: a band sent again replaces
// its image, so the terminal holds one picture's worth at most.
std::string terminal_kitty_image(const std::vector<uint32_t>& pixels, int width, int height, int id, int columns,
                                 int rows)
{
    std::string png = band_png(pixels, width, height);
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
    std::string base64 = encoded;
    g_free(encoded);
    std::string out;
    const size_t chunk = 4096;
    for (size_t at = 0; at < base64.size() || at == 0; at += chunk) {
        bool more = at + chunk < base64.size();
        out += "\033_G";
        if (at == 0)
            out += "a=T,f=100,q=2,C=1,i=" + std::to_string(id) + ",c=" + std::to_string(columns) +
                   ",r=" + std::to_string(rows) + ",";
        out += more ? "m=1;" : "m=0;";
        out += base64.substr(at, chunk);
        out += "\033\\";
    }
    return out;
}
