// Committed MAG and MKI fuzz seeds with each byte flipped in turn, and
// cut at each length, through the real viewers with the fuzz targets'
// checks: each must end with its buffer given back, its text line ended
// and the screen at rest, and without a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_picture.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

enum Mutation { FLIP, CUT };

struct Sweep {
    std::string name;
    const char* (*input)(const uint8_t* data, size_t size);
    Bytes seed; // the mode byte, then the file after its signature
    Mutation mutation;
};

// Every picture costs a whole screen (a short MAG picture its busy blank
// fill, an MKI picture its 640 x 400 pixels), so the sweep takes the seeds
// of different paths, each once. MAG: empty, long, unended and 23-byte
// comments; copies from the picture before; flag A cut short or running
// past the last line; 640 wide; 200 lines odd and one column wide; narrow,
// with an x start; odd flag lengths; a refused mode; taller than the
// screen. MKI: "MAKI01A " 400 lines flat, "MAKI01B " 200 lines, an end in
// flag A, a refused size. The mode byte's flips take each to the other
// options, and an MKI seed to the other signature.
const char* const MAG_SEEDS[] = {
    "comment_empty", "comment_long_with_nul", "comment_not_ended", "comment_of_23_bytes",
    "copies_from_the_picture_before", "ends_in_flag_a", "flag_a_past_the_last_line", "full_width",
    "lines200_odd_columns", "lines200_one_column", "narrow_one_column", "narrow_x_start", "odd_flag_lengths",
    "refused_screen_mode", "taller_than_the_screen",
};
const char* const MKI_SEEDS[] = {"all_colour_0", "lines200_four_back", "ends_in_flag_a", "refused_size"};

std::vector<Sweep> sweeps()
{
    const fs::path corpus = fs::path(HINOKI_SOURCE_DIR) / "tests" / "fuzz" / "corpus";
    std::vector<std::pair<std::string, fs::path>> seeds;
    for (const char* name : MAG_SEEDS)
        seeds.push_back({"mag", corpus / "mag" / name});
    for (const char* name : MKI_SEEDS)
        seeds.push_back({"mki", corpus / "mki" / name});
    std::vector<Sweep> all;
    for (const auto& [format, path] : seeds)
        for (Mutation mutation : {FLIP, CUT})
            all.push_back({format + "_" + path.filename().string() + (mutation == FLIP ? "_flipped" : "_cut"),
                           format == "mag" ? fuzz_mag_input : fuzz_mki_input, read_file(path), mutation});
    return all;
}

std::string name_of(const ::testing::TestParamInfo<Sweep>& info)
{
    std::string name = info.param.name;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

class MutationSweep : public ::testing::TestWithParam<Sweep> {};

TEST_P(MutationSweep, EndsAsTheFuzzTargetsRequire)
{
    const Sweep& sweep = GetParam();
    ASSERT_FALSE(sweep.seed.empty()) << "no seed";
    ViewerState state;
    ASSERT_STREQ(sweep.input(sweep.seed.data(), sweep.seed.size()), nullptr) << "the seed itself";
    Bytes input;
    for (size_t i = 0; i < sweep.seed.size(); ++i) {
        if (sweep.mutation == FLIP) {
            input = sweep.seed;
            input[i] ^= 0xFF;
        } else {
            input.assign(sweep.seed.begin(), sweep.seed.begin() + long(i));
        }
        const char* fault = sweep.input(input.data(), input.size());
        ASSERT_STREQ(fault, nullptr) << (sweep.mutation == FLIP ? "byte flipped: " : "cut to bytes: ") << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, MutationSweep, ::testing::ValuesIn(sweeps()), name_of);

} // namespace
