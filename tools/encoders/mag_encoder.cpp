/*
 * Turns a picture into the flag and pixel streams of a MAG file and lays them out as bytes.
 * encode_mag_file walks the picture in columns of eight pixels, line by line, and hands them to
 * Encoder::position, which looks for an equal half column in a ring of sixteen lines and writes
 * pixel data where no copy fits. Positions must come in that order, since copies are distances
 * back from the current place. fit_mag_offsets needs the finished streams, and write_mag_file
 * needs its offsets.
 */
#include "tools/encoders/mag_encoder.h"

#include <vector>

namespace {

constexpr int RING_LINE = 80;
constexpr int RING_BYTES = 1280;

// byte_distance counts ring entries of eight pixels; odd_half adds four pixels more. {80, 0} is
// the same half one line up, while {0, 1} is the half just before, so a left half takes the
// previous entry's right half.
struct CopyEntry {
    int byte_distance;
    int odd_half;
};
// Nibble n - 1: 2 * byte_distance + odd_half halves back along the ring.
constexpr CopyEntry COPIES[15] = {
    {0, 1},   {1, 0},   {2, 0},   {80, 0},  {80, 1},  {160, 0}, {160, 1},  {161, 0},
    {320, 0}, {320, 1}, {321, 0}, {640, 0}, {640, 1}, {641, 0}, {1280, 0},
};
// Nearest first, so that flat areas and repeats take the cheapest copies.
constexpr int SEARCH_ORDER[15] = {4, 1, 2, 3, 6, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void put16(Bytes& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(Bytes& out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(v >> shift));
}

// The distance may be the full 1280: from entry 5 that gives 5 again, which still holds the column
// of sixteen lines ago, because position() stores the new one only after choosing.
int ring_back(int pos, int distance) { return pos >= distance ? pos - distance : pos + RING_BYTES - distance; }

struct Encoder {
    Encoder(const Picture& p, const MagEncodeOptions& o, MagEncodeReport& r, MagFile& f)
        : picture(p), options(o), report(r), file(f)
    {
    }
    const Picture& picture;
    const MagEncodeOptions& options;
    MagEncodeReport& report;
    MagFile& file;
    int columns = 0; // bytes_per_line
    std::array<uint32_t, RING_BYTES> ring{};
    std::array<bool, RING_BYTES> written{}; // by this picture
    int ring_pos = 0;
    std::vector<uint8_t> flag_line;
    uint8_t flag_a_byte = 0;

    // Column c of line y as eight colour numbers, the leftmost on top.
    uint32_t column_pixels(int y, int c) const
    {
        // With x_start 3 the first column covers x -3 to 4, so its top three nibbles stay colour
        // 0. Columns past the right edge and lines below the picture are filled the same way.
        uint32_t v = 0;
        int x0 = c * 8 - options.x_start % 8;
        for (int i = 0; i < 8; ++i) {
            int x = x0 + i;
            uint32_t colour = 0;
            if (y >= 0 && y < picture.height && x >= 0 && x < picture.width)
                colour = picture.at(x, y) & 0x0F;
            v = v << 4 | colour;
        }
        return v;
    }

    bool allowed(int nibble) const { return (options.copy_codes >> nibble) & 1; }
    // Without a history, entries that this picture has not written yet are refused as sources.
    bool usable(int index) const { return options.history || written[size_t(index)]; }

    // Ring index that a nibble reads for the left or the right half, and
    // whether it takes that byte's left half.
    void source(int nibble, bool right, int& index, bool& left_half) const
    {
        const CopyEntry& e = COPIES[nibble - 1];
        if (!right) {
            index = ring_back(ring_pos, e.byte_distance + e.odd_half);
            left_half = e.odd_half == 0;
        } else {
            index = ring_back(ring_pos, e.byte_distance);
            left_half = e.odd_half == 1;
        }
    }

    // A copy nibble that makes the half, the line above's own first;
    // 0 (pixel data) when none does.
    int choose(uint16_t half, uint16_t left_made, bool right, int above) const
    {
        auto fits = [&](int n) {
            if (n == 0 || !allowed(n))
                return false;
            // Nibble 1 for the right half reads the left half of this same column, which is not in
            // the ring yet, so it comes in as left_made.
            if (right && n == 1)
                return left_made == half;
            int index;
            bool left_half;
            source(n, right, index, left_half);
            uint32_t word = ring[size_t(index)];
            return usable(index) && uint16_t(left_half ? word >> 16 : word) == half;
        };
        // Repeating the nibble above makes its half of the XOR in position() zero; when both
        // halves repeat, no flag B byte is needed.
        if (fits(above))
            return above;
        for (int n : SEARCH_ORDER)
            if (fits(n))
                return n;
        return 0;
    }

    void count_copy(int nibble, bool right)
    {
        (right ? report.right_codes : report.left_codes)[size_t(nibble)]++;
        if (nibble == 0 || (right && nibble == 1))
            return;
        int index;
        bool left_half;
        source(nibble, right, index, left_half);
        if (!written[size_t(index)])
            ++report.copies_before_start;
    }

    void literal(uint16_t half)
    {
        file.pixels.push_back(uint8_t(half >> 8));
        file.pixels.push_back(uint8_t(half));
    }

    void position(uint32_t a)
    {
        int y = int(a / uint32_t(columns)), c = int(a % uint32_t(columns));
        uint8_t above = a < uint32_t(columns) ? 0 : flag_line[size_t(c)];
        uint32_t v = column_pixels(y, c);
        uint16_t left = uint16_t(v >> 16), right = uint16_t(v);
        int h, l;
        if (c < RING_LINE) {
            h = choose(left, 0, false, above >> 4);
            l = choose(right, left, true, above & 0x0F);
            count_copy(h, false);
            count_copy(l, true);
            ring[size_t(ring_pos)] = v;
            written[size_t(ring_pos)] = true;
            ++ring_pos;
        } else {
            // Not drawn: any copy nibble does, and reads no data.
            uint32_t up = y > 0 ? column_pixels(y - 1, c) : ~v;
            h = uint16_t(up >> 16) == left ? 4 : 0;
            l = uint16_t(up) == right ? 4 : 0;
        }
        if (h == 0)
            literal(left);
        if (l == 0)
            literal(right);

        uint8_t f = uint8_t(h << 4 | l);
        flag_a_byte = uint8_t(flag_a_byte << 1);
        // Flag B holds the change against the line above: 0x41 under 0x44 sets the flag A bit and
        // stores 0x05, while an equal flag byte leaves the bit clear and stores nothing.
        if (f != above) {
            flag_a_byte |= 1;
            file.flag_b.push_back(uint8_t(f ^ above));
        }
        flag_line[size_t(c)] = f;
        if (a % 8 == 7) {
            file.flag_a.push_back(flag_a_byte);
            flag_a_byte = 0;
        }

        // A narrow picture fills the rest of its ring line with zeros, so that 80 entries back is
        // the line above at any width: 30 columns are followed by 50 zeros.
        if (c == columns - 1)
            for (int pad = columns; pad < RING_LINE; ++pad) {
                ring[size_t(ring_pos)] = 0;
                written[size_t(ring_pos)] = true;
                ++ring_pos;
            }
        if (ring_pos == RING_BYTES)
            ring_pos = 0;
    }
};

} // namespace

void fit_mag_offsets(MagFile& file)
{
    file.flag_a_offset = 32 + 48;
    file.flag_b_offset = file.flag_a_offset + uint32_t(file.flag_a.size());
    file.flag_b_size = uint32_t(file.flag_b.size());
    // flag_b_offset stops at the unpadded end of flag A, so both pad bytes are added here: 7 bytes
    // of flag A and 5 of flag B put the pixels at 80 + 7 + 1 + 5 + 1 = 94.
    file.pixel_offset = file.flag_b_offset + uint32_t(file.flag_a.size() & 1) + file.flag_b_size +
                        uint32_t(file.flag_b.size() & 1);
    file.pixel_size = uint32_t(file.pixels.size());
}

Bytes write_mag_file(const MagFile& file)
{
    // Offsets and sizes go out as they stand in the file, so fit_mag_offsets must run after any
    // change to the streams.
    Bytes out;
    auto append = [&out](const auto& bytes) {
        for (auto b : bytes)
            out.push_back(uint8_t(b));
    };
    append(std::string("MAKI02  "));
    append(file.comment);
    out.push_back(0x1A);
    append(std::array<uint8_t, 4>{file.header_start, file.model_code, file.model_flags, file.screen_mode});
    for (uint16_t v : {file.x_start, file.y_start, file.x_last, file.y_last})
        put16(out, v);
    for (uint32_t v : {file.flag_a_offset, file.flag_b_offset, file.flag_b_size, file.pixel_offset, file.pixel_size})
        put32(out, v);
    append(file.palette);
    append(file.flag_a);
    if (file.flag_a.size() & 1)
        out.push_back(file.pad_byte);
    append(file.flag_b);
    if (file.flag_b.size() & 1)
        out.push_back(file.pad_byte);
    append(file.pixels);
    return out;
}

MagFile encode_mag_file(const Picture& picture, const MagEncodeOptions& options, MagEncodeReport* report)
{
    MagFile file;
    MagEncodeReport scratch;
    MagEncodeReport& r = report ? *report : scratch;
    r = MagEncodeReport{};

    int width = picture.width > 0 ? picture.width : 1;
    file.comment = picture.comment;
    file.palette = picture.palette;
    file.screen_mode = options.double_lines ? 0x01 : 0x00;
    file.x_start = uint16_t(options.x_start);
    file.y_start = uint16_t(options.y_start);
    file.x_last = uint16_t(options.x_start + width - 1);
    file.y_last = uint16_t(options.y_start + picture.height - 1);

    Encoder e(picture, options, r, file);
    e.columns = (options.x_start + width - 1) / 8 - options.x_start / 8 + 1;
    e.flag_line.assign(size_t(e.columns), 0);
    if (options.history)
        e.ring = options.history->ring;

    uint32_t picture_positions = uint32_t(picture.height) * uint32_t(e.columns);
    uint32_t flag_a_bytes = (picture_positions + 7) / 8 + uint32_t(options.extra_flag_a_bytes);
    // Flag A is stored in whole bytes: 5 columns by 3 lines are 15 positions, rounded up to 16 so
    // that position() pushes the last byte. Positions past the picture encode colour 0.
    r.positions = 8 * flag_a_bytes;
    for (uint32_t a = 0; a < r.positions; ++a)
        e.position(a);

    // Only the ring's contents pass to the next picture; its write position starts at 0 again.
    if (options.history)
        options.history->ring = e.ring;
    fit_mag_offsets(file);
    return file;
}

Bytes encode_mag(const Picture& picture, const MagEncodeOptions& options, MagEncodeReport* report)
{
    return write_mag_file(encode_mag_file(picture, options, report));
}
