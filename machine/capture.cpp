// Screen captures: the displayed screen as a 640 x 400 indexed PNG whose
// palette is the analog palette (each 4-bit level x 17), written whole
// under its name or not at all. The converters write their pictures
// through the same code.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/machine.h"

[[noreturn]] static void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
static void png_warned(png_structp, png_const_charp) {}

bool write_png_picture(FILE* file, const PngPicture& picture, int compression_level)
{
    // libpng's own messages stay unsaid: the caller says what failed.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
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
    return std::fflush(file) == 0 && !std::ferror(file);
}

int machine_write_png(const char* path)
{
    static uint8_t pixels[400][640];
    machine_render(pixels);
    // The temporary name is shorter than the final one, so that a path
    // that fits is never refused for its temporary.
    std::string folder = path;
    size_t slash = folder.rfind('/');
    folder.resize(slash == std::string::npos ? 0 : slash + 1);
    std::string temporary = folder + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0)
        return errno;
    mode_t mask = umask(0);
    umask(mask);
    FILE* file = fchmod(fd, 0666 & ~mask) == 0 ? fdopen(fd, "wb") : nullptr;
    int err = 0;
    if (!file) {
        err = errno;
        close(fd);
    } else {
        errno = 0;
        bool written = write_png_picture(file, {640, 400, &pixels[0][0], machine_palette}, -1);
        err = errno ? errno : EIO;
        if (std::fclose(file) != 0 && written) {
            written = false;
            err = errno;
        }
        if (written && std::rename(temporary.c_str(), path) == 0)
            return 0;
        if (written)
            err = errno;
    }
    unlink(temporary.c_str());
    return err;
}
