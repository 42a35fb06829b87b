/*
 * Encodes an image held as plain samples into PNG bytes in memory. The header, palette and
 * transparency go to libpng first, then the samples packed into rows, and libpng hands its output
 * piece by piece to a callback that appends it to the result.
 */
#include "tools/test_png.h"

#include <png.h>

#include <algorithm>

namespace {

void append(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// With a null flush function libpng would use its own, which takes the io pointer for a FILE.
void no_flush(png_structp) {}

// The rows as libpng takes them: 16-bit samples high byte first, samples
// of fewer than 8 bits packed with the leftmost highest.
std::vector<Bytes> rows_of(const PngImage& image, int channels)
{
    size_t per_row = size_t(image.width) * size_t(channels);
    // Two bytes a sample suffice for every depth; the zero fill matters because small samples are
    // ORed in.
    std::vector<Bytes> rows(size_t(image.height), Bytes(per_row * 2 + 8));
    for (size_t y = 0; y < rows.size(); ++y) {
        uint8_t* row = rows[y].data();
        const uint16_t* in = &image.samples[y * per_row];
        for (size_t i = 0; i < per_row; ++i) {
            if (image.bit_depth == 16) {
                row[2 * i] = uint8_t(in[i] >> 8);
                row[2 * i + 1] = uint8_t(in[i]);
            } else if (image.bit_depth == 8) {
                row[i] = uint8_t(in[i]);
            } else {
                size_t bit = i * size_t(image.bit_depth);
                // At depth 2, sample 5 starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4.
                row[bit / 8] = uint8_t(row[bit / 8] | in[i] << (8 - image.bit_depth - bit % 8));
            }
        }
    }
    return rows;
}

} // namespace

Bytes png_file(const PngImage& image)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_color> colours;
    // An incomplete last triple is dropped: 7 bytes give 2 colours.
    for (size_t i = 0; i + 2 < image.palette.size(); i += 3)
        colours.push_back({image.palette[i], image.palette[i + 1], image.palette[i + 2]});
    // Declared before setjmp, so that a libpng error's jump back skips no destructor.
    std::vector<Bytes> rows;
    std::vector<png_bytep> row_pointers;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append, no_flush);
    png_set_check_for_invalid_index(png, 0); // an index past the palette is written as given, for the readers' tests
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), image.bit_depth, image.colour_type,
                 image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!colours.empty())
        png_set_PLTE(png, info, colours.data(), int(colours.size()));
    if (!image.transparency.empty())
        png_set_tRNS(png, info, image.transparency.data(), int(image.transparency.size()), nullptr);
    png_write_info(png, info);
    rows = rows_of(image, png_get_channels(png, info));
    for (Bytes& row : rows)
        row_pointers.push_back(row.data());
    // Takes the whole image at once, since Adam7 passes over the rows repeatedly.
    png_write_image(png, row_pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}
