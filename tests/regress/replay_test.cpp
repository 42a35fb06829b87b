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
#ifdef HINOKI_HAVE_CHAFA
#include "tests/fuzz/fuzz_terminal.h"
#endif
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
#ifdef HINOKI_HAVE_CHAFA // the screen drawn on a terminal is built
    {"terminal", fuzz_terminal_input},
#endif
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

// Each target's folder of inputs that found faults is replayed; the folder
// of them all must be there and hold inputs, and a folder of no known
// target is an error, never passed over.
TEST(FuzzReplay, InputsThatFoundFaultsStayFixed)
{
    const fs::path regressions = FUZZ_FOLDER / "regressions";
    ASSERT_TRUE(fs::is_directory(regressions)) << regressions;
    size_t inputs = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(regressions)) {
        if (!entry.is_directory())
            continue;
        const std::string name = entry.path().filename().string();
        const bool known = std::any_of(std::begin(TARGETS), std::end(TARGETS),
                                       [&name](const Target& target) { return name == target.name; });
        EXPECT_TRUE(known) << "no fuzz target " << name << " replays " << entry.path();
        EXPECT_FALSE(files_of(entry.path()).empty()) << "an empty folder " << entry.path();
        inputs += files_of(entry.path()).size();
    }
    EXPECT_GT(inputs, 0u) << "nothing to replay in " << regressions;
    for (const Target& target : TARGETS) {
        SCOPED_TRACE(target.name);
        replay_folder(target, regressions / target.name);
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
