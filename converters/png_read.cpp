// PNG files in, with libpng: indexed files keep their indices and palette;
// every other kind comes as 8-bit red, green, blue.
#include <png.h>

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

// What libpng is to give: indices of an indexed file, with its palette and
// the alpha of each entry; 8-bit red, green, blue and alpha of any other.
// It returns nothing that libpng's errors would have to destroy.
void choose_transforms(png_structp png, png_infop info, PngPixels& out, uint8_t* alpha)
{
    out.indexed = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
    if (!out.indexed) {
        png_set_expand(png); // grey below 8 bits, and tRNS as alpha
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        return;
    }
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &colours, &count);
    for (int i = 0; i < count; ++i)
        out.palette.insert(out.palette.end(), {colours[i].red, colours[i].green, colours[i].blue});
    png_bytep trans = nullptr;
    int trans_count = 0;
    if (png_get_tRNS(png, info, &trans, &trans_count, nullptr))
        for (int i = 0; i < trans_count && i < 256; ++i)
            alpha[i] = trans[i];
    png_set_packing(png);
}

// The whole file through libpng into data, row_bytes a row; false with
// libpng's reason. Rows of a file larger than PNG_LARGEST are not read.
bool decode(png_structp png, png_infop info, FILE* file, PngPixels& out, uint8_t* alpha,
            std::vector<uint8_t>& data, std::vector<png_bytep>& rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_sig_bytes(png, 8);
    // Of the chunks beside the pixels only tRNS is read; the others (text,
    // profiles, ...) are skipped unread, since libpng would otherwise take
    // memory for all the length a chunk says it has (2 GB for a file of
    // 187 bytes: a length it only warns about).
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    out.width = int(png_get_image_width(png, info));
    out.height = int(png_get_image_height(png, info));
    if (out.width > PNG_LARGEST || out.height > PNG_LARGEST) // far beyond any screen
        return true;
    choose_transforms(png, info, out, alpha);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t row_bytes = png_get_rowbytes(png, info);
    data.resize(row_bytes * size_t(out.height));
    rows.resize(size_t(out.height));
    for (int y = 0; y < out.height; ++y)
        rows[size_t(y)] = data.data() + size_t(y) * row_bytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    return true;
}

// The decoded rows as out's pixels: indices and their colours, or colours.
bool take_pixels(const std::vector<png_bytep>& rows, const uint8_t* alpha, PngPixels& out, std::string& error)
{
    size_t width = size_t(out.width), pixels = width * size_t(out.height);
    out.rgb.resize(3 * pixels);
    if (!out.indexed) {
        for (size_t y = 0; y < rows.size(); ++y)
            for (size_t x = 0; x < width; ++x) {
                const uint8_t* rgba = rows[y] + 4 * x;
                std::memcpy(&out.rgb[3 * (y * width + x)], rgba, 3);
                out.translucent |= rgba[3] != 0xFF;
            }
        return true;
    }
    out.index.resize(pixels);
    for (size_t y = 0; y < rows.size(); ++y)
        std::memcpy(&out.index[y * width], rows[y], width);
    size_t entries = out.palette.size() / 3;
    for (size_t i = 0; i < pixels; ++i) {
        size_t k = out.index[i];
        if (k >= entries) {
            error = "a pixel's colour index lies past the palette";
            return false;
        }
        std::memcpy(&out.rgb[3 * i], &out.palette[3 * k], 3);
        out.translucent |= alpha[k] != 0xFF;
    }
    return true;
}

} // namespace

bool read_png_stream(FILE* file, PngPixels& out, std::string& error)
{
    out = PngPixels{};
    unsigned char signature[8] = {};
    if (std::fread(signature, 1, 8, file) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        error = "not a PNG file";
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "no memory";
        return false;
    }
    // Outside the jump: libpng's errors jump back over decode's frame.
    std::vector<uint8_t> data, alpha(256, 0xFF);
    std::vector<png_bytep> rows;
    bool read = decode(png, info, file, out, alpha.data(), data, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    if (read && !rows.empty())
        read = take_pixels(rows, alpha.data(), out, error);
    if (!read)
        error = "a broken PNG file (" + shown_name(error) + ")"; // its words may hold the file's bytes
    return read;
}

bool read_png_file(const std::string& path, PngPixels& out, std::string& error)
{
    struct stat info;
    FILE* file = open_regular_file(path, info, error);
    if (!file)
        return false;
    bool read = read_png_stream(file, out, error);
    std::fclose(file);
    return read;
}
