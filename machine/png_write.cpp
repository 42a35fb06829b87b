// The PNG writer. Colour numbers go as a 4-bit palette PNG; colours are
// counted first, and at most 256 of them go as a palette PNG of 1, 2, 4 or
// 8 bits a pixel, which is smaller than RGB and keeps every pixel.
#include "machine/png_write.h"

#include <dlfcn.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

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
    decltype(&png_set_write_fn) set_write_fn;
    decltype(&png_get_io_ptr) get_io_ptr;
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
               take(lib.init_io, "png_init_io") && take(lib.set_write_fn, "png_set_write_fn") &&
               take(lib.get_io_ptr, "png_get_io_ptr") &&
               take(lib.set_compression_level, "png_set_compression_level") && take(lib.set_IHDR, "png_set_IHDR") &&
               take(lib.set_PLTE, "png_set_PLTE") && take(lib.write_info, "png_write_info") &&
               take(lib.write_row, "png_write_row") && take(lib.write_end, "png_write_end");
    }();
    return loaded;
}

[[noreturn]] void png_failed(png_structp png, png_const_charp)
{
    lib.longjmp(png, 1);
    std::abort(); // png_longjmp does not return
}
void png_warned(png_structp, png_const_charp) {}

void append_to_string(png_structp png, png_bytep data, size_t length)
{
    static_cast<std::string*>(lib.get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// What goes into the file: rows from first, stride bytes apart, of one
// index a pixel into palette (written depth bits each), or with no palette
// of colours bytes_per_pixel bytes each.
struct Samples {
    int width = 0, height = 0;
    int depth = 8;
    int bytes_per_pixel = 1;
    std::vector<png_color> palette;
    const uint8_t* first = nullptr;
    size_t stride = 0;
    std::vector<uint8_t> indices; // of counted colours, a row of width bytes each
};

uint32_t colour_at(const uint8_t* p, int bytes_per_pixel)
{
    if (bytes_per_pixel == 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        return word & 0xFFFFFF;
    }
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

int depth_for(size_t colours) { return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8; }

// The colours as indices into a palette in the order they first come,
// when there are at most 256 of them.
bool count_colours(const PngPicture& picture, size_t stride, Samples& out)
{
    // Open addressing over 1024 slots holds 256 colours at a quarter full.
    constexpr uint32_t EMPTY = 0xFFFFFFFF;
    uint32_t keys[1024];
    uint8_t values[1024];
    std::fill(std::begin(keys), std::end(keys), EMPTY);
    const size_t width = size_t(picture.width);
    out.indices.resize(width * size_t(picture.height));
    uint32_t last = EMPTY;
    uint8_t last_index = 0;
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* in = picture.pixels + size_t(y) * stride;
        uint8_t* index = &out.indices[size_t(y) * width];
        for (size_t x = 0; x < width; ++x, in += picture.bytes_per_pixel) {
            uint32_t colour = colour_at(in, picture.bytes_per_pixel);
            if (colour != last) {
                uint32_t slot = (colour * 2654435761u) >> 22;
                while (keys[slot] != EMPTY && keys[slot] != colour)
                    slot = (slot + 1) & 1023;
                if (keys[slot] == EMPTY) {
                    if (out.palette.size() == 256)
                        return false;
                    keys[slot] = colour;
                    values[slot] = uint8_t(out.palette.size());
                    out.palette.push_back({png_byte(colour >> 16), png_byte(colour >> 8), png_byte(colour)});
                }
                last = colour;
                last_index = values[slot];
            }
            index[x] = last_index;
        }
    }
    return true;
}

bool samples_of(const PngPicture& picture, Samples& out)
{
    if (picture.width <= 0 || picture.height <= 0 || !picture.pixels ||
        (!picture.palette && picture.bytes_per_pixel != 3 && picture.bytes_per_pixel != 4))
        return false;
    const size_t width = size_t(picture.width);
    const size_t pixel_bytes = picture.palette ? 1 : size_t(picture.bytes_per_pixel);
    const size_t stride = picture.stride ? picture.stride : width * pixel_bytes;
    out.width = picture.width;
    out.height = picture.height;
    out.bytes_per_pixel = int(pixel_bytes);
    if (picture.palette) {
        for (int c = 0; c < 16; ++c)
            out.palette.push_back({png_byte(picture.palette[c].red * 17), png_byte(picture.palette[c].green * 17),
                                   png_byte(picture.palette[c].blue * 17)});
        out.depth = 4;
        out.first = picture.pixels;
        out.stride = stride;
        uint8_t all = 0; // a colour number beyond 15 has a bit here
        for (int y = 0; y < picture.height; ++y)
            for (size_t x = 0; x < width; ++x)
                all |= picture.pixels[size_t(y) * stride + x];
        return (all & 0xF0) == 0;
    }
    if (count_colours(picture, stride, out)) {
        out.depth = depth_for(out.palette.size());
        out.first = out.indices.data();
        out.stride = width;
        out.bytes_per_pixel = 1;
    } else {
        out.palette.clear();
        out.indices.clear();
        out.first = picture.pixels;
        out.stride = stride;
    }
    return true;
}

// One row as PNG stores it: indices packed depth bits each, the leftmost
// pixel in the high bits; RGB as it is.
void pack_row(const Samples& s, int y, uint8_t* row)
{
    const uint8_t* in = s.first + size_t(y) * s.stride;
    const size_t width = size_t(s.width);
    if (s.palette.empty()) {
        if (s.bytes_per_pixel == 3) {
            std::memcpy(row, in, 3 * width);
            return;
        }
        for (size_t x = 0; x < width; ++x, in += 4, row += 3) {
            uint32_t colour = colour_at(in, 4);
            row[0] = uint8_t(colour >> 16);
            row[1] = uint8_t(colour >> 8);
            row[2] = uint8_t(colour);
        }
        return;
    }
    if (s.depth == 8) {
        std::memcpy(row, in, width);
        return;
    }
    const int per_byte = 8 / s.depth;
    const size_t bytes = (width + size_t(per_byte) - 1) / size_t(per_byte);
    for (size_t b = 0; b < bytes; ++b) {
        unsigned packed = 0;
        for (int i = 0; i < per_byte; ++i) {
            size_t x = b * size_t(per_byte) + size_t(i);
            packed = packed << s.depth | (x < width ? in[x] : 0u);
        }
        row[b] = uint8_t(packed);
    }
}

bool write_png(const PngPicture& picture, int compression_level, FILE* file, std::string* memory)
{
    Samples samples;
    if (!samples_of(picture, samples)) {
        errno = EINVAL;
        return false;
    }
    if (!libpng_loaded()) {
        errno = ENOSYS;
        return false;
    }
    // libpng's own messages stay unsaid: the caller says what failed.
    bool indexed = !samples.palette.empty();
    std::vector<uint8_t> row(indexed ? (size_t(samples.width) * size_t(samples.depth) + 7) / 8
                                     : 3 * size_t(samples.width));
    png_structp png = lib.create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
    png_infop info = png ? lib.create_info_struct(png) : nullptr;
    // What png_jmpbuf does, through the loaded library.
    if (!info || setjmp(*lib.set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf)))) {
        lib.destroy_write_struct(&png, info ? &info : nullptr);
        if (errno == 0)
            errno = EIO;
        return false;
    }
    if (memory)
        lib.set_write_fn(png, memory, append_to_string, nullptr);
    else
        lib.init_io(png, file);
    if (compression_level > 0)
        lib.set_compression_level(png, compression_level);
    lib.set_IHDR(png, info, png_uint_32(samples.width), png_uint_32(samples.height), indexed ? samples.depth : 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed)
        lib.set_PLTE(png, info, samples.palette.data(), int(samples.palette.size()));
    lib.write_info(png, info);
    for (int y = 0; y < samples.height; ++y) {
        pack_row(samples, y, row.data());
        lib.write_row(png, row.data());
    }
    lib.write_end(png, nullptr);
    lib.destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool write_png_picture(FILE* file, const PngPicture& picture, int compression_level)
{
    errno = 0;
    return write_png(picture, compression_level, file, nullptr) && std::fflush(file) == 0 && !std::ferror(file);
}

bool encode_png_picture(const PngPicture& picture, int compression_level, std::string& png)
{
    png.clear();
    errno = 0;
    return write_png(picture, compression_level, nullptr, &png);
}
