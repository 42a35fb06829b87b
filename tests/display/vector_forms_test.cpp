// Whole pictures drawn with the AVX2 forms of the batched stores and with
// the portable forms: the same planes, console, trace and machine cycles.
// (tools/compare-builds checks builds against each other on thousands of
// files; this is the in-process check of the choice made at the start.)
#include <gtest/gtest.h>

#include <cstring>

#include "converters/mag_encoder.h"
#include "converters/mki_encoder.h"
#include "display/display.h"
#include "machine/machine.h"
#include "tests/support/support.h"
#include "tools/test_picture.h"

namespace {

struct Shown {
    std::string console, trace;
    uint64_t cycles = 0;
    std::vector<uint8_t> planes;
};

// The files in turn on one viewer, as a walk shows them.
Shown show_all(const std::vector<Bytes>& files, bool avx2)
{
    const bool had = planar_avx2;
    planar_avx2 = avx2;
    Shown shown;
    {
        ViewerState state;
        for (const Bytes& file : files)
            show_picture(file);
        close_picture();
        shown.console = state.console;
        shown.trace = state.trace();
        shown.cycles = machine_cycles;
        shown.planes.assign(&machine_planes[0][0], &machine_planes[0][0] + sizeof machine_planes);
    }
    planar_avx2 = had;
    return shown;
}

Picture picture(int width, int height, unsigned seed)
{
    Picture p = make_test_picture(width, height, seed);
    p.comment = "vector forms";
    return p;
}

Bytes mag(int width, int height, unsigned seed, bool doubled = false, int x_start = 0)
{
    MagEncodeOptions options;
    options.double_lines = doubled;
    options.x_start = x_start;
    return encode_mag(picture(width, height, seed), options);
}

Bytes mki(int height, bool four_lines, unsigned seed)
{
    MkiEncodeOptions options;
    options.four_lines = four_lines;
    return encode_mki(picture(640, height, seed), options);
}

// Every byte of a file in turn gets its bits flipped, far apart: flags,
// pixel data and headers all go wrong somewhere.
Bytes damaged(Bytes file, unsigned step)
{
    for (size_t i = 40; i < file.size(); i += step)
        file[i] ^= uint8_t(0x5A + i);
    return file;
}

TEST(VectorForms, WholePicturesAsThePortableForms)
{
    if (!planar_avx2)
        GTEST_SKIP() << "this processor has no AVX2: only the portable forms run";
    struct Case {
        const char* name;
        std::vector<Bytes> files;
    } cases[] = {
        {"MAG 400 lines, then 200 lines from the history it left",
         {mag(640, 400, 1), mag(640, 200, 2, true)}},
        {"MAG narrow, odd width, off the left edge, wider than the screen, taller than the screen",
         {mag(83, 120, 3, false, 5), mag(900, 60, 4), mag(24, 450, 5), mag(292, 150, 6, true)}},
        {"MKI A and B, 400 and 200 lines", {mki(400, false, 7), mki(200, true, 8), mki(400, true, 9)}},
        {"damaged MAG and MKI files", {damaged(mag(640, 400, 10), 97), damaged(mki(400, false, 11), 89),
                                       damaged(mag(200, 100, 12, true), 31), damaged(mki(200, true, 13), 53)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shown portable = show_all(c.files, false), vector = show_all(c.files, true);
        EXPECT_EQ(vector.console, portable.console);
        EXPECT_EQ(vector.trace, portable.trace);
        EXPECT_EQ(vector.cycles, portable.cycles);
        EXPECT_TRUE(vector.planes == portable.planes) << "the planes differ";
    }
}

} // namespace
