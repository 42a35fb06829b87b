// Screen captures: the displayed screen as a 640 x 400 indexed PNG whose
// palette is the analog palette (each 4-bit level x 17).
#include <png.h>

#include <cstdio>

#include "machine/machine.h"

bool machine_write_png(const char* path)
{
    static uint8_t pixels[400][640];
    machine_render(pixels);

    FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, 640, 400, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color colours[16];
    for (int c = 0; c < 16; ++c)
        colours[c] = {png_byte(machine_palette[c].red * 17), png_byte(machine_palette[c].green * 17),
                      png_byte(machine_palette[c].blue * 17)};
    png_set_PLTE(png, info, colours, 16);
    png_write_info(png, info);
    static uint8_t row[320];
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 320; ++x)
            row[x] = uint8_t((pixels[y][2 * x] << 4) | pixels[y][2 * x + 1]);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}
