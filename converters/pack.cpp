// hinoki-pack's rules: a PNG's colours onto the PC-98's 16 levels per
// channel, and the check that a written file shows as the picture.
#include <libimagequant.h>

#include <cstdio>
#include <map>

#include "converters/pack.h"

namespace {

// The nearest of the 16 levels 0, 17, ..., 255.
uint8_t nearest_level(uint8_t value) { return uint8_t((value + 8) / 17); }

// The eight bytes of text just hold a #, six hex digits and the terminating zero.
std::string hex_colour(const uint8_t* rgb)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return text;
}

// Multiplying by 17 spreads the levels 0 to 15 evenly over 0 to 255, so the warnings show a level
// in the same notation as the source colour: level 8 gives 136, or 88 in hex.
std::string level_colour(const std::array<uint8_t, 3>& levels)
{
    uint8_t rgb[3] = {uint8_t(levels[0] * 17), uint8_t(levels[1] * 17), uint8_t(levels[2] * 17)};
    return hex_colour(rgb);
}

// Colour numbers with their source colours put on the levels, with the
// warnings that the rules ask for.
void set_levels(const std::vector<std::array<uint8_t, 3>>& colours, PackedColours& out, bool warn)
{
    // Maps each level triple to the first colour number that landed on it. out.levels has 16
    // places, so colours must hold 16 entries at most; the callers see to that.
    std::map<std::array<uint8_t, 3>, size_t> first_on_level;
    for (size_t c = 0; c < colours.size(); ++c) {
        const uint8_t* rgb = colours[c].data();
        std::array<uint8_t, 3> levels = {nearest_level(rgb[0]), nearest_level(rgb[1]), nearest_level(rgb[2])};
        out.levels[c] = levels;
        // Exact only when all three channels are multiples of 17. A channel of 128 goes to level
        // (128 + 8) / 17 = 8, which shows as 136, so that colour is reported.
        bool exact = levels[0] * 17 == rgb[0] && levels[1] * 17 == rgb[1] && levels[2] * 17 == rgb[2];
        if (warn && !exact)
            out.warnings.push_back("colour " + std::to_string(c) + " " + hex_colour(rgb) + " becomes " +
                                   level_colour(levels) + ", the nearest of the 16 levels per channel");
        auto [at, fresh] = first_on_level.emplace(levels, c);
        // emplace leaves an earlier entry alone, so at points to the first colour on this level.
        // Two palette entries with identical source colours also meet here, but nothing was lost
        // by merging them and they pass without a warning.
        if (warn && !fresh && colours[at->second] != colours[c])
            out.warnings.push_back("colours " + std::to_string(at->second) + " " + hex_colour(colours[at->second].data()) +
                                   " and " + std::to_string(c) + " " + hex_colour(rgb) + " both become " +
                                   level_colour(levels));
    }
}

// Replaces the numbers in out and fills levels, count and note. out.source_colours must already be
// set, since the note quotes it.
bool quantize(const PngPixels& png, PackedColours& out, std::string& error)
{
    size_t pixels = size_t(png.width) * size_t(png.height);
    std::vector<uint8_t> rgba(4 * pixels);
    for (size_t i = 0; i < pixels; ++i) {
        std::copy(&png.rgb[3 * i], &png.rgb[3 * i + 3], &rgba[4 * i]);
        rgba[4 * i + 3] = 0xFF;
    }
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, 16);
    liq_set_min_posterization(attr, 4); // 4 bits a channel, as the palette holds them
    // The image refers to rgba without copying it, so the vector has to outlive the image. The
    // final 0 selects the library's default gamma.
    liq_image* image = liq_image_create_rgba(attr, rgba.data(), png.width, png.height, 0);
    liq_result* result = nullptr;
    bool done = image && liq_image_quantize(image, attr, &result) == LIQ_OK;
    if (done) {
        liq_set_dithering_level(result, 1.0f);
        out.numbers.resize(pixels);
        done = liq_write_remapped_image(result, image, out.numbers.data(), pixels) == LIQ_OK;
    }
    if (done) {
        // Read after the remapping, which may still refine the palette. It belongs to result, so
        // its entries are copied out before result is destroyed.
        const liq_palette* palette = liq_get_palette(result);
        std::vector<std::array<uint8_t, 3>> colours;
        for (unsigned i = 0; i < palette->count; ++i)
            colours.push_back({palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
        set_levels(colours, out, false);
        out.count = int(colours.size());
        // libimagequant's own quality figure (0 to 100, from its mean square
        // error) is left out: at 16 colours it is low for any picture of many
        // colours (1 to 30 for the bundled ones, blurred), and reads as a
        // failure.
        out.note = std::to_string(out.source_colours) + " colours reduced to " + std::to_string(out.count) +
                   ", dithered, by libimagequant";
    } else {
        error = "libimagequant could not reduce its colours";
    }
    // Both pointers can be null here: result when quantizing failed or was never tried, image when
    // it could not be created.
    if (result)
        liq_result_destroy(result);
    if (image)
        liq_image_destroy(image);
    liq_attr_destroy(attr);
    return done;
}

} // namespace

