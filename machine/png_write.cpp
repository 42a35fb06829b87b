// The PNG writer. Colour numbers go as a 4-bit palette PNG; colours are
// counted first, and at most 256 of them go as a palette PNG of 1, 2, 4 or
// 8 bits a pixel, which is smaller than RGB and keeps every pixel.
//
// The rows are compressed whole by libdeflate, which at its level 6 takes
// half of zlib's time at that level for a few bytes fewer on the pictures
// measured (bench/convert); libpng writes the file around them, the rows
// as its one IDAT chunk (png_write_chunk). Rows go unfiltered (the
// pictures are dithered, and a filter's differences break the repeats
// that deflate finds), but for a row that repeats the one above, which
// goes as zeros (filter Up).
#include "machine/png_write.h"

#include <dlfcn.h>
#include <libdeflate.h>
#include <png.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

#define PNG_STRINGIFY(n) #n
#define PNG_SONAME(n) "libpng" PNG_STRINGIFY(n) ".so." PNG_STRINGIFY(n)

// The functions a PNG is written with, from the libraries the headers are
// of: libpng's, and libdeflate's.
struct Libraries {
    decltype(&png_create_write_struct) create_write_struct;
    decltype(&png_create_info_struct) create_info_struct;
    decltype(&png_destroy_write_struct) destroy_write_struct;
    decltype(&png_set_longjmp_fn) set_longjmp_fn;
    decltype(&png_longjmp) longjmp;
    decltype(&png_init_io) init_io;
    decltype(&png_set_write_fn) set_write_fn;
    decltype(&png_get_io_ptr) get_io_ptr;
    decltype(&png_set_IHDR) set_IHDR;
    decltype(&png_set_PLTE) set_PLTE;
    decltype(&png_write_info) write_info;
    decltype(&png_write_chunk) write_chunk;
    decltype(&libdeflate_alloc_compressor) alloc_compressor;
    decltype(&libdeflate_zlib_compress) zlib_compress;
    decltype(&libdeflate_zlib_compress_bound) zlib_compress_bound;
    decltype(&libdeflate_free_compressor) free_compressor;
};
Libraries lib;

