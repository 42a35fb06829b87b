// --help, --version and the man page: the host's answers, never the
// viewer's run.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

// The tests look for each letter with spaces in front, two in the help text and seven in the man
// page, so that it counts where an entry begins and not where a sentence mentions it after a
// single space.
const char* const OPTION_LETTERS[] = {"/D", "/I", "/K", "/L", "/P", "/R"};
// The host's keys through the pictures, as every text names them.
const char* const HOST_KEYS[] = {"Right, Space, Page Down", "Left, Backspace, Page Up", "Home, End"};

// Every setting the machine reads, found in its sources: a new one that
// the help and the man page leave out fails here.
std::set<std::string> machine_settings()
{
    std::set<std::string> names;
    // Only a call with the name written out as a literal is matched; a name passed through a
    // variable would go unnoticed. The raw string needs its own delimiter, re, because the pattern
    // itself contains )" and would end a plain one.
    const std::regex getenv_call(R"re(getenv\("(PC98_[A-Z0-9_]+)"\))re");
    const fs::path top(HINOKI_SOURCE_DIR);
    for (auto walk = fs::recursive_directory_iterator(top); walk != fs::recursive_directory_iterator(); ++walk) {
        const fs::directory_entry& entry = *walk;
        // The tree's own sources: not its build folders or its tests, wherever the tree stands.
        const std::string part = fs::relative(entry.path(), top).begin()->string();
        // Only folders directly under the top are left out, so a deeper one called tests is still
        // searched. The continue alone would skip just the entry; without
        // disable_recursion_pending the walk would still go down into it.
        if (walk.depth() == 0 && entry.is_directory() && (part.starts_with("build") || part == "tests")) {
            walk.disable_recursion_pending();
            continue;
        }
        if (entry.path().extension() != ".cpp")
            continue;
        const std::string text = read_text(entry.path());
        // The iterator points into text, which therefore has to be a named string that outlives
        // the loop. Group 1 is the bare name, and the set keeps one of each however many files
        // read it.
        for (std::sregex_iterator it(text.begin(), text.end(), getenv_call), end; it != end; ++it)
            names.insert((*it)[1]);
    }
    return names;
}

// Runs the command through the shell and returns its standard output; standard error is not
// collected unless the command redirects it. The status is the exit code, for a pipeline that of
// its last command, or -1 if the pipe could not be opened or the command was ended by a signal.
std::string shell_output(const std::string& command, int* status)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    // Reads to the end before pclose waits for the command, which could otherwise block on a full
    // pipe.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

bool valid_utf8(const std::string& text)
{
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    // UTF-16 takes at most two bytes for each byte of UTF-8, so the output never runs out of room
    // and a failure of iconv means a bad or cut-off sequence. The input is copied because iconv
    // wants a pointer to non-const characters.
    std::string in = text, out(text.size() * 4 + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t src_left = in.size(), dst_left = out.size();
    bool ok = iconv(cd, &src, &src_left, &dst, &dst_left) != size_t(-1) && src_left == 0;
    iconv_close(cd);
    return ok;
}

TEST(Help, HelpAndVersionAnswerWithoutARun)
{
    TempDir dir;
    dir.write("PIC.MAG", std::string("MAKI02  "));
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* starts;
    } cases[] = {
        {"--help", {"--help"}, "usage: hinoki [/[Dn][I][K][Ln][P][R]] (filename[.mag|.mki])\n"},
        {"-h", {"-h"}, "usage: hinoki "},
        {"--help among options and a picture", {"/k", "pic.mag", "--help"}, "usage: hinoki "},
        {"--version", {"--version"}, "hinoki 1.0.0\n"},
        {"--version before a picture", {"--version", "pic.mag"}, "hinoki 1.0.0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run;
        run.args = c.args;
        run.cwd = dir.path;
        // A capture folder is asked for, so that a machine started by mistake would show itself by
        // making one.
        run.env = {{"PC98_CAPTURE", (dir.path / "shots").string()}};
        ProgramResult r = run_hinoki(run);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.starts_with(c.starts)) << r.out;
        EXPECT_EQ(r.out.find("Hinoki  Version"), std::string::npos) << "no banner";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.trace, "") << "the machine never started";
        EXPECT_FALSE(fs::exists(dir.path / "shots")) << "no capture folder made";
    }
    ProgramRun version;
    version.args = {"--version"};
    // This follows HINOKI_VERSION, while the table above spells the number out, so a new release
    // has to change it there too.
    EXPECT_EQ(run_hinoki(version).out, "hinoki " HINOKI_VERSION "\n"
                                       "Shows pictures as the Hinoki viewer, Version 1.18, did on a PC-9801 under MS-DOS.\n")
        << "hinoki's own version first, then the viewer it shows pictures as";
}

TEST(Help, DashArgumentsThatAreNoHostOptionStayThePattern)
{
    TempDir dir;
    ProgramRun run;
    // The second name merely begins like --help, and the message names the first as the pattern.
    run.args = {"-k", "--helpme"};
    run.cwd = dir.path;
    ProgramResult r = run_hinoki(run);
    EXPECT_TRUE(r.out.starts_with("Hinoki  Version 1.18\n")) << r.out;
    EXPECT_EQ(r.err, "hinoki: no picture matched -k in " + dir.path.string() + "\n");
}

