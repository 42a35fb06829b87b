// What a run loads: SDL only with a window, libchafa only for pictures on
// a terminal (each through a module of ours), libpng and libdeflate only
// when a capture is written; a missing module is said.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "converters/mag_encoder.h"
#include "presenters/module.h"
#include "tests/support/support.h"
#include "tools/test_picture.h"

namespace {

namespace fs = std::filesystem;

TEST(Loading, LibrariesOnlyWhenNeeded)
{
    TempDir dir;
    dir.write("pic.mag", encode_mag(make_test_picture(640, 400, 5)));
    const std::string shots = (dir.path / "shots").string();
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> env;
        bool png;
    };
    const Row rows[] = {
        {"no window, no captures", {}, false},
        {"captures", {{"PC98_CAPTURE", shots}}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ProgramRun run;
        run.args = {"pic.mag"};
        run.cwd = dir.path;
        run.env = row.env;
        run.env.push_back({"LD_DEBUG", "files"}); // the loader names each library it opens, on stderr
        ProgramResult result = run_hinoki(run);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err.find("libSDL2"), std::string::npos);
        EXPECT_EQ(result.err.find("hinoki-window"), std::string::npos);
        EXPECT_EQ(result.err.find("hinoki-terminal"), std::string::npos);
        EXPECT_EQ(result.err.find("libchafa"), std::string::npos);
        EXPECT_EQ(result.err.find("libpng") != std::string::npos, row.png);
        EXPECT_EQ(result.err.find("libdeflate") != std::string::npos, row.png);
    }
    EXPECT_TRUE(fs::exists(fs::path(shots) / "0001.png"));
    EXPECT_EQ(read_capture(fs::path(shots) / "0001.png").width, 640);
}

// No run loads the shared C++ library: the program and each module carry
// what they use of it (a window or terminal run would otherwise map 2 MB
// more, 1 MB of it resident).
TEST(Loading, NoModuleNeedsTheSharedCxxLibrary)
{
    const fs::path build = fs::path(HINOKI_BINARY).parent_path();
    for (const char* name : {"hinoki", "hinoki-terminal.so", "hinoki-window.so"}) {
        SCOPED_TRACE(name);
        const fs::path file = build / name;
        if (!fs::exists(file))
            continue; // no window module without SDL
        FILE* pipe = popen(("readelf -d '" + file.string() + "'").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string dynamic;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            dynamic.append(buffer, n);
        ASSERT_EQ(pclose(pipe), 0) << dynamic;
        EXPECT_NE(dynamic.find("(NEEDED)"), std::string::npos) << "readelf said what it needs";
        EXPECT_EQ(dynamic.find("libstdc++"), std::string::npos) << dynamic;
    }
}

// The program without its module beside it (a copy elsewhere) shows the
// run as always and says why there is no window.
TEST(Loading, MissingWindowModuleIsSaid)
{
    if (fs::exists(HINOKI_MODULE_DIR "/hinoki-window.so"))
        GTEST_SKIP() << "the module is installed, so the copy finds it";
    TempDir dir;
    fs::permissions(dir.path, fs::perms::all);
    // A picture: the window is opened only for one.
    fs::permissions(dir.write("pic.mag", encode_mag(make_test_picture(640, 400, 5))), fs::perms::all);
    ProgramRun run;
    run.args = {"pic.mag"};
    run.cwd = dir.path;
    run.as_nobody = true; // runs a copy of the program from a scratch folder
    run.env = {{"PC98_DISPLAY", "window"}, {"DISPLAY", ":99"}};
    ProgramResult result = run_hinoki(run);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("PIC     .MAG"), std::string::npos);
#ifdef HINOKI_HAVE_SDL
    EXPECT_NE(result.err.find("hinoki: window: the module hinoki-window.so is not installed"),
              std::string::npos)
        << result.err;
#else
    EXPECT_NE(result.err.find("hinoki: window: this hinoki was built without SDL"), std::string::npos) << result.err;
#endif
}

// A module of another build beside the program, or in the library folder
// beside the program's folder (an install moved elsewhere), is refused
// with a word, asked for or not, and the run goes on as without it.
TEST(Loading, ModuleOfAnotherInterfaceIsRefused)
{
#ifndef HINOKI_HAVE_SDL
    GTEST_SKIP() << "this hinoki was built without SDL: no window module is looked for";
#endif
    struct Row {
        const char* what;
        const char* module;
        const char* display; // PC98_DISPLAY, or nullptr
        std::string said;
        std::string folder = "bin"; // where the module lies, the program being in bin
    };
    const std::string takes = ", this hinoki takes " + std::to_string(HINOKI_DISPLAY_INTERFACE) + "\n";
    const std::string foreign = "/hinoki-window.so is for display interface 0" + takes;
    const Row rows[] = {
        {"another interface, asked for", FOREIGN_INTERFACE_MODULE, "window", foreign},
        {"another interface, not asked for", FOREIGN_INTERFACE_MODULE, nullptr, foreign},
        {"the next interface", FOREIGN_NEWER_MODULE, "window",
         "/hinoki-window.so is for display interface " + std::to_string(HINOKI_DISPLAY_INTERFACE + 1) + takes},
        {"no interface at all", FOREIGN_NAMES_MODULE, "window", "/hinoki-window.so is no display module of hinoki's\n"},
        {"in a moved install's library folder", FOREIGN_INTERFACE_MODULE, "window", foreign,
         "bin/../" HINOKI_MODULE_SUBDIR},
    };
    ProgramResult plain;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        dir.write("pic.mag", encode_mag(make_test_picture(640, 400, 5)));
        fs::create_directory(dir.path / "bin");
        fs::copy_file(HINOKI_BINARY, dir.path / "bin/hinoki");
        fs::create_directories(dir.path / row.folder);
        fs::copy_file(row.module, dir.path / row.folder / "hinoki-window.so");
        ProgramRun run;
        run.program = dir.path / "bin/hinoki";
        run.args = {"pic.mag"};
        run.cwd = dir.path;
        run.env = {{"DISPLAY", ":99"}, {"PC98_DISPLAY", row.display ? row.display : ""}};
        ProgramResult result = run_hinoki(run);
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.out.find("PIC     .MAG"), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find("foreign module opened"), std::string::npos);
        std::string said = "hinoki: window: " + (dir.path / row.folder).string() + row.said;
        EXPECT_NE(result.err.find(said), std::string::npos) << result.err;
        if (plain.status < 0) {
            ProgramRun without = run;
            without.program.clear();
            without.env = {{"PC98_DISPLAY", "none"}};
            plain = run_hinoki(without);
        }
        EXPECT_EQ(result.out, plain.out) << "the run as without the module";
        EXPECT_EQ(result.trace, plain.trace);
    }
}

} // namespace
