// The emulated machine: memory windows, the display controller, the
// palette ports, captures, conventional memory.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "display/display.h"
#include "driver/driver.h"
#include "machine/machine.h"
#include "tests/support/support.h"

namespace {

// Drives the emulated machine through the calls the viewer uses (far pointers, ports, scroll
// steps, allocations) and then looks at the state behind them: plane bytes, display areas,
// counters, the trace and captured PNG files. Most of that state is global, so tests that change
// it hold a ViewerState, and settings such as machine_nowait are made after it is built. Tables of
// cases carry the edges, and two tests at the end check host text and the message table without
// touching the machine.
TEST(Machine, FarAccessReachesOnlyThePlanes)
{
    // An address is segment * 16 + offset, and the planes start at segments A800, B000, B800 and
    // E000 with 0x8000 bytes each. So A800:8000 is 0xB0000, the first byte of plane 1, while
    // B800:8000 is 0xC0000, where no plane lies.
    struct Case {
        const char* name;
        FarPtr at;
        int plane; // -1: no plane
        uint16_t offset;
    } cases[] = {
        {"plane 0 start", {0xA800, 0x0000}, 0, 0},
        {"plane 3 end", {0xE000, 0x7FFF}, 3, 0x7FFF},
        {"plane 0 past its end is plane 1", {0xA800, 0x8000}, 1, 0},
        {"plane 2 past its end is nothing", {0xB800, 0x8000}, -1, 0},
        {"plane 3 past its end is nothing", {0xE000, 0xFFFF}, -1, 0},
        {"top of the address space", {0xFFFF, 0xFFFF}, -1, 0},
        {"low memory", {0x0000, 0x0000}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerState state;
        far_write(c.at, 0x5A);
        int written = 0;
        // All four planes are searched, not just the expected byte, so a stray second write is
        // found as well.
        for (int k = 0; k < 4; ++k)
            for (uint32_t i = 0; i < PLANE_BYTES; ++i)
                if (machine_planes[k][i]) {
                    ++written;
                    EXPECT_EQ(k, c.plane);
                    EXPECT_EQ(i, c.offset);
                }
        // Exactly one byte may change, or none when the address is outside the planes.
        EXPECT_EQ(written, c.plane < 0 ? 0 : 1);
        // A read outside the planes gives 0xFF, whatever was written there before.
        EXPECT_EQ(far_read(c.at), c.plane < 0 ? 0xFF : 0x5A);
    }
}

// A span is the run's bytes only when every one of them lies in the one
// plane that far_write would reach for its first byte.
TEST(Machine, FarSpansStayInsideOnePlane)
{
    // A span needs index + count to stay within 0x8000: from 0x7FF0, 16 bytes fit and 17 do not.
    // The first byte must lie in a plane even when count is 0, so E000:8000 gives no span but
    // A800:7FFF does. A run from plane 0 into plane 1 is refused although the addresses are
    // adjacent.
    struct Case {
        const char* name;
        FarPtr at;
        uint32_t count;
        int plane; // -1: no span
        uint32_t index;
    } cases[] = {
        {"a screen of plane 0", {0xA800, 0x0000}, 32000, 0, 0},
        {"the whole of plane 3", {0xE000, 0x0000}, 0x8000, 3, 0},
        {"up to the end of plane 1", {0xB000, 0x7FF0}, 16, 1, 0x7FF0},
        {"one past the end of plane 1", {0xB000, 0x7FF0}, 17, -1, 0},
        {"plane 0 past its end is plane 1", {0xA800, 0x8000}, 80, 1, 0},
        {"plane 0 across its end", {0xA800, 0x7FB0}, 160, -1, 0},
        {"plane 2 past its end", {0xB800, 0x8000}, 1, -1, 0},
        {"plane 3 past its end", {0xE000, 0x8000}, 1, -1, 0},
        {"low memory", {0x0000, 0x0000}, 1, -1, 0},
        {"an offset that would wrap", {0xA000, 0xFFF0}, 32, -1, 0},
        {"nothing, at the end of plane 3", {0xE000, 0x8000}, 0, -1, 0},
        {"nothing, at the end of plane 0", {0xA800, 0x7FFF}, 0, 0, 0x7FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer is only compared, never written through, so no plane is changed and no
        // ViewerState is needed.
        uint8_t* span = far_span(c.at, c.count);
        if (c.plane < 0)
            EXPECT_EQ(span, nullptr);
        else
            EXPECT_EQ(span, &machine_planes[c.plane][c.index]);
    }
}

TEST(Machine, OnlyScrollParametersMoveTheDisplayAreas)
{
    ViewerState state;
    EXPECT_EQ(machine_display_area(0).lines, 400) << "power-on: one area of 400 lines";
    EXPECT_EQ(machine_display_area(1).lines, 0);

    // Port 0xA2 takes a command and port 0xA0 its parameters, which belong to the latest command.
    port_out(0xA2, 0x47); // another command: its parameters go nowhere
    port_out(0xA0, 0x12);
    EXPECT_EQ(machine_display_area(0).start, 0u);

    // Four bytes describe an area. The first two are the start, low byte first: 28 C0 is 0xC028.
    // The line count is the next two as a word, shifted right by 4 and cut to 10 bits: F0 58 is
    // 0x58F0, then 0x58F, then 0x18F, which is 399. The second area gets 0xC000 and 0x401 cut to
    // 1, so the two add up to 400 lines.
    const uint8_t params[8] = {0x28, 0xC0, 0xF0, 0x58, 0x00, 0xC0, 0x10, 0x40};
    port_out(0xA2, 0x70);
    for (uint8_t p : params)
        port_out(0xA0, p);
    EXPECT_EQ(machine_display_area(0).start, 0xC028u);
    EXPECT_EQ(machine_display_area(0).lines, 399);
    EXPECT_EQ(machine_display_area(1).start, 0xC000u);
    EXPECT_EQ(machine_display_area(1).lines, 1);
    // Eight bytes are in already. If the position wrapped at the end of the 16-byte parameter RAM,
    // these 20 would reach the first area again and change its 399 lines.
    for (int i = 0; i < 20; ++i) // a runaway parameter stream stays in the controller
        port_out(0xA0, 0xFF);
    EXPECT_EQ(machine_display_area(0).lines, 399);
}

// A command with its parameters in one call leaves the machine as the
// port writes one by one do: clock, pace, port-write count, parameter RAM,
// trace, the display opened by the first SCROLL.
TEST(Machine, DisplayControllerCommandAsItsPortWrites)
{
    struct Case {
        const char* name;
        bool traced, scrolled;
        uint32_t port_writes;  // before the command
        uint64_t pace_in;      // cycles to the next pace, 0: not paced
        uint8_t command;
        std::vector<uint8_t> parameters;
    };
    const std::vector<uint8_t> areas = {0x28, 0xC0, 0xF0, 0x58, 0x00, 0xC0, 0x10, 0x40};
    // With eight parameters a command makes nine port writes, so a count of 247 ends on 256, 255
    // reaches it at the first write and 246 stops at 255. Pacing uses the same nine writes at 20
    // cycles each: 180 is met by the last one, 181 is not. The low four bits of the command are
    // the first parameter byte to fill, so 0x74 begins at the second area and 0x7C has room for
    // only four of its eight bytes.
    const Case cases[] = {
        {"a scroll step", false, true, 1000, 0, 0x70, areas},
        {"traced", true, true, 1000, 0, 0x70, areas},
        {"the first SCROLL opens the display", false, false, 1000, 0, 0x70, areas},
        {"a presenter's turn at the last write", false, true, 247, 0, 0x70, areas},
        {"a presenter's turn at the first write", false, true, 255, 0, 0x70, areas},
        {"no turn: the count ends just before one", false, true, 246, 0, 0x70, areas},
        {"a pace due at the last write", false, true, 1000, 9 * 20, 0x70, areas},
        {"a pace due just after", false, true, 1000, 9 * 20 + 1, 0x70, areas},
        {"from area 2 on", false, true, 1000, 0, 0x74, {0x00, 0xC4, 0x20, 0x00}},
        {"past the parameter RAM's end", false, true, 1000, 0, 0x7C, areas},
        {"another command: parameters go nowhere", false, true, 1000, 0, 0x47, areas},
        {"no parameters", false, true, 1000, 0, 0x70, {}},
    };
    struct After {
        uint64_t cycles, pace_in;
        uint32_t port_writes;
        uint32_t starts[2];
        uint16_t lines[2];
        bool scrolled;
        std::string trace;
        // The comparison covers every member, so a field added here is checked without further
        // work.
        bool operator==(const After&) const = default;
    };
    // Runs one case from a new ViewerState, either through gdc_out or through single port writes,
    // and returns what can be observed afterwards. Both ways must share all the setup, or a
    // difference would say nothing about gdc_out.
    auto run = [](const Case& c, bool at_once) {
        ViewerState state;
        if (!c.traced)
            machine_trace_file = nullptr;
        machine_scrolled = c.scrolled;
        machine_port_writes = c.port_writes;
        const uint64_t start = machine_cycles;
        if (c.pace_in) {
            machine_set_speed(1000); // pacing that never has to wait here
            // Set after machine_set_speed so that the case's own pace time is the one in force
            // when the command starts.
            machine_pace_at = start + c.pace_in;
        }
        if (at_once) {
            gdc_out(c.command, c.parameters.data(), unsigned(c.parameters.size()));
        } else {
            port_out(0xA2, c.command);
            for (uint8_t p : c.parameters)
                port_out(0xA0, p);
        }
        port_out(0xA0, 0x33); // the next parameter goes where the command left off
        // Clock and pace are taken relative to start, so the two runs compare even if their clocks
        // began at different values. UINT64_MAX, no pace due, is reported as 0.
        After after = {machine_cycles - start, machine_pace_at == UINT64_MAX ? 0 : machine_pace_at - start,
                       machine_port_writes, {machine_display_area(0).start, machine_display_area(1).start},
                       {machine_display_area(0).lines, machine_display_area(1).lines}, machine_scrolled,
                       state.trace()};
        // Comes after the results are collected, so that resetting the speed cannot alter the pace
        // time they report.
        machine_set_speed(0);
        return after;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(run(c, true) == run(c, false));
    }
}

TEST(Machine, CaptureShowsTheDisplayedScreenAndPalette)
{
    ViewerState state;
    TempDir dir;
    machine_set_capture_dir(dir.path.c_str());
    machine_graphics_on = true;
    // Plane line k: colour (k mod 16) in the first 8 pixels, colour 15 at pixel 639.
    for (int line = 0; line < 400; ++line) {
        for (int k = 0; k < 4; ++k) {
            machine_planes[k][line * 80] = ((line % 16) >> k & 1) ? 0xFF : 0x00;
            // Byte 79 is the last of a line and its lowest bit the rightmost pixel, 639; set in
            // all four planes it makes colour 15.
            machine_planes[k][line * 80 + 79] = 0x01;
        }
    }
    // The buffer holds green, red, blue, each level in the high four bits. Colour 3 is stored as
    // 30 C0 70 and must come back as red 12 * 17 = 204, green 51, blue 119.
    for (int c = 0; c < 16; ++c)
        PaletteBuffer[3 * c] = uint8_t(c << 4), PaletteBuffer[3 * c + 1] = uint8_t((15 - c) << 4),
                      PaletteBuffer[3 * c + 2] = 0x70;
    // set_palette_entry takes its levels from the buffer at this position, so it goes back to the
    // start and the entries are then set in ascending order.
    palette_read_pos = 0;
    for (int c = 0; c < 16; ++c)
        set_palette_entry(uint16_t(c));
    for (int i = 0; i < 10; ++i)
        scroll_step();
    machine_capture();
    EXPECT_NE(state.trace().find("capture 0001\n"), std::string::npos);

    Capture png = read_capture(dir.path / "0001.png");
    ASSERT_EQ(png.width, 640);
    ASSERT_EQ(png.height, 400);
    EXPECT_EQ(png.colour_type, 3);
    // Sixteen colours fit either depth, so the test leaves the choice to the writer.
    EXPECT_TRUE(png.bit_depth == 4 || png.bit_depth == 8);
    ASSERT_EQ(png.palette.size(), 16u);
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(png.palette[size_t(c)][0], (15 - c) * 17) << "red of " << c;
        EXPECT_EQ(png.palette[size_t(c)][1], c * 17) << "green of " << c;
        EXPECT_EQ(png.palette[size_t(c)][2], 7 * 17) << "blue of " << c;
    }
    std::vector<uint8_t> expected(640 * 400, 0);
    for (int row = 0; row < 400; ++row) {
        int line = (row + 10) % 400; // ten steps: area 1 from line 10, area 2 lines 0..9 at the bottom
        for (int x = 0; x < 8; ++x)
            expected[size_t(row) * 640 + size_t(x)] = uint8_t(line % 16);
        expected[size_t(row) * 640 + 639] = 15;
    }
    EXPECT_EQ(png.pixels, expected);
}

TEST(Machine, CaptureBeforeGraphicsAreOnIsBlank)
{
    ViewerState state;
    TempDir dir;
    machine_set_capture_dir(dir.path.c_str());
    // With graphics on, this byte would show as colour 1 in the first eight pixels.
    machine_planes[0][0] = 0xFF;
    machine_capture();
    Capture png = read_capture(dir.path / "0001.png");
    // Has to stop the test on a wrong size, since pixels[0] is read next.
    ASSERT_EQ(png.pixels.size(), 640u * 400u);
    EXPECT_EQ(png.pixels[0], 0);
}

// A delay never ends before its milliseconds, wherever in a millisecond of
// the host's clock it begins; the starts are spread by delays of 1 ms.
TEST(Machine, DelayWaitsAtLeastItsMilliseconds)
{
    ViewerState state;
    // The delays must really take time here, so the flag is cleared after the ViewerState is
    // built.
    machine_nowait = false;
    for (uint16_t ms : {uint16_t(1), uint16_t(2), uint16_t(3), uint16_t(15)}) {
        SCOPED_TRACE(ms);
        for (int start = 0; start < 20; ++start) {
            auto begun = std::chrono::steady_clock::now();
            machine_delay(ms);
            std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - begun;
            // Only the lower bound is checked, because the host may always wake the program late.
            ASSERT_GE(waited.count(), ms) << "start " << start;
        }
    }
}

// What a host line shows of a name: nothing in it acts on the terminal
// (an escape sequence, a line feed that forges a line, a C1 CSI), and
// nothing else changes. A name is quoted as ls quotes it on a terminal;
// the rest of a line has its control bytes escaped.
TEST(Machine, HostLinesShowControlCharactersEscaped)
{
    // escaped is the text for the rest of a line, shown the text for a name. A name without
    // control or malformed bytes stays unquoted, even with a space; otherwise plain parts go in
    // '...' and escaped bytes in $'...', with an empty '' in front when the name begins with such
    // bytes. U+009B is the bytes C2 9B and becomes \302\233, while U+00A0, just past the C1 range,
    // stays. The literal is split before "2J" because a hex escape would take the 2 as another
    // digit.
    const struct {
        const char* name;
        std::string text, escaped, shown;
    } rows[] = {
        {"plain text and DOS paths stay", "pics\\a.mag z:/x", "pics\\a.mag z:/x", "pics\\a.mag z:/x"},
        {"UTF-8 stays", "写真/ｱﾙﾊﾞﾑ \xF0\x9F\x8C\x85", "写真/ｱﾙﾊﾞﾑ \xF0\x9F\x8C\x85", "写真/ｱﾙﾊﾞﾑ \xF0\x9F\x8C\x85"},
        {"an escape sequence", "a\033[2Jb", "a\\033[2Jb", "'a'$'\\033''[2Jb'"},
        {"C escapes where they exist", "\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r",
         "''$'\\a\\b\\t\\n\\v\\f\\r'"},
        {"other controls and DEL", "\x01\x1f\x7f", "\\001\\037\\177", "''$'\\001\\037\\177'"},
        {"C1 controls, not the character after them", "x\xC2\x9B" "2J\xC2\x85\xC2\xA0",
         "x\\302\\2332J\\302\\205\xC2\xA0", "'x'$'\\302\\233''2J'$'\\302\\205''\xC2\xA0'"},
        {"bytes that are no UTF-8", "\x9B\xFF\xC3(", "\\233\\377\\303(", "''$'\\233\\377\\303''('"},
        {"overlong forms and surrogates", "\xC0\x80\xE0\x80\x80\xED\xA0\x80",
         "\\300\\200\\340\\200\\200\\355\\240\\200", "''$'\\300\\200\\340\\200\\200\\355\\240\\200'"},
        {"past U+10FFFF, and cut at the end", "\xF4\x90\x80\x80\xE3\x81", "\\364\\220\\200\\200\\343\\201",
         "''$'\\364\\220\\200\\200\\343\\201'"},
        {"a quote in a quoted name", "it's\n", "it's\\n", "'it'\\''s'$'\\n'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(host_escaped(row.text), row.escaped);
        EXPECT_EQ(shown_name(row.text), row.shown);
    }
}

TEST(DosMemory, ArenaOfConventionalMemory)
{
    ViewerState state;
    EXPECT_EQ(far_alloc(0), nullptr);
    EXPECT_EQ(far_alloc(DOS_ARENA_BYTES + 1), nullptr);
    // The largest 32-bit size would wrap to a small one if rounded up or added to, and must still
    // be refused.
    EXPECT_EQ(far_alloc(0xFFFFFFFFu), nullptr);
    void* a = far_alloc(17000);
    void* b = far_alloc(300000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(far_alloc(300000), nullptr) << "does not fit beside the others";
    far_free(b);
    // No free block held 300000 bytes a moment ago, so 400000 can fit only if the block of b joins
    // the free space beside it.
    void* c = far_alloc(400000);
    ASSERT_NE(c, nullptr) << "freed memory is used again";
    // Touches the last byte, so the block must be usable over its full length.
    static_cast<uint8_t*>(c)[399999] = 1;
    // a is released while c is still held, so the arena must become whole again from separate
    // frees.
    far_free(a);
    far_free(c);
    EXPECT_TRUE(arena_is_free()) << "everything free again";
}

TEST(Messages, ShiftJisTextsMatchTheirJapanese)
{
    // The order is that of MessageTable, since entry i is compared with entry i; a message moved
    // in one has to move in the other.
    const char* unicode[6] = {
        "\n>ファイルオープンに失敗しました", "\n>フォーマットが異常です", ">メモリ確保に失敗しました",
        ">未対応フォーマットです", "Hinoki  Version 1.18",
        "usage: hinoki [/[Dn][I][K][Ln][P][R]] (filename[.mag|.mki])",
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(unicode[i]);
        // The std::string makes this a comparison of bytes rather than of pointers.
        EXPECT_EQ(std::string(MessageTable[i]), sjis(unicode[i]));
    }
}

} // namespace