TEST(Help, HelpNamesEveryOptionAndSettingInReadableLines)
{
    ProgramRun run;
    run.args = {"--help"};
    const std::string help = run_hinoki(run).out;
    EXPECT_TRUE(valid_utf8(help));
    for (const char* letter : OPTION_LETTERS)
        EXPECT_NE(help.find(std::string("  ") + letter), std::string::npos) << letter;
    const std::set<std::string> settings = machine_settings();
    // Without this floor, a search that found nothing would leave the loop below empty and the
    // test passing.
    EXPECT_GE(settings.size(), 7u) << "the sources' settings were found";
    // The = closes the name, so a longer setting that begins the same way does not stand in for
    // it.
    for (const std::string& name : settings)
        EXPECT_NE(help.find(name + "="), std::string::npos) << name;
    EXPECT_NE(help.find("Examples:\n  hinoki "), std::string::npos);
    const std::string readme = read_text(fs::path(HINOKI_SOURCE_DIR) / "README.md");
    for (const char* keys : HOST_KEYS) {
        EXPECT_NE(help.find(keys), std::string::npos) << keys;
        EXPECT_NE(readme.find(keys), std::string::npos) << "README: " << keys;
    }
    size_t start = 0;
    for (size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = help.substr(start, end - start);
        size_t columns = 0;
        // Counts characters rather than bytes by passing over UTF-8 continuation bytes, 80h to
        // BFh: C3h A9h is two bytes but one column.
        for (unsigned char c : line)
            columns += (c & 0xC0) != 0x80;
        EXPECT_LE(columns, 80u) << line;
    }
}

// The man page as a user reads it after `cmake --install`: found through
// the PATH of the installed program, formatted without a warning.
TEST(ManPage, InstalledAndReadableWithEveryOptionAndSetting)
{
    if (std::system("command -v man >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "man is not installed: scripts/install-deps installs man-db";
    TempDir prefix;
    const fs::path build = fs::path(HINOKI_BINARY).parent_path();
    int status = 0;
    shell_output("cmake --install '" + build.string() + "' --prefix '" + prefix.path.string() + "'", &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(fs::exists(prefix.path / "bin" / "hinoki"));
    // With MANPATH unset, man works out its folders from PATH, which is what is tested here. The
    // system folders stay in PATH so that man itself is found.
    const std::string env = "env -u MANPATH PATH='" + (prefix.path / "bin").string() + ":/usr/bin:/bin' ";
    EXPECT_EQ(shell_output(env + "man -w hinoki", &status),
              (prefix.path / "share" / "man" / "man1" / "hinoki.1").string() + "\n");
    EXPECT_EQ(status, 0);

    // The order of the redirections matters: standard error goes to the pipe first, then the page
    // itself is dropped. The other way round both would be lost and the check would pass on
    // nothing.
    const std::string warnings = shell_output(env + "LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings hinoki 2>&1 >/dev/null", &status);
    EXPECT_EQ(warnings, "");
    // col -b takes out the overstriking used for bold and underline, which would split the words
    // searched for below. The status is that of col.
    const std::string page = shell_output(env + "LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING=0 man hinoki | col -b", &status);
    EXPECT_EQ(status, 0);
    for (const char* section : {"OPTIONS", "PICTURES", "Host paths", "KEYS", "ENVIRONMENT", "CAPTURES", "TRACE",
                                "EXAMPLES"})
        EXPECT_NE(page.find(section), std::string::npos) << section;
    for (const char* letter : OPTION_LETTERS)
        EXPECT_NE(page.find(std::string("       ") + letter), std::string::npos) << letter;
    for (const char* keys : HOST_KEYS)
        EXPECT_NE(page.find(keys), std::string::npos) << keys;
    for (const std::string& name : machine_settings())
        EXPECT_NE(page.find(name + "="), std::string::npos) << name;
    for (const char* example : {"hinoki ~/pics/*.mag", "hinoki /mnt/old/ART/girl.mag", "hinoki a.mag b.mki"})
        EXPECT_NE(page.find(example), std::string::npos) << example;

    // Every page of the sources' one folder of man pages is installed, and
    // its footer names the release, not the DOS program's version.
    size_t pages = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(HINOKI_SOURCE_DIR) / "docs" / "man")) {
        SCOPED_TRACE(entry.path().filename().string());
        ++pages;
        const fs::path installed = prefix.path / "share" / "man" / "man1" / entry.path().filename();
        EXPECT_TRUE(fs::exists(installed));
        const std::string text = read_text(entry.path());
        // Only the first line of the page's source is searched, and the quotes on both sides make
        // the version match as a whole.
        EXPECT_NE(text.substr(0, text.find('\n')).find("\"hinoki " HINOKI_VERSION "\""), std::string::npos)
            << text.substr(0, text.find('\n'));
    }
    // A page added or removed must be counted here; the number also catches an empty folder, for
    // which the loop checks nothing.
    EXPECT_EQ(pages, 3u) << "hinoki, hinoki-png and hinoki-pack";
}

} // namespace
