// Scroll parameters, pauses, planar packing and the palette, observed
// through the machine's trace and memory.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "display/display.h"
#include "driver/driver.h"
#include "tests/support/support.h"

namespace {

// The trace lines that follow the n-th "out a2 70" (1-based).
std::vector<std::string> scroll_parameters(const std::string& trace, int n)
{
    std::istringstream in(trace);
    std::vector<std::string> params;
    int seen = 0;
    for (std::string line; std::getline(in, line);) {
        // A new command line raises the count before anything is collected, so with n = 1 the
        // second "out a2 70" makes it 2 and ends the loop. A trace with fewer than n commands
        // gives an empty list.
        if (line == "out a2 70") {
            if (++seen > n)
                break;
            params.clear();
        } else if (seen == n && line.rfind("out a0 ", 0) == 0) {
            // "out a0 " is seven characters long, so only the two hex digits of the parameter are
            // kept.
            params.push_back(line.substr(7));
        }
    }
    return params;
}

// Each area is sent as four bytes: start address, low byte first, then the line count times 16,
// low byte first, with the IM bit ORed into the last byte. Every step moves the first area's start
// on by 28h and hands one line to the second area. Step 1: start C028h gives 28 c0; 399 lines are
// 18F0h, with 40h in the high byte f0 58; the second area starts at C000h with one line, 10 40.
TEST(Scroll, ParameterBytesAtTheStepsThatMatter)
{
    struct Case {
        const char* name;
        uint8_t im;
        int step;
        // The 16th step is the first where the second area's count reaches the high byte: 16 * 16
        // = 100h, sent as 00 41. At step 399 the start is C000h + 399 * 28h = FE58h; one step more
        // returns it to C000h with all 400 lines in the first area.
        std::vector<std::string> bytes;
    } cases[] = {
        {"first step", 0x40, 1, {"28", "c0", "f0", "58", "00", "c0", "10", "40"}},
        {"16th step", 0x40, 16, {"80", "c2", "00", "58", "00", "c0", "00", "41"}},
        {"399th step", 0x40, 399, {"58", "fe", "10", "40", "00", "c0", "f0", "58"}},
        {"400th step wraps", 0x40, 400, {"00", "c0", "00", "59", "00", "c0", "00", "40"}},
        {"first step without IM", 0x00, 1, {"28", "c0", "f0", "18", "00", "c0", "10", "00"}},
        {"400th step without IM", 0x00, 400, {"00", "c0", "00", "19", "00", "c0", "00", "00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs its own state: steps are counted from the rest position and commands
        // from the start of the trace, so leftovers of the case before would shift both.
        ViewerState state;
        scroll_im_bit = c.im;
        for (int i = 0; i < c.step; ++i)
            scroll_step();
        EXPECT_EQ(scroll_parameters(state.trace(), c.step), c.bytes);
    }
}

TEST(Scroll, RestPositionAfterFullCycleAndToRest)
{
    ViewerState state;
    // A delay other than zero makes every step leave a "delay 3" line, so steps and waits can be
    // counted separately.
    line_delay_ms = 3;
    scroll_to_rest();
    EXPECT_EQ(state.trace(), "") << "at rest: no step, no delay";

    // A full cycle is 400 steps. After 150 of them scroll_to_rest has to go forward through the
    // other 250, not jump back.
    for (int i = 0; i < 150; ++i)
        scroll_step();
    // The 150 steps above also left commands and delays in the trace; only what comes after this
    // position belongs to scroll_to_rest.
    size_t before = state.trace().size();
    scroll_to_rest();
    std::string after = state.trace().substr(before);
    size_t steps = 0, delays = 0;
    std::istringstream in(after);
    for (std::string line; std::getline(in, line);) {
        // The comparison adds 1 for a matching line and 0 for another one.
        steps += line == "out a2 70";
        delays += line == "delay 3";
    }
    EXPECT_EQ(steps, 250u);
    EXPECT_EQ(delays, 250u);
    EXPECT_EQ(scroll_state.area1_start, 0xC000);
    EXPECT_EQ(scroll_state.area1_lines, 400);
    EXPECT_EQ(scroll_state.area2_lines, 0);
}

// One command and eight parameters make nine writes. With a line delay of zero nothing may follow
// them, not even a "delay 0" line.
TEST(Scroll, StepWithoutLineDelayEndsAtTheNinthWrite)
{
    ViewerState state;
    scroll_step();
    std::string trace = state.trace();
    // The search starts before the closing newline, so it finds the end of the line before the
    // last one. The last parameter is 00 because one line in the second area is 0010h and the IM
    // bit is clear here.
    EXPECT_EQ(trace.substr(trace.rfind('\n', trace.size() - 2) + 1), "out a0 00\n");
    EXPECT_EQ(trace.find("delay"), std::string::npos);
}

// What the screen shows after n steps: row 0 and row 399 come from these
// plane lines.
TEST(Scroll, DisplayAreasShowTheLinesDrawnSoFarAtTheBottom)
{
    ViewerState state;
    machine_graphics_on = true;
    // The first byte of each 80-byte line marks the line: plane 0 has its leftmost pixel set on
    // odd lines, and plane 3 holds the line number times 7, modulo 256. As 7 is odd, two lines
    // share a mark only when they are a multiple of 256 apart.
    for (int line = 0; line < 400; ++line)
        machine_planes[0][line * 80] = uint8_t(line & 1 ? 0x80 : 0x00), machine_planes[3][line * 80] = uint8_t(line * 7);
    for (int i = 0; i < 150; ++i)
        scroll_step();
    std::vector<uint8_t> screen = screen_pixels();
    auto row_shows = [&](int row, int line) {
        for (int x = 0; x < 8; ++x) {
            uint8_t plane3 = uint8_t(line * 7);
            uint8_t expected = uint8_t((x == 0 && (line & 1)) | (((plane3 >> (7 - x)) & 1) << 3));
            if (screen[size_t(row) * 640 + size_t(x)] != expected)
                return false;
        }
        return true;
    };
    // After 150 steps row r shows line (r + 150) modulo 400. The four rows are the two ends of
    // each area, so a split that is one line off fails.
    EXPECT_TRUE(row_shows(0, 150));
    EXPECT_TRUE(row_shows(249, 399));
    EXPECT_TRUE(row_shows(250, 0));
    EXPECT_TRUE(row_shows(399, 149));
}

TEST(Pause, KeyWaitOrDelay)
{
    struct Case {
        const char* name;
        uint8_t flags;
        uint16_t delay;
        std::string trace;
    } cases[] = {
        {"key wait wins over the delay", OPT_KEYWAIT, 100, "key\n"},
        {"no key wait, no delay", 0, 0, ""},
        {"delay of /D5", 0, 100, "delay 100\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerState state;
        option_flags = c.flags;
        picture_delay_ms = c.delay;
        // The pause takes its choice from the two globals set above, and the trace tells which
        // wait took place. A delay of zero must leave no line at all.
        picture_pause();
        EXPECT_EQ(state.trace(), c.trace);
    }
}

// A data byte holds two pixels, the left one in the high four bits, and bit k of a colour goes to
// plane k. In 12h the first pixel, colour 1, sets bit 7 of plane 0 (80h), and the second, colour
// 2, sets bit 6 of plane 1 (40h).
TEST(Planar, PackingIntoThePlanes)
{
    struct Case {
        const char* name;
        uint8_t data[4];
        uint8_t planes[4]; // A800h, B000h, B800h, E000h
    } cases[] = {
        {"all colour 0", {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
        {"all colour 15", {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"colours 1 and 2 first", {0x12, 0x00, 0x00, 0x00}, {0x80, 0x40, 0x00, 0x00}},
        {"pixels 1 and 2 colour 15", {0x0F, 0xF0, 0x00, 0x00}, {0x60, 0x60, 0x60, 0x60}},
        {"colour 8 first", {0x80, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x80}},
        {"last pixel colour 5", {0x00, 0x00, 0x00, 0x05}, {0x01, 0x00, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerState state;
        reset_plane_cursors();
        // Four data bytes are eight pixels, exactly one byte for each plane; the store must come
        // after the fourth.
        for (uint8_t d : c.data)
            accumulate_pixel_pair(d);
        store_plane_bytes();
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(machine_planes[k][0], c.planes[k]) << "plane " << k;
    }
}

// The hot loops' word of four accumulators and byte-indexed table do what
// the eight look-ups do, from any accumulator bytes.
TEST(Planar, OneLookupPerDataByteAsEight)
{
    // The word keeps the four accumulators side by side, so a bit leaving the top of one byte must
    // not turn up in the next plane's byte. Starts with high bits set would show that.
    const uint8_t starts[][4] = {
        {0x00, 0x00, 0x00, 0x00},
        {0xFF, 0xFF, 0xFF, 0xFF},
        {0xC0, 0x3F, 0x81, 0x7E},
        {0x0F, 0xF0, 0x55, 0xAA},
    };
    for (const auto& start : starts)
        for (unsigned d = 0; d < 256; ++d) {
            SCOPED_TRACE("data byte " + std::to_string(d));
            uint32_t word = 0;
            for (int k = 0; k < 4; ++k) {
                PlaneAccumulator[k] = start[k];
                // Plane k lies in bits 8k to 8k + 7: the third start, C0 3F 81 7E, becomes
                // 7E813FC0h.
                word |= uint32_t(start[k]) << (8 * k);
            }
            // The form with one argument changes the global accumulators, the one with two returns
            // a new word; both must begin from the same bytes for the comparison to mean anything.
            accumulate_pixel_pair(uint8_t(d));
            word = accumulate_pixel_pair(word, uint8_t(d));
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(uint8_t(word >> (8 * k)), PlaneAccumulator[k]) << "plane " << k;
        }
}

TEST(Planar, StoresThroughSpansAsThroughTheCursors)
{
    ViewerState state;
    // Offset 0 serves as the XOR source. Offset 161 gets a different byte in each plane, which the
    // plain store must replace, not combine with.
    for (int k = 0; k < 4; ++k) {
        machine_planes[k][0] = 0x0F;
        machine_planes[k][161] = uint8_t(0x11 * k);
    }
    uint8_t* planes_at[4];
    const uint8_t* sources_at[4];
    for (int k = 0; k < 4; ++k) {
        planes_at[k] = far_span({plane_segment[k], 160}, 2);
        sources_at[k] = far_span({plane_segment[k], 0}, 2);
        ASSERT_NE(planes_at[k], nullptr);
    }
    store_plane_bytes_xor(planes_at, sources_at, 0, 0xFF00FF00u); // planes 1 and 3 all set
    // Column 1 of the spans is offset 161. The lowest byte belongs to plane 0, so the planes
    // receive 78h, 56h, 34h and 12h in turn.
    store_plane_bytes(planes_at, 1, 0x12345678u);
    const uint8_t want[4][2] = {{0x0F, 0x78}, {0xF0, 0x56}, {0x0F, 0x34}, {0xF0, 0x12}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(machine_planes[k][160], want[k][0]) << "plane " << k;
        EXPECT_EQ(machine_planes[k][161], want[k][1]) << "plane " << k;
        EXPECT_EQ(PlaneCursors[k].offset, 0) << "the cursors stay where they are";
    }
}

// A run of units through the run form against the column-by-column
// steps: the same plane bytes, nothing past the run, the same bytes taken;
// and bits_set and spread_bytes of the same bit bytes agree with them.
void check_unit_run(const uint8_t* bits, unsigned units, const uint8_t* data, bool xored,
                    const std::vector<uint8_t>& sources)
{
    constexpr unsigned SPAN = 96; // the run's columns, then bytes that must stay
    ASSERT_LE(2 * units, SPAN);
    std::vector<uint8_t> got(4 * PLANE_STRIDE, 0xA5);
    // XOR with zeros is a plain store, so the reference loop below can use the XOR store for both
    // kinds of run.
    uint8_t none[SPAN] = {}, want[4][SPAN];
    std::memset(want, 0xA5, sizeof want);
    uint8_t* want_at[4] = {want[0], want[1], want[2], want[3]};
    const uint8_t* sources_at[4] = {none, none, none, none};
    if (xored)
        for (int k = 0; k < 4; ++k)
            sources_at[k] = &sources[size_t(k * PLANE_STRIDE)];

    const unsigned taken =
        store_spread_pixel_columns(bits, units, data, got.data(), xored ? sources.data() : nullptr);
    const uint8_t* next = data;
    // The extra byte at the end keeps its A5h only if spread_bytes stops after eight bytes for
    // each unit.
    std::vector<uint8_t> spread_want(8 * units + 1, 0xA5), spread_got(8 * units + 1, 0xA5);
    for (unsigned u = 0; u < units; ++u) {
        // A unit is one bit byte: eight pixel pairs, hence sixteen pixels or two columns. Half 0
        // takes bits 7 to 4 for the left column, half 1 bits 3 to 0 for the right one.
        for (unsigned half = 0; half < 2; ++half) {
            uint32_t planes = 0;
            for (unsigned pair = 0; pair < 4; ++pair) {
                const bool set = (bits[u] << (4 * half + pair)) & 0x80;
                // This reads the data byte without taking it; the next statement takes it.
                // Swapping the two would put the following byte into the expected spread bytes.
                spread_want[8 * u + 4 * half + pair] = set ? *next : 0;
                planes = accumulate_pixel_pair(planes, set ? *next++ : 0);
            }
            store_plane_bytes_xor(want_at, sources_at, 2 * u + half, planes);
        }
    }
    EXPECT_EQ(taken, unsigned(next - data));
    EXPECT_EQ(taken, bits_set(bits, units));
    // The comparison covers all 96 columns, so the A5h bytes behind the run are checked together
    // with the run itself.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(std::memcmp(&got[size_t(k * PLANE_STRIDE)], want[k], SPAN), 0) << "pixel pairs, plane " << k;
    EXPECT_EQ(spread_bytes(bits, units, data, spread_got.data()), taken);
    EXPECT_EQ(spread_got, spread_want) << "spread bytes";
}

// The run forms store what the column-by-column steps store, in the
// portable form and in the vector form where the processor has it, for
// run lengths around the vector width, and nothing past the run: into
// spans a plane apart, XORed with sources a plane apart or with nothing.
// The pixel pairs of units: a data byte for each set bit of the unit's bit
// byte (bit 7 first), 0 for each clear one; bit bytes of none, some and
// all bits, and counts that leave a rest after the four units at a time;
// then every bit byte, in each place of four units.
TEST(Planar, RunsOfColumnsAsColumnByColumn)
{
    // planar_avx2 is a global that other tests use too, so the value found here is put back at the
    // end.
    const bool has_avx2 = planar_avx2;
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto random_byte = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the byte comes from bits
        // 16 to 23.
        return uint8_t(seed >> 16);
    };
    std::vector<uint8_t> sources(4 * PLANE_STRIDE);
    for (uint8_t& b : sources)
        b = random_byte();
    uint8_t data[8 * 40 + 8];
    for (uint8_t& b : data)
        b = random_byte();
    for (bool avx2 : {false, true}) {
        if (avx2 && !has_avx2)
            continue;
        planar_avx2 = avx2;
        const std::string form = avx2 ? "AVX2, " : "portable, ";
        for (unsigned units : {0u, 1u, 3u, 4u, 5u, 8u, 19u, 20u, 39u, 40u})
            for (bool xored : {true, false}) {
                SCOPED_TRACE(form + std::to_string(units) + " units" + (xored ? ", XORed" : ", no sources"));
                uint8_t bits[40];
                for (unsigned u = 0; u < 40; ++u) {
                    const uint8_t b = random_byte();
                    // Empty and full bit bytes come round every five units while the vector form
                    // works on four, so each of them passes through all places of a group: units
                    // 0, 5, 10 and 15 are places 0, 1, 2 and 3.
                    bits[u] = u % 5 == 0 ? 0x00 : u % 5 == 1 ? 0xFF : b;
                }
                check_unit_run(bits, units, data, xored, sources);
            }
        for (unsigned b = 0; b < 256; ++b) {
            SCOPED_TRACE(form + "bit byte " + std::to_string(b));
            // Over all b, each of these expressions takes every byte value once; b * 7 does
            // because 7 is odd. The first run puts them in the four places and leaves one unit
            // over, the second shifts them by one place. One of the two is XORed, the other not.
            const uint8_t bits[5] = {uint8_t(b), uint8_t(~b), uint8_t(b * 7), uint8_t(b), uint8_t(b ^ 0x5A)};
            check_unit_run(bits, 5, data, b % 2 == 0, sources);
            check_unit_run(bits + 1, 4, data, b % 2 != 0, sources);
        }
    }
    planar_avx2 = has_avx2;
}

TEST(Planar, XorStoreAndCursorMovement)
{
    ViewerState state;
    reset_plane_cursors();
    for (int k = 0; k < 4; ++k)
        machine_planes[k][0] = 0x0F;
    for (int i = 0; i < 4; ++i)
        accumulate_pixel_pair(0xFF);
    // Only the targets move to offset 160; the sources stay at 0, where the 0Fh bytes are. FFh XOR
    // 0Fh gives the F0h expected below.
    for (int k = 0; k < 4; ++k)
        PlaneCursors[k].offset = 160;
    store_plane_bytes_xor();
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(machine_planes[k][160], 0xF0);
        EXPECT_EQ(XorSources[k].offset, 1);
    }

    reset_plane_cursors();
    // Eighty stores fill one screen line. Each moves the cursors on by one byte and leaves the
    // segment alone; what is stored does not matter here.
    for (int i = 0; i < 80; ++i)
        store_plane_bytes();
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(PlaneCursors[k].segment, plane_segment[k]);
        EXPECT_EQ(PlaneCursors[k].offset, 80);
    }
}

TEST(Palette, EntriesTakeTheNextThreeBytes)
{
    ViewerState state;
    const uint8_t bytes[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x0F, 0x80, 0xF0, 0xFF};
    std::copy(std::begin(bytes), std::end(bytes), PaletteBuffer);
    palette_read_pos = 0;
    // The three bytes go out as green, red and blue, each reduced to its high four bits: 10h, 20h,
    // 30h become 1, 2, 3.
    set_palette_entry(5); // takes bytes 0..2 whatever the entry number
    set_palette_entry(1);
    EXPECT_EQ(state.trace(), "out a8 05\nout aa 01\nout ac 02\nout ae 03\n"
                             "out a8 01\nout aa 04\nout ac 05\nout ae 06\n");
    EXPECT_EQ(machine_palette[5].green, 1);
    EXPECT_EQ(machine_palette[5].red, 2);
    EXPECT_EQ(machine_palette[5].blue, 3);
    set_palette_entry(2);
    EXPECT_EQ(machine_palette[2].green, 0) << "0Fh gives 0";
    EXPECT_EQ(machine_palette[2].red, 8) << "80h gives 8";
    EXPECT_EQ(machine_palette[2].blue, 15) << "F0h gives 15";
    // Three entries have taken nine bytes; the tenth, FFh, stays unread.
    EXPECT_EQ(palette_read_pos, 9);
}

TEST(Screen, SetUpAndRestore)
{
    struct Case {
        const char* name;
        uint8_t port31;
        uint8_t im;
    } cases[] = {{"bit 7 clear", 0x00, 0x40}, {"bit 7 set", 0x80, 0x00}, {"other bits only", 0x7F, 0x40}};
    // Bit 7 of port 31h alone decides the IM bit: clear gives 40h, set gives 0, and 7Fh shows that
    // the other seven bits have no say. This is the bit that scroll_step puts into its line
    // counts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerState state;
        machine_port31 = c.port31;
        setup_graphics_screen();
        char expected[128];
        std::snprintf(expected, sizeof expected, "in 31 %02x\nint18 40\nint18 42 c0\nout a6 00\nout 6a 01\n", c.port31);
        EXPECT_EQ(state.trace(), expected);
        EXPECT_EQ(scroll_im_bit, c.im);
        EXPECT_EQ(state.console, "\033[>1h\033[>5h");
        EXPECT_EQ(restore_text_screen(), 0);
        // The console text accumulates, so what set-up wrote still stands before the sequences of
        // the restore.
        EXPECT_EQ(state.console, "\033[>1h\033[>5h\033[m\033[>1l");
    }
}

} // namespace
