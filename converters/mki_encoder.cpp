#include "converters/mki_encoder.h"

#include <stdexcept>
#include <vector>

namespace {

constexpr int WIDTH = 640;
constexpr int PAIRS = WIDTH / 2;

// Bits 3..0: whether pairs 4m .. 4m + 3 of the line hold a non-zero byte.
uint8_t block_nibble(const std::vector<uint8_t>& line_pairs, int m)
{
    // The leftmost pair gets the top bit: with only the first and last of the four non-zero, the
    // result is 8 | 1 = 9.
    uint8_t nibble = 0;
    for (int i = 0; i < 4; ++i)
        if (line_pairs[size_t(4 * m + i)])
            nibble = uint8_t(nibble | (8 >> i));
    return nibble;
}

using LinePairs = std::vector<std::vector<uint8_t>>;

// Each line's pixel-pair bytes after the XOR with the line `distance`
// above.
LinePairs xored_pairs(const Picture& picture, int distance)
{
    LinePairs pairs(static_cast<size_t>(picture.height), std::vector<uint8_t>(PAIRS));
    for (int y = 0; y < picture.height; ++y)
        for (int p = 0; p < PAIRS; ++p) {
            uint8_t left = picture.at(2 * p, y), right = picture.at(2 * p + 1, y);
            if (y >= distance) {
                left = uint8_t(left ^ picture.at(2 * p, y - distance));
                right = uint8_t(right ^ picture.at(2 * p + 1, y - distance));
            }
            pairs[size_t(y)][size_t(p)] = uint8_t((left << 4) | right);
        }
    return pairs;
}

// Flag A is always 100 bands; those below a 200-line picture stay clear.
// A set bit for each unit column of a band with a pair that is not 0, and
// its two flag B bytes, the nibbles of the band's four lines.
void encode_flags(const LinePairs& pairs, MkiFileParts& parts)
{
    const int lines = int(pairs.size());
    parts.flag_a.assign(1000, 0);
    for (int band = 0; band < 100; ++band)
        for (int m = 0; m < 80; ++m) {
            uint8_t n[4] = {};
            for (int l = 0; l < 4; ++l)
                if (4 * band + l < lines)
                    n[l] = block_nibble(pairs[size_t(4 * band + l)], m);
            if (!(n[0] | n[1] | n[2] | n[3]))
                continue;
            parts.flag_a[size_t(10 * band + m / 8)] |= uint8_t(0x80 >> (m % 8));
            parts.flag_b.push_back(uint8_t((n[0] << 4) | n[1]));
            parts.flag_b.push_back(uint8_t((n[2] << 4) | n[3]));
        }
}

// The pairs that are not 0, line by line. Returns how many of them the
// upper half of the lines holds.
size_t encode_pixels(const LinePairs& pairs, MkiFileParts& parts)
{
    const size_t lines = pairs.size();
    size_t upper_half = 0;
    for (size_t y = 0; y < lines; ++y) {
        for (uint8_t d : pairs[y])
            if (d)
                parts.pixels.push_back(d);
        if (y == lines / 2 - 1)
            upper_half = parts.pixels.size();
    }
    return upper_half;
}

// The header as the parts make it, then each word the options set.
MkiFields header_of(const MkiFileParts& parts, size_t upper_half, int lines, const MkiEncodeOptions& options)
{
    MkiFields h;
    h.flag_b_size = uint16_t(parts.flag_b.size());
    h.pixel_a_size = uint16_t(upper_half);
    h.pixel_b_size = uint16_t(parts.pixels.size() - upper_half);
    h.screen_mode = lines == 200 ? 1 : 0;
    h.flag_b_size = options.flag_b_size.value_or(h.flag_b_size);
    h.pixel_a_size = options.pixel_a_size.value_or(h.pixel_a_size);
    h.pixel_b_size = options.pixel_b_size.value_or(h.pixel_b_size);
    h.screen_mode = options.screen_mode.value_or(h.screen_mode);
    h.x_start = options.x_start.value_or(h.x_start);
    h.y_start = options.y_start.value_or(h.y_start);
    h.x_end = options.x_end.value_or(h.x_end);
    h.y_end = options.y_end.value_or(h.y_end);
    return h;
}

} // namespace

MkiFileParts encode_mki_parts(const Picture& picture, const MkiEncodeOptions& options)
{
    const int lines = picture.height;
    if (picture.width != WIDTH || (lines != 400 && lines != 200) ||
        picture.pixels.size() != size_t(WIDTH) * size_t(lines))
        throw std::invalid_argument("an MKI picture is 640 x 400 or 640 x 200");
    const LinePairs pairs = xored_pairs(picture, options.four_lines ? 4 : 2);

    MkiFileParts parts;
    parts.signature = options.four_lines ? "MAKI01B " : "MAKI01A ";
    parts.comment = picture.comment.substr(0, 24);
    if (parts.comment.size() < 24)
        parts.comment += '\x1A';
    parts.comment.resize(24, '\0');
    parts.palette = picture.palette;
    encode_flags(pairs, parts);
    const size_t upper_half = encode_pixels(pairs, parts);
    parts.header = header_of(parts, upper_half, lines, options);
    return parts;
}

Bytes write_mki(const MkiFileParts& parts)
{
    Bytes out(parts.signature.begin(), parts.signature.end());
    out.insert(out.end(), parts.comment.begin(), parts.comment.end());
    const MkiFields& h = parts.header;
    // High byte first: 640 goes out as 02h 80h.
    for (uint16_t word : {h.flag_b_size, h.pixel_a_size, h.pixel_b_size, h.screen_mode, h.x_start, h.y_start,
                          h.x_end, h.y_end}) {
        out.push_back(uint8_t(word >> 8));
        out.push_back(uint8_t(word & 0xFF));
    }
    out.insert(out.end(), parts.palette.begin(), parts.palette.end());
    out.insert(out.end(), parts.flag_a.begin(), parts.flag_a.end());
    out.insert(out.end(), parts.flag_b.begin(), parts.flag_b.end());
    out.insert(out.end(), parts.pixels.begin(), parts.pixels.end());
    return out;
}

Bytes encode_mki(const Picture& picture, const MkiEncodeOptions& options)
{
    return write_mki(encode_mki_parts(picture, options));
}