// False when a library or one of its functions is not there.
bool libraries_loaded()
{
    static const bool loaded = [] {
        void* png = dlopen(PNG_SONAME(PNG_LIBPNG_VER_SONUM), RTLD_NOW | RTLD_LOCAL);
        void* deflate = dlopen(HINOKI_LIBDEFLATE_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!png || !deflate)
            return false;
        auto take = [](void* so, auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(so, name));
            return function != nullptr;
        };
        return take(png, lib.create_write_struct, "png_create_write_struct") &&
               take(png, lib.create_info_struct, "png_create_info_struct") &&
               take(png, lib.destroy_write_struct, "png_destroy_write_struct") &&
               take(png, lib.set_longjmp_fn, "png_set_longjmp_fn") && take(png, lib.longjmp, "png_longjmp") &&
               take(png, lib.init_io, "png_init_io") && take(png, lib.set_write_fn, "png_set_write_fn") &&
               take(png, lib.get_io_ptr, "png_get_io_ptr") && take(png, lib.set_IHDR, "png_set_IHDR") &&
               take(png, lib.set_PLTE, "png_set_PLTE") && take(png, lib.write_info, "png_write_info") &&
               take(png, lib.write_chunk, "png_write_chunk") &&
               take(deflate, lib.alloc_compressor, "libdeflate_alloc_compressor") &&
               take(deflate, lib.zlib_compress, "libdeflate_zlib_compress") &&
               take(deflate, lib.zlib_compress_bound, "libdeflate_zlib_compress_bound") &&
               take(deflate, lib.free_compressor, "libdeflate_free_compressor");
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
    bool numbers = false; // colour numbers, which must be below 16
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
bool count_colours(const PngPicture& picture, size_t stride, std::vector<uint8_t>& indices, Samples& out)
{
    // Open addressing over 1024 slots holds 256 colours at a quarter full.
    constexpr uint32_t EMPTY = 0xFFFFFFFF;
    uint32_t keys[1024];
    uint8_t values[1024];
    std::fill(std::begin(keys), std::end(keys), EMPTY);
    const size_t width = size_t(picture.width);
    indices.resize(width * size_t(picture.height));
    uint32_t last = EMPTY;
    uint8_t last_index = 0;
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* in = picture.pixels + size_t(y) * stride;
        uint8_t* index = &indices[size_t(y) * width];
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

// indices: room for the indices of counted colours.
bool samples_of(const PngPicture& picture, std::vector<uint8_t>& indices, Samples& out)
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
    out.first = picture.pixels;
    out.stride = stride;
    if (picture.palette) {
        for (int c = 0; c < 16; ++c)
            out.palette.push_back({png_byte(picture.palette[c].red * 17), png_byte(picture.palette[c].green * 17),
                                   png_byte(picture.palette[c].blue * 17)});
        out.depth = 4;
        out.numbers = true;
    } else if (count_colours(picture, stride, indices, out)) {
        out.depth = depth_for(out.palette.size());
        out.first = indices.data();
        out.stride = width;
        out.bytes_per_pixel = 1;
    } else {
        out.palette.clear();
    }
    return true;
}

size_t row_bytes(const Samples& s)
{
    return s.palette.empty() ? 3 * size_t(s.width) : (size_t(s.width) * size_t(s.depth) + 7) / 8;
}

// Colour numbers two to a byte, the left one high; returns them ORed
// together. 32 at a time with SSE2 (8 us for the screen, where the 8 at a
// time below take 32 us), then 8 at a time, then one by one.
unsigned pack_nibbles(const uint8_t* in, size_t width, uint8_t* row)
{
    static_assert(std::endian::native == std::endian::little, "byte i of a word is pixel i");
    size_t x = 0;
    uint64_t all = 0;
#ifdef __SSE2__
    const __m128i low = _mm_set1_epi16(0x00FF);
    __m128i all16 = _mm_setzero_si128();
    for (; x + 32 <= width; x += 32) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 16));
        all16 = _mm_or_si128(all16, _mm_or_si128(a, b));
        // in each 16 bits: the left pixel shifted up by four, the right one beside it
        a = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(a, low), 4), _mm_srli_epi16(a, 8));
        b = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b, low), 4), _mm_srli_epi16(b, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x / 2), _mm_packus_epi16(a, b));
    }
    all = uint64_t(_mm_cvtsi128_si64(all16)) | uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(all16, all16)));
#endif
    constexpr uint64_t EVEN = 0x00FF00FF00FF00FF;
    for (; x + 8 <= width; x += 8) {
        uint64_t eight;
        std::memcpy(&eight, in + x, 8);
        all |= eight;
        uint64_t pairs = (eight & EVEN) << 4 | (eight >> 8 & EVEN); // a byte in each 16 bits
        pairs = (pairs | pairs >> 8) & 0x0000FFFF0000FFFF;
        uint32_t four = uint32_t(pairs | pairs >> 16);
        std::memcpy(row + x / 2, &four, 4);
    }
    for (; x < width; ++x) {
        all |= in[x];
        row[x / 2] = uint8_t(x % 2 ? row[x / 2] | in[x] : in[x] << 4);
    }
    all |= all >> 32;
    all |= all >> 16;
    return unsigned(all | all >> 8) & 0xFF;
}

// One row as PNG stores it: indices packed depth bits each, the leftmost
// pixel in the high bits; colours as red, green, blue. Returns the indices
// ORed together, for the check of colour numbers.
unsigned pack_row(const Samples& s, int y, uint8_t* row)
{
    const uint8_t* in = s.first + size_t(y) * s.stride;
    const size_t width = size_t(s.width);
    if (s.palette.empty()) {
        if (s.bytes_per_pixel == 3) {
            std::memcpy(row, in, 3 * width);
            return 0;
        }
        for (size_t x = 0; x < width; ++x, in += 4, row += 3) {
            uint32_t colour = colour_at(in, 4);
            row[0] = uint8_t(colour >> 16);
            row[1] = uint8_t(colour >> 8);
            row[2] = uint8_t(colour);
        }
        return 0;
    }
    if (s.depth == 8) {
        std::memcpy(row, in, width);
        return 0;
    }
    if (s.depth == 4)
        return pack_nibbles(in, width, row);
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
    return 0;
}

