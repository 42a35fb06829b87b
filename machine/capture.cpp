// Screen captures: the displayed screen as a 640 x 400 indexed PNG whose
// palette is the analog palette (each 4-bit level x 17), written whole
// under its name or not at all. The converters write their pictures
// through the same code. libpng is loaded with the first PNG written: a run
// without captures never loads it.
#include <dlfcn.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "machine/machine.h"

namespace {

#define PNG_STRINGIFY(n) #n
#define PNG_SONAME(n) "libpng" PNG_STRINGIFY(n) ".so." PNG_STRINGIFY(n)

// The libpng functions a PNG is written with, from the library the header
// is of.
struct Libpng {
    decltype(&png_create_write_struct) create_write_struct;
    decltype(&png_create_info_struct) create_info_struct;
    decltype(&png_destroy_write_struct) destroy_write_struct;
    decltype(&png_set_longjmp_fn) set_longjmp_fn;
    decltype(&png_longjmp) longjmp;
    decltype(&png_init_io) init_io;
    decltype(&png_set_compression_level) set_compression_level;
    decltype(&png_set_IHDR) set_IHDR;
    decltype(&png_set_PLTE) set_PLTE;
    decltype(&png_write_info) write_info;
    decltype(&png_write_row) write_row;
    decltype(&png_write_end) write_end;
};
Libpng lib;

// False when the library or one of its functions is not there.
bool libpng_loaded()
{
    static const bool loaded = [] {
        void* so = dlopen(PNG_SONAME(PNG_LIBPNG_VER_SONUM), RTLD_NOW | RTLD_LOCAL);
        if (!so)
            return false;
        auto take = [so](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(so, name));
            return function != nullptr;
        };
        return take(lib.create_write_struct, "png_create_write_struct") &&
               take(lib.create_info_struct, "png_create_info_struct") &&
               take(lib.destroy_write_struct, "png_destroy_write_struct") &&
               take(lib.set_longjmp_fn, "png_set_longjmp_fn") && take(lib.longjmp, "png_longjmp") &&
               take(lib.init_io, "png_init_io") && take(lib.set_compression_level, "png_set_compression_level") &&
               take(lib.set_IHDR, "png_set_IHDR") && take(lib.set_PLTE, "png_set_PLTE") &&
               take(lib.write_info, "png_write_info") && take(lib.write_row, "png_write_row") &&
               take(lib.write_end, "png_write_end");
    }();
    return loaded;
}

[[noreturn]] void png_failed(png_structp png, png_const_charp)
{
    lib.longjmp(png, 1);
    std::abort(); // png_longjmp does not return
}
void png_warned(png_structp, png_const_charp) {}

} // namespace

bool write_png_picture(FILE* file, const PngPicture& picture, int compression_level)
{
    if (!libpng_loaded()) {
        errno = ENOSYS;
        return false;
    }
    // libpng's own messages stay unsaid: the caller says what failed.
    png_structp png = lib.create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
    png_infop info = png ? lib.create_info_struct(png) : nullptr;
    // What png_jmpbuf does, through the loaded library.
    if (!info || setjmp(*lib.set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf)))) {
        lib.destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    lib.init_io(png, file);
    if (compression_level >= 0)
        lib.set_compression_level(png, compression_level);
    bool indexed = picture.palette != nullptr;
    lib.set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), indexed ? 4 : 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) {
        png_color colours[16];
        for (int c = 0; c < 16; ++c)
            colours[c] = {png_byte(picture.palette[c].red * 17), png_byte(picture.palette[c].green * 17),
                          png_byte(picture.palette[c].blue * 17)};
        lib.set_PLTE(png, info, colours, 16);
    }
    lib.write_info(png, info);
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
        lib.write_row(png, row.data());
    }
    lib.write_end(png, nullptr);
    lib.destroy_write_struct(&png, &info);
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
