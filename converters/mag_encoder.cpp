#include "converters/mag_encoder.h"

#include <vector>

namespace {

constexpr int RING_LINE = 80;
constexpr int RING_BYTES = 1280;

struct CopyEntry {
    int byte_distance;
    int odd_half;
};
// Nibble n - 1: 2 * byte_distance + odd_half halves back along the ring.
constexpr CopyEntry COPIES[15] = {
    {0, 1},   {1, 0},   {2, 0},   {80, 0},  {80, 1},  {160, 0}, {160, 1},  {161, 0},
    {320, 0}, {320, 1}, {321, 0}, {640, 0}, {640, 1}, {641, 0}, {1280, 0},
};
// Tie order among choices of equal cost: nearest first, pixel data last.
constexpr int PREFERENCE[16] = {4, 1, 2, 3, 6, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0};
constexpr int UNREACHABLE = 1 << 30;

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

int ring_back(int pos, int distance) { return pos >= distance ? pos - distance : pos + RING_BYTES - distance; }

// What one flag position may be: for each half, bit n of its mask set when
// nibble n makes that half (bit 0, pixel data, always); and which copies
// read halves this picture wrote.
struct PositionChoices {
    uint16_t left = 1, right = 1;
    uint16_t left_fresh = 0, right_fresh = 0;
    uint16_t left_pixels = 0, right_pixels = 0; // the halves, four colour numbers each
};

// Every copy that makes a half yields the same pixels, so the rings do not
// depend on which is taken, and the choices of one column are independent
// of the others': each column is a path down its lines whose cost is the
// bytes it adds, two per half of pixel data and one flag B byte wherever
// the flag byte differs from the one above. The cheapest path is found
// exactly, by dynamic programming over the 256 flag bytes.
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
    std::vector<PositionChoices> choices; // one per flag position
    std::vector<uint8_t> flags;           // the flag byte chosen for each position

