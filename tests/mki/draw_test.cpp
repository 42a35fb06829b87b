// The MKI drawing: pictures in, planes out; the flag grid, the XOR distance
// and the line copy on hand-made files; palette and scroll timing; files
// that end early or hold nothing but set bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "driver/driver.h"
#include "machine/machine.h"
#include "mki/mki.h"
#include "tests/mki/mki_fixtures.h"

namespace {

MkiFileParts bare_parts(bool four_lines, int lines = 400)
{
    MkiEncodeOptions options;
    options.four_lines = four_lines;
    return encode_mki_parts(blank_picture(lines), options);
}

int pixel(const std::vector<uint8_t>& screen, int y, int x) { return screen[size_t(y) * 640 + size_t(x)]; }

TEST(MkiDrawing, DecodesEncodedPicturesPixelForPixel)
{
    struct Row {
        const char* name;
        int lines;
        bool four_lines;
        unsigned seed;
    };
    const Row rows[] = {
        {"MAKI01A, 400 lines", 400, false, 1},
        {"MAKI01B, 400 lines", 400, true, 2},
        {"MAKI01A, 200 lines", 200, false, 3},
        {"MAKI01B, 200 lines", 200, true, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ViewerState state;
        machine_graphics_on = true;
        Picture picture = make_test_picture(640, row.lines, row.seed);
        MkiEncodeOptions options;
        options.four_lines = row.four_lines;
        Bytes file = encode_mki(picture, options);
        const long size = long(file.size());
        file.insert(file.end(), 16, 0x5A); // whatever follows the picture stays unread
        show_picture(file);

        std::vector<uint8_t> want = screen_of(picture);
        EXPECT_TRUE(same_pixels(plane_pixels(), want));
        EXPECT_TRUE(same_pixels(screen_pixels(), want)); // the scroll ends at rest
        EXPECT_EQ(stream_position(), size);
        EXPECT_EQ(state.console, std::string(": ") + (row.four_lines ? "MAKI01B " : "MAKI01A ") + "\n");
        for (const FarPtr& cursor : PlaneCursors)
            EXPECT_EQ(cursor.offset, 32000);
        EXPECT_EQ(flag_b_cursor, row.lines == 400 ? 16000 : 8000);
    }
}

TEST(MkiDrawing, ColourZeroEverywhereReadsNothingAfterFlagA)
{
    ViewerState state;
    std::memset(machine_planes, 0xFF, sizeof machine_planes); // the previous picture
    Bytes file = encode_mki(blank_picture(400));
    ASSERT_EQ(file.size(), 1096u);
    file.push_back(0x77);
    show_picture(file);
    EXPECT_EQ(stream_position(), 1096);
    EXPECT_TRUE(same_pixels(plane_pixels(), std::vector<uint8_t>(640 * 400, 0)));
}

// A 200-line picture still has flag A for all 100 bands, and set bits below
// line 200 still take their flag B bytes before the pixel data starts.
TEST(MkiDrawing, TwoHundredLinePicturesSpreadAllBands)
{
    ViewerState state;
    Picture picture = make_test_picture(640, 200, 9);
    MkiFileParts parts = encode_mki_parts(picture);
    parts.flag_a[999] = 0x01;
    parts.flag_b.push_back(0xFF);
    parts.flag_b.push_back(0xFF);
    show_picture(write_mki(parts));
    EXPECT_TRUE(same_pixels(plane_pixels(), screen_of(picture)));
}

// "MAKI01B " draws four plain lines, so the grid of band 0 shows directly:
// with the file ending after flag B every pixel byte reads 0xFF, a set bit
// becomes two pixels of colour 15 and a clear one two of colour 0.
TEST(MkiDrawing, SpreadsFlagBIntoTheGrid)
{
    struct Cell {
        int line, column;
        uint8_t grid;
    };
    struct Row {
        const char* name;
        std::vector<std::pair<int, uint8_t>> flag_a; // byte index, value
        Bytes flag_b;
        std::vector<Cell> want; // every other grid byte of lines 0..7 is 0
    };
    const Row rows[] = {
        {"both bits of a pair", {{0, 0xC0}}, {0x12, 0x34, 0x56, 0x78}, {{0, 0, 0x15}, {1, 0, 0x26}, {2, 0, 0x37}, {3, 0, 0x48}}},
        {"first bit only", {{0, 0x80}}, {0x12, 0x34}, {{0, 0, 0x10}, {1, 0, 0x20}, {2, 0, 0x30}, {3, 0, 0x40}}},
        {"second bit only", {{0, 0x40}}, {0x56, 0x78}, {{0, 0, 0x05}, {1, 0, 0x06}, {2, 0, 0x07}, {3, 0, 0x08}}},
        {"a clear byte takes no flag B bytes", {{0, 0x00}, {1, 0x80}}, {0x12, 0x34},
         {{0, 4, 0x10}, {1, 4, 0x20}, {2, 4, 0x30}, {3, 4, 0x40}}},
        {"last pair of byte 3 of band 1", {{13, 0x01}}, {0x9A, 0xBC},
         {{4, 15, 0x09}, {5, 15, 0x0A}, {6, 15, 0x0B}, {7, 15, 0x0C}}},
        {"a byte FFh takes 16 bytes, pair after pair",
         {{0, 0xFF}},
         {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x21, 0x43, 0x65, 0x87, 0x0F, 0xF0, 0x0F, 0xF0},
         {{0, 0, 0x15}, {1, 0, 0x26}, {2, 0, 0x37}, {3, 0, 0x48}, {0, 1, 0x9D}, {1, 1, 0xAE}, {2, 1, 0xBF},
          {3, 1, 0xC0}, {0, 2, 0x26}, {1, 2, 0x15}, {2, 2, 0x48}, {3, 2, 0x37}, {0, 3, 0x00}, {1, 3, 0xFF},
          {2, 3, 0xFF}, {3, 3, 0x00}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ViewerState state;
        MkiFileParts parts = bare_parts(true);
        for (auto [index, value] : row.flag_a)
            parts.flag_a[size_t(index)] = value;
        parts.flag_b = row.flag_b;
        show_picture(write_mki(parts));

        std::vector<uint8_t> screen = plane_pixels();
        uint8_t want[8][40] = {};
        for (const Cell& c : row.want)
            want[c.line][c.column] = c.grid;
        for (int line = 0; line < 8; ++line)
            for (int column = 0; column < 40; ++column) {
                uint8_t got = 0;
                for (int pair = 0; pair < 8; ++pair) {
                    int x = 16 * column + 2 * pair;
                    // lines 4..7 are XORed with lines 0..3
                    int data_left = pixel(screen, line, x) ^ (line >= 4 ? pixel(screen, line - 4, x) : 0);
                    int data_right = pixel(screen, line, x + 1) ^ (line >= 4 ? pixel(screen, line - 4, x + 1) : 0);
                    ASSERT_EQ(data_left, data_right) << "line " << line << " x " << x;
                    ASSERT_TRUE(data_left == 0 || data_left == 15) << "line " << line << " x " << x;
                    if (data_left)
                        got = uint8_t(got | (0x80 >> pair));
                }
                EXPECT_EQ(got, want[line][column]) << "line " << line << " column " << column;
            }
    }
}

// One pixel pair at the left edge of decoded lines 0 and 2: 12h on line 0
// (pixel 0 colour 1, pixel 1 colour 2), 33h on line 2; the rest is clear,
// so every later line repeats the line d decoded lines above it.
TEST(MkiDrawing, XorsWithTheLineTwoOrFourDecodedLinesAbove)
{
    struct Pair {
        int left, right;
    };
    struct Row {
        const char* name;
        bool four_lines;
        int lines;
        Pair want[8]; // decoded lines 0..7, pixels 0 and 1
    };
    const Row rows[] = {
        {"MAKI01A, 400 lines", false, 400, {{1, 2}, {0, 0}, {2, 1}, {0, 0}, {2, 1}, {0, 0}, {2, 1}, {0, 0}}},
        {"MAKI01B, 400 lines", true, 400, {{1, 2}, {0, 0}, {3, 3}, {0, 0}, {1, 2}, {0, 0}, {3, 3}, {0, 0}}},
        {"MAKI01A, 200 lines", false, 200, {{1, 2}, {0, 0}, {2, 1}, {0, 0}, {2, 1}, {0, 0}, {2, 1}, {0, 0}}},
        {"MAKI01B, 200 lines", true, 200, {{1, 2}, {0, 0}, {3, 3}, {0, 0}, {1, 2}, {0, 0}, {3, 3}, {0, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ViewerState state;
        MkiFileParts parts = bare_parts(row.four_lines, row.lines);
        parts.flag_a[0] = 0x80;
        parts.flag_b = {0x80, 0x80};
        parts.pixels = {0x12, 0x33};
        Bytes file = write_mki(parts);
        show_picture(file);
        EXPECT_EQ(stream_position(), long(file.size()));

        std::vector<uint8_t> screen = plane_pixels();
        const int repeat = 400 / row.lines;
        for (int y = 0; y < 8 * repeat; ++y) {
            const Pair& want = row.want[y / repeat];
            ASSERT_EQ(pixel(screen, y, 0), want.left) << "screen line " << y;
            ASSERT_EQ(pixel(screen, y, 1), want.right) << "screen line " << y;
            for (int x = 2; x < 640; ++x)
                ASSERT_EQ(pixel(screen, y, x), 0) << "screen line " << y << " x " << x;
        }
    }
}

TEST(MkiDrawing, SetsThePaletteAndScrollsAtTheirPlaces)
{
    struct Row {
        const char* name;
        int lines;
        bool palette_steps;
    };
    const Row rows[] = {
        {"400 lines, all at once", 400, false},
        {"200 lines, all at once", 200, false},
        {"400 lines, with /P", 400, true},
        {"200 lines, with /P", 200, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ViewerState state;
        if (row.palette_steps)
            option_flags |= OPT_PALETTE_STEPS;
        picture_delay_ms = 20;
        Picture picture = make_test_picture(640, row.lines, 5);
        show_picture(encode_mki(picture));

        DrawTrace t = read_draw_trace(state.trace());
        EXPECT_EQ(t.steps, 400);
        EXPECT_EQ(t.pauses, 1);
        EXPECT_EQ(t.steps_after_pause, 0);
        ASSERT_EQ(t.entries.size(), 16u);
        for (int e = 0; e < 16; ++e) {
            EXPECT_EQ(t.entries[size_t(e)], e);
            // before screen line 200, or 40 + 20e with /P
            EXPECT_EQ(t.steps_before[size_t(e)], row.palette_steps ? 40 + 20 * e : 200) << "entry " << e;
            EXPECT_EQ(machine_palette[e].green, picture.palette[size_t(3 * e)] >> 4);
            EXPECT_EQ(machine_palette[e].red, picture.palette[size_t(3 * e + 1)] >> 4);
            EXPECT_EQ(machine_palette[e].blue, picture.palette[size_t(3 * e + 2)] >> 4);
        }
        EXPECT_EQ(scroll_state.area2_lines, 0);
    }
}

// A trace that notes, at each scroll step (its SCROLL command), how many
// units were drawn by then: with every flag bit set, a unit's grid byte is
// used up (0) once the unit is drawn. (The pixel data may be read from the
// file ahead of its units; the planes and the clock see each unit drawn
// in its place.)
struct StepWatch {
    std::vector<int> units_drawn;
    std::string line;
    FILE* trace;
    StepWatch();
    ~StepWatch()
    {
        machine_trace_file = nullptr;
        std::fclose(trace);
    }
};

ssize_t watch_trace(void* cookie, const char* bytes, size_t size)
{
    auto* watch = static_cast<StepWatch*>(cookie);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != '\n') {
            watch->line += bytes[i];
            continue;
        }
        if (watch->line == "out a2 70" && mki_buffer) {
            const uint8_t* grid = mki_buffer->flag_b_grid;
            watch->units_drawn.push_back(int(std::count(grid, grid + mki_working_bounds[3], 0)));
        }
        watch->line.clear();
    }
    return ssize_t(size);
}

StepWatch::StepWatch() : trace(fopencookie(this, "w", {nullptr, watch_trace, nullptr, nullptr}))
{
    std::setvbuf(trace, nullptr, _IONBF, 0);
    machine_trace_file = trace;
}

// Every pixel byte in the file, so that every unit has its eight bytes;
// the step for a screen line comes before its first unit.
TEST(MkiDrawing, ScrollsBeforeTheFirstUnitOfEachScreenLine)
{
    for (int lines : {400, 200}) {
        SCOPED_TRACE(lines);
        ViewerState state;
        StepWatch watch;
        Bytes file = encode_mki(blank_picture(lines));
        file.resize(48);
        const size_t pixels_at = 48 + 48 + 1000 + 16000;
        const int units = lines == 400 ? 16000 : 8000, units_per_line_step = lines == 400 ? 40 : 20;
        file.resize(pixels_at + 8 * size_t(units), 0xFF);
        show_picture(file);

        ASSERT_EQ(watch.units_drawn.size(), 400u);
        for (int step = 0; step < 400; ++step)
            ASSERT_EQ(watch.units_drawn[size_t(step)], step * units_per_line_step) << "step " << step;
        EXPECT_EQ(stream_position(), long(file.size()));
    }
}

// A file cut anywhere after its header draws exactly like the same file
// padded with 0xFF bytes: the same planes, palette, steps and text.
TEST(MkiDrawing, FileEndingEarlyIsDrawnWithFFForMissingBytes)
{
    Picture picture = make_test_picture(640, 400, 11);
    picture.comment = "cut";
    const Bytes full = encode_mki(picture);
    const MkiFileParts parts = encode_mki_parts(picture);
    const size_t flag_b_at = 96 + 1000, pixels_at = flag_b_at + parts.flag_b.size();
    struct Row {
        const char* name;
        size_t cut;
    };
    const Row rows[] = {
        {"inside the palette", 70},
        {"inside flag A", 96 + 500},
        {"inside flag B", flag_b_at + parts.flag_b.size() / 2},
        {"right after flag B", pixels_at},
        {"inside the pixel data", pixels_at + parts.pixels.size() * 2 / 3},
        {"one byte short", full.size() - 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes cut(full.begin(), full.begin() + long(row.cut));
        Bytes padded = cut;
        padded.resize(cut.size() + 200000, 0xFF);

        std::string want_console, want_trace;
        std::vector<uint8_t> want_planes;
        {
            ViewerState state;
            show_picture(padded);
            want_console = state.console;
            want_trace = state.trace();
            want_planes = plane_pixels();
        }
        ViewerState state;
        show_picture(cut);
        EXPECT_EQ(state.console, want_console);
        EXPECT_EQ(state.console, ": MAKI01A cut\n");
        EXPECT_EQ(state.trace(), want_trace);
        EXPECT_TRUE(same_pixels(plane_pixels(), want_planes));
        EXPECT_EQ(read_draw_trace(state.trace()).steps, 400);
    }
}

// Every flag bit set: 16000 flag B bytes and eight pixel bytes per unit,
// all 0xFF; the plain lines get colour 15 and each XOR flips it.
TEST(MkiDrawing, AllFFAfterTheHeaderEndsWithEveryPartReadOnce)
{
    struct Row {
        const char* name;
        bool four_lines;
        int lines;
        bool explicit_bytes; // the 0xFF bytes are in the file, not past its end
    };
    const Row rows[] = {
        {"MAKI01A, 400 lines, past the end", false, 400, false},
        {"MAKI01B, 400 lines, in the file", true, 400, true},
        {"MAKI01A, 200 lines, in the file", false, 200, true},
        {"MAKI01B, 200 lines, past the end", true, 200, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ViewerState state;
        MkiEncodeOptions options;
        options.four_lines = row.four_lines;
        Bytes file = encode_mki(blank_picture(row.lines), options);
        file.resize(48); // signature, comment, header
        const size_t units = row.lines == 400 ? 16000 : 8000;
        const size_t expected_end = 48 + 48 + 1000 + 16000 + 8 * units;
        if (row.explicit_bytes)
            file.resize(expected_end + 100, 0xFF);
        show_picture(file);

        EXPECT_EQ(size_t(stream_position()), row.explicit_bytes ? expected_end : 48);
        const int distance = row.four_lines ? 4 : 2;
        std::vector<uint8_t> want;
        for (int y = 0; y < 400; ++y) {
            int decoded = row.lines == 400 ? y : y / 2;
            want.insert(want.end(), 640, uint8_t(decoded / distance % 2 == 0 ? 15 : 0));
        }
        EXPECT_TRUE(same_pixels(plane_pixels(), want));
        DrawTrace t = read_draw_trace(state.trace());
        EXPECT_EQ(t.steps, 400);
        EXPECT_EQ(t.entries.size(), 16u);
        EXPECT_EQ(machine_palette[15].green, 15);
        EXPECT_TRUE(arena_is_free()) << "the buffer was not given back";
    }
}

// The unit ranges come from first_plain_units alone; should a call ever ask
// for more units than a screen holds, the drawing stops at its end.
TEST(MkiDrawing, UnitsBeyondOneScreenAreNotDrawn)
{
    for (uint8_t doubled : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(doubled ? "200 lines" : "400 lines");
        ViewerState state;
        std::memset(machine_planes, 0xAA, sizeof machine_planes);
        mki_buffer = static_cast<MkiBuffer*>(far_alloc(sizeof(MkiBuffer)));
        ASSERT_NE(mki_buffer, nullptr);
        std::memset(mki_buffer, 0, sizeof(MkiBuffer));
        mki_double_lines = doubled;
        units_per_step = doubled ? 20 : 40;
        flag_b_cursor = 0;
        reset_plane_cursors();
        for (int k = 0; k < 4; ++k)
            XorSources[k] = {plane_segment[k], 0};
        open_picture({});

        draw_plain_units(16000);
        draw_xor_units(0, 16000);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(PlaneCursors[k].offset, 32000);
            for (uint32_t i = 32000; i < PLANE_BYTES; ++i)
                ASSERT_EQ(machine_planes[k][i], 0xAA) << "plane " << k << " byte " << i;
        }
        EXPECT_LE(flag_b_cursor, 16000);
        far_free(mki_buffer);
        mki_buffer = nullptr;
    }
}

} // namespace
