// PNG files in, with libpng: indexed files keep their indices and palette;
// every other kind comes as 8-bit red, green, blue.
#include <png.h>

#include <cerrno>
#include <cstring>

#include "converters/converters.h"

namespace {

// Leaves libpng's message in the string registered as its error pointer, then jumps. libpng
// requires that an error handler never return, so control resumes at the setjmp in read_rows.
void on_error(png_structp png, png_const_charp message)
{
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

constexpr int PNG_LARGEST = 4096;

// Fills out from an open file in two stages: libpng delivers rows into data, then plain loops
// build rgb, index and translucent. For a picture wider or taller than PNG_LARGEST it returns true
// with only width and height set, so success alone does not mean there are pixels.
bool read_rows(FILE* file, PngPixels& out, std::string& error)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "no memory";
        return false;
    }
    // Declared before the jump point: libpng's errors jump back over them.
    std::vector<png_bytep> rows;
    // Opaque for all 256 indices, because tRNS may list fewer entries than the palette has.
    std::vector<uint8_t> data, alpha(256, 0xFF);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out.width = int(png_get_image_width(png, info));
    out.height = int(png_get_image_height(png, info));
    if (out.width > PNG_LARGEST || out.height > PNG_LARGEST) { // never read: far beyond any screen
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    int type = png_get_color_type(png, info);
    out.indexed = type == PNG_COLOR_TYPE_PALETTE;
    size_t pixels = size_t(out.width) * size_t(out.height);
    if (out.indexed) {
        png_colorp colours = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &colours, &count);
        for (int i = 0; i < count; ++i)
            out.palette.insert(out.palette.end(), {colours[i].red, colours[i].green, colours[i].blue});
        png_bytep trans = nullptr;
        int trans_count = 0;
        if (png_get_tRNS(png, info, &trans, &trans_count, nullptr))
            for (int i = 0; i < trans_count && i < 256; ++i)
                alpha[size_t(i)] = trans[i];
        // Spreads indices of 1, 2 or 4 bits to one byte each, which the copy of width bytes per
        // row below relies on.
        png_set_packing(png);
    } else {
        png_set_expand(png); // grey below 8 bits, and tRNS as alpha
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        // Adds opaque alpha only where none exists, so each pixel is now four bytes and pixel i
        // starts at data[4 * i].
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    // Must follow the transformations and precede the row size: a 16-bit RGB pixel shrinks from
    // six bytes to four here.
    png_read_update_info(png, info);
    size_t row_bytes = png_get_rowbytes(png, info);
    data.resize(row_bytes * size_t(out.height));
    rows.resize(size_t(out.height));
    for (int y = 0; y < out.height; ++y)
        rows[size_t(y)] = data.data() + size_t(y) * row_bytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    // Frees the memory behind colours and trans too, which is why both were copied out above.
    png_destroy_read_struct(&png, &info, nullptr);

    out.rgb.resize(3 * pixels);
    if (out.indexed) {
        out.index.resize(pixels);
        for (int y = 0; y < out.height; ++y)
            std::memcpy(&out.index[size_t(y) * size_t(out.width)], rows[size_t(y)], size_t(out.width));
        size_t entries = out.palette.size() / 3;
        for (size_t i = 0; i < pixels; ++i) {
            size_t k = out.index[i];
            // With 3 palette entries, a 4-bit index can still say 15; checked before the palette
            // is read.
            if (k >= entries) {
                error = "a pixel's colour index lies past the palette";
                return false;
            }
            std::memcpy(&out.rgb[3 * i], &out.palette[3 * k], 3);
            // Looked up per pixel, so a transparent entry that no pixel uses does not count.
            if (alpha[k] != 0xFF)
                out.translucent = true;
        }
    } else {
        for (size_t i = 0; i < pixels; ++i) {
            std::memcpy(&out.rgb[3 * i], &data[4 * i], 3);
            if (data[4 * i + 3] != 0xFF)
                out.translucent = true;
        }
    }
    return true;
}

} // namespace

bool read_png_file(const std::string& path, PngPixels& out, std::string& error)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    unsigned char signature[8] = {};
    bool is_png = std::fread(signature, 1, 8, file) == 8 && png_sig_cmp(signature, 0, 8) == 0;
    // libpng reads and checks the signature itself, so it needs the file from its first byte.
    std::rewind(file);
    bool read = is_png && read_rows(file, out, error);
    std::fclose(file);
    if (!is_png)
        error = "not a PNG file";
    else if (!read)
        error = "a broken PNG file (" + error + ")";
    return read;
}
