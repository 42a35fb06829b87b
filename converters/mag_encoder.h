// The MAG ("MAKI02  ") encoder: hinoki-pack, test fixtures, sample pictures.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "converters/picture.h"

// The pieces of a MAG file, written exactly as they stand, so that a test
// can break any field or piece on purpose.
struct MagFile {
    std::string comment; // the 0x1A that ends it is added on writing
    uint8_t header_start = 0, model_code = 0, model_flags = 0, screen_mode = 0;
    uint16_t x_start = 0, y_start = 0, x_last = 0, y_last = 0;
    uint32_t flag_a_offset = 0, flag_b_offset = 0, flag_b_size = 0, pixel_offset = 0, pixel_size = 0;
    std::array<uint8_t, 48> palette{};
    Bytes flag_a, flag_b, pixels;
    uint8_t pad_byte = 0; // after flag A and flag B when they are odd
};

// Offsets and sizes from the pieces: flag A right after the palette,
// flag_b_offset - flag_a_offset its unpadded length.
void fit_mag_offsets(MagFile& file);
Bytes write_mag_file(const MagFile& file);

// What the decoder's 16-line history holds: one word per ring byte, the
// byte's eight pixels as colour numbers from the top nibble down.
struct MagHistory {
    std::array<uint32_t, 1280> ring{};
};

struct MagEncodeOptions {
    int x_start = 0, y_start = 0;
    bool double_lines = false;  // screen mode bit 0: a 200-line picture
    uint16_t copy_codes = 0xFFFE; // bit n set: nibble n may be used
    // Whole flag A bytes after the picture's own positions; they and the
    // bits that fill the last byte encode lines of colour 0.
    int extra_flag_a_bytes = 0;
    // The rings before this picture (updated to what it leaves). Without
    // it no copy reaches before the picture's first position.
    MagHistory* history = nullptr;
};

struct MagEncodeReport {
    std::array<uint32_t, 16> left_codes{}, right_codes{}; // [0]: literal halves
    uint32_t positions = 0;           // flag positions encoded (8 per flag A byte)
    uint32_t copies_before_start = 0; // halves copied from an earlier picture
};

// The picture's columns from x_start div 8 to (x_start + width - 1) div 8;
// the pixels of those columns outside the picture are colour 0.
MagFile encode_mag_file(const Picture& picture, const MagEncodeOptions& options = {},
                        MagEncodeReport* report = nullptr);
Bytes encode_mag(const Picture& picture, const MagEncodeOptions& options = {}, MagEncodeReport* report = nullptr);
