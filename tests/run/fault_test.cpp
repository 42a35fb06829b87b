// The host around the viewer under a hostile start and a hostile world:
// standard descriptors closed at start. The viewer's own bytes and its
// exit status 0 stay what they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/support.h"
#include "converters/mag_encoder.h"
#include "tools/test_picture.h"

namespace {

namespace fs = std::filesystem;

// The files of a folder by name, with their bytes.
std::vector<std::pair<std::string, Bytes>> folder_files(const fs::path& folder)
{
    std::vector<std::pair<std::string, Bytes>> files;
    if (fs::is_directory(folder))
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            files.emplace_back(entry.path().filename().string(), read_file(entry.path()));
    std::sort(files.begin(), files.end());
    return files;
}

// Equal texts, or the first line where they part.
::testing::AssertionResult same_lines(const std::string& got, const std::string& want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    size_t line = got.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    return ::testing::AssertionFailure() << "from \"" << got.substr(line, 80) << "\" on, where \""
                                         << want.substr(line, 80) << "\" was expected";
}

// A descriptor closed at start must not be taken by the trace, a picture
// or a capture: the run writes the same trace and the same captures as
// with every descriptor open. A picture twice the screen's height pauses
// in the middle of its file, where a key read from a picture taken as
// descriptor 0 would take one of its bytes.
TEST(HostFaults, ClosedStandardDescriptorsAreNeverTakenByTheRunsFiles)
{
    TempDir dir;
    Picture tall = make_test_picture(640, 800, 7);
    tall.comment = "tall";
    dir.write("tall.mag", encode_mag(tall));
    struct Case {
        const char* name;
        std::vector<int> closed;
        std::vector<std::pair<std::string, std::string>> env;
    } cases[] = {
        {"stdout: the console is not written into the trace", {1}, {}},
        {"stderr: a host message is not written into the trace", {2}, {{"PC98_DISPLAY", "bogus"}}},
        {"stdin: the key wait does not read the picture", {0}, {{"PC98_TRACE", ""}}},
        {"all three", {0, 1, 2}, {{"PC98_DISPLAY", "bogus"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run;
        run.args = {"/k", "tall.mag"};
        run.cwd = dir.path;
        run.env = c.env;
        run.env.push_back({"PC98_CAPTURE", (dir.path / "open").string()});
        ProgramResult open = run_hinoki(run);
        run.closed = c.closed;
        run.env.back().second = (dir.path / "closed").string();
        ProgramResult closed = run_hinoki(run);

        EXPECT_EQ(closed.status, 0);
        EXPECT_TRUE(same_lines(closed.trace, open.trace));
        std::vector<std::pair<std::string, Bytes>> captures = folder_files(dir.path / "open");
        EXPECT_EQ(captures.size(), 3u) << "two screens and the end";
        EXPECT_TRUE(folder_files(dir.path / "closed") == captures) << "the captures differ";
        fs::remove_all(dir.path / "open");
        fs::remove_all(dir.path / "closed");
    }
}

} // namespace
