// Kitty images: each band as a PNG, which the terminal scales and inflates
// itself, a fraction of the bytes of raw pixels.
#include "presenters/terminal_graphics.h"

#include <glib.h>

#include "machine/png_write.h"

// The band as a PNG: its few colours (the composed screen has 17 at most)
// as a palette; empty when it cannot be written.
static std::string band_png(const std::vector<uint32_t>& pixels, int width, int height)
{
    std::string png;
    PngPicture picture{width, height, reinterpret_cast<const uint8_t*>(pixels.data()), nullptr, 4};
    if (!encode_png_picture(picture, 0, png))
        png.clear();
    return png;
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
