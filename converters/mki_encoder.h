// The MKI encoder: "MAKI01A " (each line XORed with the one two lines
// above) and "MAKI01B " (four lines above), 640 x 400 or 640 x 200.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "converters/picture.h"

// The eight header words, in file order.
struct MkiFields {
    uint16_t flag_b_size = 0;
    uint16_t pixel_a_size = 0; // pixel bytes of the upper half of the lines
    uint16_t pixel_b_size = 0; // pixel bytes of the lower half
    uint16_t screen_mode = 0;  // bit 0: 200 lines
    uint16_t x_start = 0;
    uint16_t y_start = 0;
    uint16_t x_end = 640;
    uint16_t y_end = 400;
};

// A file in its parts, in file order; tests may change any of them.
struct MkiFileParts {
    std::string signature; // 8 bytes
    std::string comment;   // 24 bytes
    MkiFields header;
    std::array<uint8_t, 48> palette{};
    Bytes flag_a; // 1000 bytes
    Bytes flag_b; // two bytes per set flag A bit
    Bytes pixels; // one byte per set flag B bit, in unit order
};

// Header words left unset are worked out from the picture.
struct MkiEncodeOptions {
    bool four_lines = false; // "MAKI01B ": XOR with the line four above
    std::optional<uint16_t> flag_b_size, pixel_a_size, pixel_b_size, screen_mode;
    std::optional<uint16_t> x_start, y_start, x_end, y_end;
};

// The comment is cut to 24 bytes, or ended with 1Ah and padded with zeros.
// Throws std::invalid_argument unless the picture is 640 x 400 or 640 x 200.
MkiFileParts encode_mki_parts(const Picture& picture, const MkiEncodeOptions& options = {});
Bytes write_mki(const MkiFileParts& parts);
Bytes encode_mki(const Picture& picture, const MkiEncodeOptions& options = {});
