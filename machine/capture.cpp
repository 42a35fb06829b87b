// Screen captures: the displayed screen as a 640 x 400 indexed PNG whose
// palette is the analog palette (each 4-bit level x 17). The converters
// write their pictures through the same code.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "machine/machine.h"

bool write_png_picture(FILE* file, const PngPicture& picture, int compression_level)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, file);
    if (compression_level >= 0)
        png_set_compression_level(png, compression_level);
    bool indexed = picture.palette != nullptr;
    png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), indexed ? 4 : 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) {
        png_color colours[16];
        for (int c = 0; c < 16; ++c)
            colours[c] = {png_byte(picture.palette[c].red * 17), png_byte(picture.palette[c].green * 17),
                          png_byte(picture.palette[c].blue * 17)};
        png_set_PLTE(png, info, colours, 16);
    }
    png_write_info(png, info);
    size_t width = size_t(picture.width);
    std::vector<uint8_t> row(indexed ? (width + 1) / 2 : 3 * width);
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* in = picture.pixels + size_t(y) * (indexed ? width : 3 * width);
        if (indexed) {
            std::fill(row.begin(), row.end(), 0);
            for (size_t x = 0; x < width; ++x)
                row[x / 2] = uint8_t(row[x / 2] | (in[x] & 0x0F) << (x % 2 ? 0 : 4));
        } else {
            std::copy(in, in + 3 * width, row.begin());
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool machine_write_png(const char* path)
{
    static uint8_t pixels[400][640];
    machine_render(pixels);

    FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    bool written = write_png_picture(file, {640, 400, &pixels[0][0], machine_palette}, -1);
    return std::fclose(file) == 0 && written;
}
