// Every input that once found a fault, and every seed of the fuzz corpus,
// replayed through the fuzz targets' own code, here in the normal and the
// sanitizer builds: tests/fuzz/regressions/<target>/ and tests/fuzz/corpus/<target>/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_command_line.h"
#include "tests/fuzz/fuzz_picture.h"
#include "tests/fuzz/fuzz_png.h"
#include "tests/fuzz/fuzz_walk.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

struct Target {
    const char* name;
    const char* (*input)(const uint8_t* data, size_t size);
};
const Target TARGETS[] = {
    {"mag", fuzz_mag_input},
    {"mki", fuzz_mki_input},
    {"command_line", fuzz_command_line_input},
    {"walk", fuzz_walk_input},
    {"png", fuzz_png_input},
};

// The files of a folder in name order; none when it does not exist.
std::vector<fs::path> files_of(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (fs::is_directory(folder))
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Each file alone from a fresh start, as a fuzzer reproduces it; then all
// of them one after another, each going on from the state the one before
// left when its mode byte says so.
void replay_folder(const Target& target, const fs::path& folder)
{
    const std::vector<fs::path> files = files_of(folder);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        ViewerState state;
        Bytes bytes = read_file(file);
        const char* fault = target.input(bytes.data(), bytes.size());
        EXPECT_STREQ(fault, nullptr);
    }
    ViewerState state;
    for (const fs::path& file : files) {
        SCOPED_TRACE("in turn: " + file.string());
        Bytes bytes = read_file(file);
        const char* fault = target.input(bytes.data(), bytes.size());
        EXPECT_STREQ(fault, nullptr);
    }
}

const fs::path FUZZ_FOLDER = fs::path(HINOKI_SOURCE_DIR) / "tests" / "fuzz";

TEST(FuzzReplay, InputsThatFoundFaultsStayFixed)
{
    for (const Target& target : TARGETS) {
        SCOPED_TRACE(target.name);
        replay_folder(target, FUZZ_FOLDER / "regressions" / target.name);
    }
}

TEST(FuzzReplay, SeedCorpusGoesThroughCleanly)
{
    for (const Target& target : TARGETS) {
        SCOPED_TRACE(target.name);
        EXPECT_FALSE(files_of(FUZZ_FOLDER / "corpus" / target.name).empty()) << "no seeds";
        replay_folder(target, FUZZ_FOLDER / "corpus" / target.name);
    }
}

} // namespace