bool pack_colours(const PngPixels& png, bool allow_quantize, PackedColours& out, std::string& error)
{
    out = PackedColours{};
    size_t pixels = size_t(png.width) * size_t(png.height);
    // An indexed file whose pixels use only its first 16 entries keeps its
    // numbers: a pixel artist's colour 3 stays colour 3.
    bool keep_indices = png.indexed;
    for (size_t i = 0; keep_indices && i < pixels; ++i)
        keep_indices = png.index[i] < 16;
    std::vector<std::array<uint8_t, 3>> colours;
    out.numbers.resize(pixels);
    if (keep_indices) {
        // One more than the highest index in use. Pixels using only 0 and 5 give 6: entries 1 to 4
        // stay in the list so that 5 still points at its own colour.
        size_t used = 0;
        for (size_t i = 0; i < pixels; ++i)
            used = std::max<size_t>(used, size_t(png.index[i]) + 1);
        for (size_t k = 0; k < used; ++k)
            colours.push_back({png.palette[3 * k], png.palette[3 * k + 1], png.palette[3 * k + 2]});
        out.numbers.assign(png.index.begin(), png.index.end());
        out.source_colours = int(colours.size());
    } else {
        std::map<std::array<uint8_t, 3>, int> number_of;
        for (size_t i = 0; i < pixels; ++i) {
            std::array<uint8_t, 3> rgb = {png.rgb[3 * i], png.rgb[3 * i + 1], png.rgb[3 * i + 2]};
            // Numbers follow first appearance, row by row: the first pixel's colour becomes 0 and
            // the next new one 1.
            auto [at, fresh] = number_of.emplace(rgb, int(colours.size()));
            if (fresh)
                colours.push_back(rgb);
            // Past 255 a number would wrap in its byte, so it is capped. Capped numbers are never
            // used: with more than 16 colours, quantize overwrites them or the call fails.
            out.numbers[i] = uint8_t(std::min(at->second, 255));
        }
        out.source_colours = int(colours.size());
        if (colours.size() > 16) {
            if (allow_quantize)
                return quantize(png, out, error);
            error = std::to_string(colours.size()) +
                    " colours; a MAG or MKI picture has 16 at most (--quantize reduces them)";
            return false;
        }
    }
    set_levels(colours, out, true);
    out.count = int(colours.size());
    return true;
}

void set_palette_bytes(const PackedColours& colours, std::array<uint8_t, 48>& palette)
{
    // Entries from count up to 15 stay black.
    palette.fill(0);
    for (int c = 0; c < colours.count; ++c) {
        // Level x 17 repeats the level in both nibbles (10 becomes 170, AA in hex), which lets
        // shows_as get it back with a shift by 4.
        palette[size_t(3 * c)] = uint8_t(colours.levels[size_t(c)][1] * 17); // green, red, blue
        palette[size_t(3 * c + 1)] = uint8_t(colours.levels[size_t(c)][0] * 17);
        palette[size_t(3 * c + 2)] = uint8_t(colours.levels[size_t(c)][2] * 17);
    }
}

// Compares colour numbers over the whole 640 x 400 screen, then the palettes, because equal
// numbers under a different palette would still look different.
bool shows_as(const ViewedPicture& viewed, const Picture& picture, int left, bool double_lines,
              std::string& difference)
{
    if (!viewed.shown) {
        difference = viewed.reason;
        return false;
    }
    long wrong = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            int line = double_lines ? y / 2 : y, column = x - left;
            uint8_t want = line < picture.height && column >= 0 && column < picture.width
                               ? picture.at(column, line)
                               : 0;
            uint8_t got = viewed.screen[y][x];
            // wrong goes up only on a mismatch, since && skips the increment otherwise; the text
            // describes the first one alone.
            if (got != want && wrong++ == 0)
                difference = "at screen pixel (" + std::to_string(x) + "," + std::to_string(y) + ") colour " +
                             std::to_string(got) + " instead of " + std::to_string(want);
        }
    if (wrong > 1)
        difference += ", and " + std::to_string(wrong - 1) + " more pixels";
    // Skipped after a pixel mismatch, so that difference keeps the pixel's message. All 16 entries
    // must agree, including those no pixel uses.
    for (int c = 0; c < 16 && wrong == 0; ++c) {
        const PaletteLevels& p = viewed.palette[c];
        int g = picture.palette[size_t(3 * c)] >> 4, r = picture.palette[size_t(3 * c + 1)] >> 4,
            b = picture.palette[size_t(3 * c + 2)] >> 4;
        if (p.green != g || p.red != r || p.blue != b) {
            difference = "palette entry " + std::to_string(c) + " differs";
            return false;
        }
    }
    return wrong == 0;
}