    // Column c of line y as eight colour numbers, the leftmost on top.
    uint32_t column_pixels(int y, int c) const
    {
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

    // The copy nibbles that make a half, as a mask; fresh: those whose
    // source this picture wrote.
    uint16_t fitting(uint16_t half, uint16_t left_made, bool right, uint16_t& fresh) const
    {
        uint16_t mask = 1;
        fresh = 0;
        for (int n = 1; n <= 15; ++n) {
            if (!allowed(n))
                continue;
            if (right && n == 1) {
                if (left_made == half) {
                    mask = uint16_t(mask | 2);
                    fresh = uint16_t(fresh | 2);
                }
                continue;
            }
            int index;
            bool left_half;
            source(n, right, index, left_half);
            uint32_t word = ring[size_t(index)];
            if (usable(index) && uint16_t(left_half ? word >> 16 : word) == half) {
                mask = uint16_t(mask | 1u << n);
                if (written[size_t(index)])
                    fresh = uint16_t(fresh | 1u << n);
            }
        }
        return mask;
    }

    // The first pass, in file order: what each position may be.
    void find_choices(uint32_t a)
    {
        int y = int(a / uint32_t(columns)), c = int(a % uint32_t(columns));
        uint32_t v = column_pixels(y, c);
        PositionChoices& p = choices[a];
        p.left_pixels = uint16_t(v >> 16);
        p.right_pixels = uint16_t(v);
        if (c < RING_LINE) {
            p.left = fitting(p.left_pixels, 0, false, p.left_fresh);
            p.right = fitting(p.right_pixels, p.left_pixels, true, p.right_fresh);
            ring[size_t(ring_pos)] = v;
            written[size_t(ring_pos)] = true;
            ++ring_pos;
        } else {
            // Not drawn: any copy nibble does, and reads no data.
            p.left = p.right = uint16_t(options.copy_codes | 1);
        }
        if (c == columns - 1)
            for (int pad = columns; pad < RING_LINE; ++pad) {
                ring[size_t(ring_pos)] = 0;
                written[size_t(ring_pos)] = true;
                ++ring_pos;
            }
        if (ring_pos == RING_BYTES)
            ring_pos = 0;
    }

    // The cheapest flag bytes down column c.
    void choose_column(int c)
    {
        std::vector<uint32_t> at;
        for (uint32_t a = uint32_t(c); a < choices.size(); a += uint32_t(columns))
            at.push_back(a);
        // came_same[i] bit f: the cheapest way to flag byte f at line i keeps
        // the line above's f; otherwise it follows that line's cheapest.
        std::vector<std::array<uint64_t, 4>> came_same(at.size());
        std::vector<uint8_t> cheapest(at.size());
        std::array<int, 256> cost, above;
        above.fill(UNREACHABLE);
        above[0] = 0; // the first line's flags are taken as if 00h stood above
        int above_best = 0;
        for (size_t i = 0; i < at.size(); ++i) {
            const PositionChoices& p = choices[at[i]];
            cost.fill(UNREACHABLE);
            int best = UNREACHABLE;
            for (int h : PREFERENCE) {
                if (!((p.left >> h) & 1))
                    continue;
                for (int l : PREFERENCE) {
                    if (!((p.right >> l) & 1))
                        continue;
                    int f = h << 4 | l;
                    int data = (h == 0 ? 2 : 0) + (l == 0 ? 2 : 0);
                    bool same = above[size_t(f)] <= above_best + 1;
                    cost[size_t(f)] = data + (same ? above[size_t(f)] : above_best + 1);
                    if (same)
                        came_same[i][size_t(f >> 6)] |= uint64_t(1) << (f & 63);
                    if (cost[size_t(f)] < best) {
                        best = cost[size_t(f)];
                        cheapest[i] = uint8_t(f);
                    }
                }
            }
            above = cost;
            above_best = best;
        }
        int f = at.empty() ? 0 : cheapest.back();
        for (size_t i = at.size(); i-- > 0;) {
            flags[at[i]] = uint8_t(f);
            bool same = (came_same[i][size_t(f >> 6)] >> (f & 63)) & 1;
            if (!same)
                f = i > 0 ? cheapest[i - 1] : 0;
        }
    }

    void count_copy(int nibble, bool right, uint16_t fresh)
    {
        (right ? report.right_codes : report.left_codes)[size_t(nibble)]++;
        if (nibble != 0 && !((fresh >> nibble) & 1))
            ++report.copies_before_start;
    }

    void literal(uint16_t half)
    {
        file.pixels.push_back(uint8_t(half >> 8));
        file.pixels.push_back(uint8_t(half));
    }

    // The last pass, in file order: the flags and pixel data as chosen.
    void write_streams()
    {
        uint8_t flag_a_byte = 0;
        std::vector<uint8_t> flag_line(size_t(columns), 0);
        for (uint32_t a = 0; a < choices.size(); ++a) {
            int c = int(a % uint32_t(columns));
            const PositionChoices& p = choices[a];
            uint8_t above = a < uint32_t(columns) ? 0 : flag_line[size_t(c)];
            uint8_t f = flags[a];
            int h = f >> 4, l = f & 0x0F;
            if (c < RING_LINE) {
                count_copy(h, false, p.left_fresh);
                count_copy(l, true, p.right_fresh);
            }
            if (h == 0)
                literal(p.left_pixels);
            if (l == 0)
                literal(p.right_pixels);
            flag_a_byte = uint8_t(flag_a_byte << 1);
            if (f != above) {
                flag_a_byte |= 1;
                file.flag_b.push_back(uint8_t(f ^ above));
            }
            flag_line[size_t(c)] = f;
            if (a % 8 == 7) {
                file.flag_a.push_back(flag_a_byte);
                flag_a_byte = 0;
            }
        }
    }
};

} // namespace

void fit_mag_offsets(MagFile& file)
{
    file.flag_a_offset = 32 + 48;
    file.flag_b_offset = file.flag_a_offset + uint32_t(file.flag_a.size());
    file.flag_b_size = uint32_t(file.flag_b.size());
    file.pixel_offset = file.flag_b_offset + uint32_t(file.flag_a.size() & 1) + file.flag_b_size +
                        uint32_t(file.flag_b.size() & 1);
    file.pixel_size = uint32_t(file.pixels.size());
}

Bytes write_mag_file(const MagFile& file)
{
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
    if (options.history)
        e.ring = options.history->ring;

    uint32_t picture_positions = uint32_t(picture.height) * uint32_t(e.columns);
    uint32_t flag_a_bytes = (picture_positions + 7) / 8 + uint32_t(options.extra_flag_a_bytes);
    r.positions = 8 * flag_a_bytes;
    e.choices.resize(r.positions);
    e.flags.resize(r.positions);
    for (uint32_t a = 0; a < r.positions; ++a)
        e.find_choices(a);
    for (int c = 0; c < e.columns; ++c)
        e.choose_column(c);
    e.write_streams();

    if (options.history)
        options.history->ring = e.ring;
    fit_mag_offsets(file);
    return file;
}

Bytes encode_mag(const Picture& picture, const MagEncodeOptions& options, MagEncodeReport* report)
{
    return write_mag_file(encode_mag_file(picture, options, report));
}
