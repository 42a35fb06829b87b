// Sixel images through libsixel, in the picture's own colours: the
// composed screen has 18 at most, each a colour register of its own, so
// no colour is ever merged with another (a quantizer's palette of the
// band lost the small ones: a green firework came out grey or purple).
#include "presenters/terminal_graphics.h"

#include <sixel/sixel.h>

#include <unordered_map>

static int append_sixel_bytes(char* data, int size, void* out)
{
    static_cast<std::string*>(out)->append(data, size_t(size));
    return size;
}

std::string terminal_sixel_image(const std::vector<uint32_t>& pixels, int width, int height)
{
    // The colours as registers, in the order they first come.
    std::unordered_map<uint32_t, uint8_t> registers;
    std::vector<unsigned char> palette, indexed(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        auto [at, added] = registers.try_emplace(pixels[i] & 0xFFFFFF, uint8_t(registers.size()));
        if (added) {
            if (registers.size() > 256)
                return ""; // no composed screen has as many
            palette.insert(palette.end(), {uint8_t(pixels[i] >> 16), uint8_t(pixels[i] >> 8), uint8_t(pixels[i])});
        }
        indexed[i] = at->second;
    }
    std::string out;
    sixel_output_t* output = nullptr;
    sixel_dither_t* dither = nullptr;
    if (SIXEL_SUCCEEDED(sixel_output_new(&output, append_sixel_bytes, &out, nullptr)) &&
        SIXEL_SUCCEEDED(sixel_dither_new(&dither, int(registers.size()), nullptr))) {
        sixel_output_set_encode_policy(output, SIXEL_ENCODEPOLICY_FAST);
        sixel_dither_set_palette(dither, palette.data());
        sixel_dither_set_pixelformat(dither, SIXEL_PIXELFORMAT_PAL8);
        if (SIXEL_FAILED(sixel_encode(indexed.data(), width, height, 8, dither, output)))
            out.clear();
    }
    if (dither)
        sixel_dither_unref(dither);
    if (output)
        sixel_output_unref(output);
    return out;
}