// The rows with their filter bytes, as deflate takes them; false for a
// colour number beyond 15.
bool filtered_rows(const Samples& s, std::vector<uint8_t>& rows)
{
    const size_t bytes = row_bytes(s), line = bytes + 1;
    rows.resize(line * size_t(s.height));
    unsigned all = 0;
    const size_t in_bytes = size_t(s.width) * size_t(s.bytes_per_pixel);
    for (int y = 0; y < s.height; ++y) {
        uint8_t* row = &rows[size_t(y) * line];
        const uint8_t* in = s.first + size_t(y) * s.stride;
        // The row above as given, not as stored: that may be zeros itself.
        if (y > 0 && std::memcmp(in, in - s.stride, in_bytes) == 0) {
            row[0] = 2; // Up: a row of zeros
            std::memset(row + 1, 0, bytes);
        } else {
            row[0] = 0; // None
            all |= pack_row(s, y, row + 1);
        }
    }
    return !(s.numbers && all > 15);
}

// What a thread keeps from one file to the next: its compressor (at the
// level last asked for) and its buffers, so that a run of files neither
// sets up a compressor nor touches fresh memory for each.
struct Scratch {
    libdeflate_compressor* compressor = nullptr;
    int level = 0;
    std::vector<uint8_t> indices, rows, compressed;
    ~Scratch()
    {
        if (compressor)
            lib.free_compressor(compressor);
    }
    libdeflate_compressor* compressor_at(int wanted)
    {
        if (compressor && level != wanted) {
            lib.free_compressor(compressor);
            compressor = nullptr;
        }
        if (!compressor)
            compressor = lib.alloc_compressor(wanted);
        level = wanted;
        return compressor;
    }
};
thread_local Scratch scratch;

bool write_png(const PngPicture& picture, int compression_level, FILE* file, std::string* memory)
{
    Samples samples;
    std::vector<uint8_t>& rows = scratch.rows;
    if (!samples_of(picture, scratch.indices, samples) || !filtered_rows(samples, rows)) {
        errno = EINVAL;
        return false;
    }
    if (!libraries_loaded()) {
        errno = ENOSYS;
        return false;
    }
    // Level 8 for RGB: at 6 the 4:3 look took 0.74 of libpng's bytes, at 8
    // 0.69 in 0.93 of its time (bench/convert).
    const int level = compression_level >= 1 && compression_level <= 9 ? compression_level
                      : samples.palette.empty()                          ? 8
                                                                         : 6;
    libdeflate_compressor* deflate = scratch.compressor_at(level);
    if (!deflate) {
        errno = ENOMEM;
        return false;
    }
    std::vector<uint8_t>& compressed = scratch.compressed;
    compressed.resize(lib.zlib_compress_bound(deflate, rows.size()));
    size_t size = lib.zlib_compress(deflate, rows.data(), rows.size(), compressed.data(), compressed.size());
    if (size == 0) { // the bound is room enough; this cannot be
        errno = EIO;
        return false;
    }
    // libpng's own messages stay unsaid: the caller says what failed.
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
    const bool indexed = !samples.palette.empty();
    lib.set_IHDR(png, info, png_uint_32(samples.width), png_uint_32(samples.height), indexed ? samples.depth : 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed)
        lib.set_PLTE(png, info, samples.palette.data(), int(samples.palette.size()));
    lib.write_info(png, info);
    lib.write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), compressed.data(), size);
    lib.write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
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
    if (write_png(picture, compression_level, nullptr, &png))
        return true;
    png.clear();
    return false;
}
