// The machine's clock: what the viewer's operations cost, batched or not,
// and what whole pictures cost at the default speed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "converters/mag_encoder.h"
#include "converters/mki_encoder.h"
#include "driver/driver.h"
#include "machine/machine.h"
#include "tests/support/support.h"
#include "tools/test_picture.h"

namespace fs = std::filesystem;

namespace {

// Measures cost as the distance the global machine_cycles moves. cycles_of takes the difference
// around a callable, so the clock need not start at zero and earlier preparation is not charged.
// One test compares batched memory access with the same access byte by byte, another holds single
// operations against the cost constants, and the last two run whole encoded pictures through
// picture_cycles. Each measurement has its ViewerState built beforehand, outside the measured
// part.
uint64_t cycles_of(const std::function<void()>& work)
{
    uint64_t before = machine_cycles;
    work();
    return machine_cycles - before;
}

// A decoder's fast path hands out spans where its byte-wise path calls
// far_write and far_read: both must cost the machine the same.
TEST(Clock, SpansCostWhatTheirBytesCostOneByOne)
{
    // across_end starts 16 bytes before the end of plane 3, so a run of 32 from it has no single
    // span and must charge nothing.
    const FarPtr plane1 = {0xB000, 0x0100}, outside = {0x1000, 0x0000}, across_end = {0xE000, 0x7FF0};
    const struct {
        const char* name;
        std::function<void()> batched, bytewise;
    } cases[] = {
        {"a span written", [&] { far_span(plane1, 80); },
         [&] {
             for (uint16_t i = 0; i < 80; ++i)
                 far_write({plane1.segment, uint16_t(plane1.offset + i)}, 1);
         }},
        {"a span read", [&] { far_read_span(plane1, 80); },
         [&] {
             for (uint16_t i = 0; i < 80; ++i)
                 far_read({plane1.segment, uint16_t(plane1.offset + i)});
         }},
        {"located, then charged as written", [&] {
             // far_locate charges nothing by itself, as a later row shows, so whoever writes
             // through its pointer owes the charge separately.
             far_locate(plane1, 160);
             far_charge_writes(160);
         },
         [&] {
             for (uint16_t i = 0; i < 160; ++i)
                 far_write(plane1, 0);
         }},
        {"an XOR run: read and written", [&] {
             // Both halves are charged: 16 reads by one call and 16 writes by the other, matching
             // the 16 pairs below.
             far_read_span(plane1, 16);
             far_span(plane1, 16);
         },
         [&] {
             for (int i = 0; i < 16; ++i)
                 far_write(plane1, far_read(plane1));
         }},
        {"a proof costs nothing", [&] { far_locate(plane1, 80); }, [] {}},
        {"no span outside the planes, no cost", [&] { far_span(outside, 80); }, [] {}},
        {"no span past a plane's end, no cost", [&] { far_read_span(across_end, 32); }, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerState state;
        // The language leaves the order of these two calls open; each takes its own difference, so
        // either order gives the same answer.
        EXPECT_EQ(cycles_of(c.batched), cycles_of(c.bytewise));
    }
}

TEST(Clock, EachOperationOfTheViewerMovesTheClock)
{
    TempDir dir;
    // Nothing here creates this file, so the open has to fail.
    const std::string missing = "z:" + (dir.path / "none.mag").string();
    const struct {
        const char* name;
        std::function<void()> work;
        uint64_t cycles;
    } cases[] = {
        {"a port written", [] { port_out(0xA8, 3); }, cost::PORT},
        {"a port read", [] { port_in(0x31); }, cost::PORT},
        {"the CRT BIOS", [] { bios_int18(0x40, 0); }, cost::BIOS_CALL},
        {"a line of three characters", [] { console_print("ab\n"); }, cost::DOS_CALL + 3 * cost::CONSOLE_CHAR},
        {"a stream byte, also past the end", [] {
             // The stream holds one byte: the first read returns it, the second meets the end. The
             // expected sum leaves no room for a charge by open_picture.
             open_picture({0x41});
             read_byte(PictureStream);
             read_byte(PictureStream);
         },
         2 * cost::STREAM_BYTE},
        {"an open that fails still searched", [&] { open_stream(missing.c_str(), "rb"); },
         cost::DOS_CALL + cost::OPEN_FILE},
        {"memory taken and given back", [] { far_free(far_alloc(100)); }, 2 * cost::DOS_CALL},
        {"no delay, no cost", [] { delay_ms(0); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerState state;
        EXPECT_EQ(cycles_of(c.work), c.cycles);
    }
}

// A new ViewerState for each picture keeps one run from shaping the next, which the repeated
// measurement of the noisy file depends on.
uint64_t picture_cycles(const Bytes& file)
{
    ViewerState state;
    return cycles_of([&] { show_picture(file); });
}

// What a picture costs follows what the viewer does with it: its data
// bytes, its plane bytes, its lines.
TEST(Clock, NoisyPicturesCostMoreThanFlatOnes)
{
    // Both start as the same picture, so the costs can differ only through the pixels set below.
    Picture flat = make_test_picture(640, 400, 1), noisy = flat;
    for (size_t i = 0; i < flat.pixels.size(); ++i) {
        flat.pixels[i] = uint8_t((i / 640) / 25); // bands of one colour
        noisy.pixels[i] = uint8_t((i * 2654435761u) >> 28);
    }
    for (const auto& [name, encode] : {std::pair<const char*, Bytes (*)(const Picture&)>{"MAG", [](const Picture& p) {
                                                                                              return encode_mag(p);
                                                                                          }},
                                       {"MKI", [](const Picture& p) { return encode_mki(p); }}}) {
        SCOPED_TRACE(name);
        Bytes flat_file = encode(flat), noisy_file = encode(noisy);
        // The sizes are unsigned, so this check has to come before the subtraction below, which
        // would wrap if the noisy file were the smaller.
        ASSERT_GT(noisy_file.size(), flat_file.size() + 50000);
        uint64_t flat_cycles = picture_cycles(flat_file), noisy_cycles = picture_cycles(noisy_file);
        // Every further byte of the file is read and put to use.
        EXPECT_GE(noisy_cycles - flat_cycles, (noisy_file.size() - flat_file.size()) * cost::STREAM_BYTE);
        EXPECT_EQ(picture_cycles(noisy_file), noisy_cycles) << "the same picture, the same cost";
    }
}

// The cost model's promise for a full-screen picture on the default
// machine, for the bundled ones (docs/usage.md gives their times).
TEST(Clock, FullScreenSamplesRiseInOneAndAHalfToThreeSeconds)
{
    for (const char* name : {"1SUNSET.MAG", "4MOON.MKI", "5AURORA.MKI"}) {
        SCOPED_TRACE(name);
        Bytes file = read_file(fs::path(HINOKI_SOURCE_DIR) / "samples" / name);
        ASSERT_FALSE(file.empty());
        // DEFAULT_MHZ * 1e6 is cycles a second, so the limits stand for 1.5 to 3 million cycles
        // per MHz.
        double seconds = double(picture_cycles(file)) / (DEFAULT_MHZ * 1e6);
        EXPECT_GE(seconds, 1.5);
        EXPECT_LE(seconds, 3.0);
    }
}

} // namespace
