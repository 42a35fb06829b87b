// The monitor's look: the PC-98's 640 x 400 screen filled a 4:3 monitor,
// so its pixels were 1.2 times as tall as wide. Scaled with pixman's box
// filter: each output pixel close to the average of the screen area it
// covers (pixman's sampled filter lets in a few per cent of the pixels
// beside it; the PNGs written so far keep these pixels).
#include <pixman.h>

#include "converters/converters.h"

std::vector<uint8_t> scale_to_rgb(const ViewedPicture& picture, int x, int y, int width, int height,
                                  int out_width, int out_height)
{
    std::vector<uint32_t> source(size_t(width) * size_t(height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const PaletteLevels& p = picture.palette[picture.screen[y + row][x + column]];
            source[size_t(row) * size_t(width) + size_t(column)] =
                0xFF000000u | uint32_t(p.red * 17) << 16 | uint32_t(p.green * 17) << 8 | uint32_t(p.blue * 17);
        }
    std::vector<uint32_t> scaled(size_t(out_width) * size_t(out_height));
    pixman_image_t* from =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, width, height, source.data(), width * 4);
    pixman_image_t* to = pixman_image_create_bits(PIXMAN_x8r8g8b8, out_width, out_height, scaled.data(),
                                                  out_width * 4);
    double scale_x = double(width) / out_width, scale_y = double(height) / out_height;
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(scale_x), pixman_double_to_fixed(scale_y));
    pixman_image_set_transform(from, &transform);
    int count = 0;
    // The screen's pixels as squares (box), each output pixel the mean over
    // its footprint (box): the area each screen pixel shares with it.
    pixman_fixed_t* parameters = pixman_filter_create_separable_convolution(
        &count, pixman_double_to_fixed(scale_x), pixman_double_to_fixed(scale_y), PIXMAN_KERNEL_BOX,
        PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 4, 4);
    pixman_image_set_filter(from, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, parameters, count);
    free(parameters);
    pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD); // the edges keep their colour
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, out_width, out_height);
    pixman_image_unref(from);
    pixman_image_unref(to);

    std::vector<uint8_t> rgb(3 * scaled.size());
    for (size_t i = 0; i < scaled.size(); ++i) {
        rgb[3 * i] = uint8_t(scaled[i] >> 16);
        rgb[3 * i + 1] = uint8_t(scaled[i] >> 8);
        rgb[3 * i + 2] = uint8_t(scaled[i]);
    }
    return rgb;
}
