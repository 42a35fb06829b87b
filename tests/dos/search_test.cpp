// The DOS view of host directories: 8.3 names, wildcards, drives and paths,
// and the opening of what the search reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "dos/dos.h"
#include "tests/support/support.h"

namespace {

// Runs the DOS file layer against real files, folders, links, sockets and FIFOs and compares what
// it reports with tables worked out by hand. The wildcard table needs no disk; the other tests
// share a fixture that makes a fresh folder the current directory, so relative names and c: paths
// both land in it. A typical test creates host entries, lists them through find_first_file and
// find_next_file, then opens the reported names and compares the bytes read. Order inside a test
// matters, because the last search, the current directory, the mounted d: and the break handler
// all outlive the call that set them.
#define HYOU "\x95\x5C" // 表
#define SHI "\x8E\x86"  // 紙
// Like HYOU, this character ends in the byte 5Ch, the same value as a backslash. Code that looks
// for path separators byte by byte would cut the name in the middle of a character.
#define SO "\x83\x5C"   // ソ
#define KA_A "\x83\x41" // ア
// 41h and 61h are also ASCII 'A' and 'a', so folding case over plain bytes would turn this
// character into KA_A and make two different names equal.
#define KA_DI "\x83\x61" // ヂ: ア with its second byte lowered
#define NA "\x82\xC8"   // な
#define GA "\x82\xAA"   // が
#define WAVE "\x81\x60" // 〜 and ～ alike

// The pattern comes already split into name and extension. Both sides behave as if padded with
// blanks to 8 and 3 bytes: "p?c" fails on PC.MAG because its 'c' meets a blank, and ".ma" fails on
// PIC.MAG because its blank meets the 'G'.
TEST(DosWildcard, Matches)
{
    struct Row {
        const char* name;
        // Carries its leading dot. An empty string or a lone "." stands for a blank extension,
        // which is why "*" with "" takes PIC but not PIC.MAG.
        const char* extension;
        const char* dos_name;
        bool expected;
    };
    const Row rows[] = {
        {"*", ".*", "PIC.MAG", true},
        {"*", ".*", "PIC", true},
        {"*", "", "PIC", true},
        {"*", "", "PIC.MAG", false},
        {"pic", ".m*", "PIC.MAG", true},
        {"pic", ".m*", "PIC.MKI", true},
        {"pic", ".m*", "PIC.M", true},
        {"pic", ".m*", "PIC.MAP", true},
        {"pic", ".m*", "PIC", false},
        {"pic", ".m*", "PIC.XAG", false},
        {"pic", ".m*", "PICA.MAG", false},
        {"pic", ".m*", "PIC~1.MAG", false},
        {"pic", ".mag", "PIC.MAG", true},
        {"PIC", ".MAG", "PIC.MAG", true},
        {"Pic", ".mAg", "PIC.MAG", true},
        {"pic", ".mag", "PIC.MAGX", true}, // bytes after 3 are not compared
        {"pic", ".ma", "PIC.MAG", false},
        {"pic", "", "PIC.MAG", false},
        {"pic", ".", "PIC", true},
        {"p?c", ".mag", "PIC.MAG", true},
        {"p?c", ".mag", "PC.MAG", false},
        {"pi?", ".mag", "PI.MAG", true}, // '?' matches the padding blank
        {"????????", ".???", "A", true},
        {"?", ".mag", "AB.MAG", false},
        {"*x", ".mag", "ANY.MAG", true}, // after '*' the rest is ignored
        {"a*", ".mag", "ABC.MAG", true},
        {"a*", ".mag", "BAC.MAG", false},
        {"longername", ".mag", "LONGERNA.MAG", true},
        {"*", ".m?g", "X.MIG", true},
        {"*", ".m?g", "X.MG", false},
        {HYOU SHI, ".mag", HYOU SHI ".MAG", true},
        {HYOU "??", ".mag", HYOU SHI ".MAG", true},
        {HYOU "*", ".*", HYOU SHI ".MKI", true},
        {SO "*", ".*", HYOU SHI ".MAG", false},
        {KA_DI, ".mag", KA_A ".MAG", false}, // second bytes compare exactly
        {KA_A, ".mag", KA_DI ".MAG", false},
        {KA_A, ".mag", KA_A ".MAG", true},
    };
    for (const Row& row : rows) {
        // Puts the row into the message of a failed expectation. EXPECT rather than ASSERT lets
        // the remaining rows run after a mismatch.
        SCOPED_TRACE(std::string(row.name) + row.extension + " against " + row.dos_name);
        EXPECT_EQ(dos_name_matches(row.name, row.extension, row.dos_name), row.expected);
    }
}

// Replaces a file that already exists; the folder must be there. The stream is a temporary that
// closes at the end of the statement, so the bytes are written out before the caller goes on to
// search or open.
void write_file(const std::string& path, const std::string& content = "")
{
    std::ofstream(path, std::ios::binary) << content;
}

// Leaves a socket's entry in the folder, something that has a name but is no regular file. bind
// creates the entry.
void make_socket(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that strcpy also has room for the terminating zero in the fixed-size
    // sun_path.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing the descriptor does not remove the name; the entry stays until it is unlinked or the
    // fixture deletes the folder.
    close(fd);
}

// Reads up to the -1 that marks the end and leaves the stream open for the caller. The value is
// tested as an int before it is narrowed to char, so the marker is not mixed up with a data byte.
std::string read_all(FILE* stream)
{
    std::string content;
    for (int c; (c = read_byte(stream)) != -1;)
        content += static_cast<char>(c);
    return content;
}

// Whether the path opens as the walk opens a file, blocking reads and
// all, and reads as content; with content nullptr, whether no file opens.
::testing::AssertionResult opens_with(const std::string& path, const char* content)
{
    FILE* stream = open_stream(path.c_str(), "rb");
    if (!stream)
        return content ? ::testing::AssertionFailure() << path << " opens no file" : ::testing::AssertionSuccess();
    const std::string got = read_all(stream);
    // Must be asked before close_stream, since fileno needs an open stream. The mode is checked
    // because an open that refuses to wait on a FIFO may use O_NONBLOCK, which must not stay set
    // for the reads that follow.
    const bool blocking = (fcntl(fileno(stream), F_GETFL) & O_NONBLOCK) == 0;
    // Closed ahead of the checks below, so their failure returns leave no descriptor open.
    close_stream(stream);
    if (!content)
        return ::testing::AssertionFailure() << path << " opens a file";
    if (got != content)
        return ::testing::AssertionFailure() << path << " reads \"" << got << "\", not \"" << content << "\"";
    if (!blocking)
        return ::testing::AssertionFailure() << path << " opens without blocking reads";
    return ::testing::AssertionSuccess();
}

// A path and what it reads as (nullptr: no file opens).
struct Opened {
    const char* path;
    const char* content;
};

// All names the search reports, in order; the search stays at its end.
std::vector<std::string> search(const char* pattern, unsigned mask = 0)
{
    std::vector<std::string> names;
    FindRecord record;
    // Status 0 means that record holds a find; anything else ends the loop. The name is copied
    // into a string of its own because the next call works on the same record.
    for (int status = find_first_file(pattern, mask, record); status == 0; status = find_next_file(record))
        names.push_back(record.name);
    // Also reached when find_first_file itself found nothing, so a record from a failed search
    // must give a non-zero answer as well.
    EXPECT_NE(find_next_file(record), 0);
    return names;
}

// Turns the view of a folder into a map from host name to DOS name, which can be compared with a
// table in one step; an entry too many fails as surely as one missing.
std::map<std::string, std::string> dos_names_of(const std::string& host_directory)
{
    std::map<std::string, std::string> names;
    std::vector<DosEntry> view = dos_directory_view(host_directory);
    // The order has to be checked on the view itself, because the map sorts by host name and loses
    // it. std::string compares bytes as unsigned, so Shift-JIS lead bytes come after ASCII.
    EXPECT_TRUE(std::is_sorted(view.begin(), view.end(),
                               [](const DosEntry& a, const DosEntry& b) { return a.dos_name < b.dos_name; }));
    for (const DosEntry& entry : view)
        names[entry.host_name] = entry.dos_name;
    return names;
}

using Names = std::vector<std::string>;

// A fresh folder /tmp/hkXXXXXX as the current directory. Not TempDir: the
// folder's own name must fit 8.3, so that z: paths to it can be written out.
class DosSearch : public testing::Test {
protected:
    // Any failed ASSERT here keeps the test body from running, so no test creates its files in the
    // directory the program was started from.
    void SetUp() override
    {
        // A writable array, not a pointer to a literal: mkdtemp writes the name it chose over the
        // six X's. With "hk" that makes eight characters, the most a DOS name holds.
        char folder[] = "/tmp/hkXXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        char here[PATH_MAX];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        previous = here;
        ASSERT_EQ(chdir(folder), 0);
    }
    // Goes back first, so that the folder being deleted is no longer the current directory and the
    // next test starts from the same place.
    void TearDown() override
    {
        EXPECT_EQ(chdir(previous.c_str()), 0);
        std::filesystem::remove_all(root);
    }
    // Absolute host path of the folder, for the tests that need a path independent of the current
    // directory.
    std::string root;
    std::string previous;
};

// Host names that fit are only upper-cased, and the order is that of the DOS names: PIC.MKI comes
// before PIC2.MAG because '.' is a lower byte than '2'.
TEST_F(DosSearch, NamesShownUpperCaseInSortedOrder)
{
    for (const char* name : {"pic.mag", "b.mki", "Apple.MAG", "c", "pic.mki", "pic2.mag", "z.m"})
        write_file(name);
    EXPECT_EQ(search("*.*"), (Names{"APPLE.MAG", "B.MKI", "C", "PIC.MAG", "PIC.MKI", "PIC2.MAG", "Z.M"}));
    EXPECT_EQ(search("pic.M*"), (Names{"PIC.MAG", "PIC.MKI"}));
    EXPECT_EQ(search("*.mag"), (Names{"APPLE.MAG", "PIC.MAG", "PIC2.MAG"}));
    // Without a dot the extension is blank, so "*" finds C alone, unlike "*.*".
    EXPECT_EQ(search("*"), (Names{"C"}));
    EXPECT_EQ(search("?.*"), (Names{"B.MKI", "C", "Z.M"}));
    EXPECT_EQ(search("nothing.*"), Names{});
}

TEST_F(DosSearch, AliasesForNamesThatDoNotFit)
{
    // The last dot starts the extension; other dots and blanks are dropped, and characters DOS
    // does not allow become '_'. What remains is cut to leave room for "~1": "x[1];y=2,z" becomes
    // X_1__Y_2_Z, its first six bytes X_1__Y, then X_1__Y~1. Names that fit are placed first, so
    // pic.mag, beaten to PIC.MAG by the upper-case file, finds ~1 taken and gets ~2.
    const std::map<std::string, std::string> expected = {
        {"PIC.MAG", "PIC.MAG"},
        {"pic~1.mag", "PIC~1.MAG"}, // a name that fits keeps it before any alias
        {"pic.mag", "PIC~2.MAG"},   // collides with PIC.MAG after upper-casing
        {"longfilename.mag", "LONGFI~1.MAG"},
        {"longfilename2.mag", "LONGFI~2.MAG"},
        {"a.b.mag", "AB~1.MAG"},
        {"my pic.mag", "MYPIC~1.MAG"},
        {"a+b.mag", "A_B~1.MAG"},
        {"x[1];y=2,z.mki", "X_1__Y~1.MKI"},
        {"pic.jpeg", "PIC~1.JPE"},
        {"name.", "NAME~1"},
        {"ninechars", "NINECH~1"},
        {"a.b c", "A~1.BC"},
        {"...", "_~1"},
        {".profile", "PROFIL~1"},
        {"Folder With Blanks", "FOLDER~1"},
    };
    for (const char* folder : {"one", "two"})
        ASSERT_EQ(mkdir(folder, 0755), 0);
    // Made in opposite orders, named alike.
    for (const auto& [host, dos] : expected)
        write_file("one/" + host);
    for (auto it = expected.rbegin(); it != expected.rend(); ++it)
        write_file("two/" + it->first);
    EXPECT_EQ(dos_names_of("one"), expected);
    EXPECT_EQ(dos_names_of("two"), expected);
    // The same folder written with a leading "./" and a trailing slash must give the same view.
    EXPECT_EQ(dos_names_of("./two/"), expected);
}

// Ten names share the basis LONGFI. Nine take ~1 to ~9 with six bytes kept; "~10" is three bytes
// long, so the tenth keeps five and becomes LONGF~10, again eight in all.
TEST_F(DosSearch, TenthAliasCutsTheBasis)
{
    for (char digit = '0'; digit <= '9'; ++digit)
        write_file(std::string("longfilename") + digit + ".mag");
    // LONGF~10 is listed last because its sixth byte is '~', which is higher than the 'I' in the
    // other nine.
    EXPECT_EQ(search("*.mag"), (Names{"LONGFI~1.MAG", "LONGFI~2.MAG", "LONGFI~3.MAG", "LONGFI~4.MAG", "LONGFI~5.MAG",
                                      "LONGFI~6.MAG", "LONGFI~7.MAG", "LONGFI~8.MAG", "LONGFI~9.MAG", "LONGF~10.MAG"}));
    EXPECT_EQ(dos_names_of(".")["longfilename9.mag"], "LONGF~10.MAG");
}

// Folders where aliases crowd each other: names of one basis and of
// different bases cut alike, past ~9 and ~99 where the basis is cut further,
// real names that look like aliases, other extensions, double-byte bases
// whose cut moves. Each alias is the first free one in host-name order.
TEST_F(DosSearch, CrowdedAliasesEachTheFirstFree)
{
    struct Row {
        const char* folder;
        std::map<std::string, std::string> expected;
    };
    // In "shared" the real names LONGFI~3.MAG and LONGF~11.MAG are reserved first. In host-name
    // order longfi_qq then gets ~1, longfilename01 ~2, longfilename02 skips to ~4, and so on to ~9
    // for 07; 08 gets ~10, 09 skips to ~12, and longfixyz ends at ~16. Other extensions count from
    // ~1 again, because the whole name has to be unique, not the part before the dot.
    const Row rows[] = {
        {"shared",
         {{"LONGFI~3.MAG", "LONGFI~3.MAG"},       {"LONGF~11.MAG", "LONGF~11.MAG"},
          {"a~b~c~d~e.mag", "A~B~C~~1.MAG"},      {"longfi_q.mag", "LONGFI_Q.MAG"},
          {"longfi_qq.mag", "LONGFI~1.MAG"},      {"longfilename.jpeg", "LONGFI~1.JPE"},
          {"longfilename.mki", "LONGFI~1.MKI"},   {"longfilename01.mag", "LONGFI~2.MAG"},
          {"longfilename02.mag", "LONGFI~4.MAG"}, {"longfilename03.mag", "LONGFI~5.MAG"},
          {"longfilename04.mag", "LONGFI~6.MAG"}, {"longfilename05.mag", "LONGFI~7.MAG"},
          {"longfilename06.mag", "LONGFI~8.MAG"}, {"longfilename07.mag", "LONGFI~9.MAG"},
          {"longfilename08.mag", "LONGF~10.MAG"}, {"longfilename09.mag", "LONGF~12.MAG"},
          {"longfilename10.mag", "LONGF~13.MAG"}, {"longfilename11.mag", "LONGF~14.MAG"},
          {"longfilename12.mag", "LONGF~15.MAG"}, {"longfixyz.mag", "LONGF~16.MAG"}}},
        {"cases",
         {{"PIC.MAG", "PIC.MAG"},
          {"pic.MAG.bak", "PICMAG~1.BAK"},
          {".pic.mag", "PIC~1.MAG"},
          {"Pic.Mag", "PIC~2.MAG"},
          {"p.i.c.mag", "PIC~3.MAG"},
          {"pic .mag", "PIC~4.MAG"},
          {"pic..mag", "PIC~5.MAG"},
          {"pic.mag", "PIC~6.MAG"}}},
        {"kana",
         {{"aながいなまえ1.mag", "A" NA GA "~1.MAG"},
          {"aながいなまえ10.mag", "A" NA GA "~2.MAG"},
          {"aながいなまえ11.mag", "A" NA GA "~3.MAG"},
          {"aながいなまえ2.mag", "A" NA GA "~4.MAG"},
          {"aながいなまえ3.mag", "A" NA GA "~5.MAG"},
          {"aながいなまえ4.mag", "A" NA GA "~6.MAG"},
          {"aながいなまえ5.mag", "A" NA GA "~7.MAG"},
          {"aながいなまえ6.mag", "A" NA GA "~8.MAG"},
          {"aながいなまえ7.mag", "A" NA GA "~9.MAG"},
          {"aながいなまえ8.mag", "A" NA GA "~10.MAG"}, // 5 bytes kept either way
          {"aながいなまえ9.mag", "A" NA GA "~11.MAG"},
          {"ながいなまえ1.mag", NA GA "\x82\xA2~1.MAG"},
          {"ながいなまえ2.mag", NA GA "\x82\xA2~2.MAG"},
          {"ながいなまえ3.mag", NA GA "\x82\xA2~3.MAG"},
          // ミ is 83h 7Eh: its second byte is a '~'.
          {"ミミミ~1.MAG", "\x83~\x83~\x83~~1.MAG"},
          {"ミミミミミミミ.mag", "\x83~\x83~\x83~~2.MAG"},
          {"ミミミミミミミ2.mag", "\x83~\x83~\x83~~3.MAG"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        ASSERT_EQ(mkdir(row.folder, 0755), 0);
        // Made in reverse order: the host's order of entries must not count.
        for (auto it = row.expected.rbegin(); it != row.expected.rend(); ++it)
            write_file(std::string(row.folder) + "/" + it->first);
        EXPECT_EQ(dos_names_of(row.folder), row.expected);
    }

    // 150 names of one prefix, past ~99, with real names in their way, and
    // other names whose basis starts alike.
    ASSERT_EQ(mkdir("many", 0755), 0);
    // Builds one host name from a printf format that takes a single int; the names made here stay
    // well below the 64 bytes of the buffer.
    auto numbered = [](const char* format, int i) {
        char name[64];
        std::snprintf(name, sizeof name, format, i);
        return std::string(name);
    };
    // Counts downwards, so the order of creation is the opposite of the order in which the aliases
    // are given.
    for (int i = 150; i >= 1; --i)
        write_file("many/" + numbered("picture_of_the_day_%03d.mag", i));
    // One obstacle for each length of number: a one-digit, a two-digit and a three-digit alias
    // already exist as real names.
    for (const char* name : {"PICTUR~5.MAG", "PICTU~12.MAG", "PICT~120.MAG"})
        write_file(std::string("many/") + name);
    for (int i = 1; i <= 20; ++i)
        write_file("many/" + numbered("picturesque_%02d.mki", i));
    for (int i = 1; i <= 5; ++i)
        write_file("many/" + numbered("picturesque_%d.mag", i));
    const std::map<std::string, std::string> names = dos_names_of("many");
    // Each obstacle shifts the later numbers by one: 004 gets ~4, 005 gets ~6, 010 gets ~11, 011
    // gets ~13, 117 gets ~119 and 118 gets ~121. Number 150 therefore ends at ~153, and the five
    // picturesque .mag names, sorted after "picture_", follow with ~154 to ~158. The .mki names
    // meet no obstacle, so 05 is ~5 and 12 is ~12.
    const std::map<std::string, std::string> some = {
        {"picture_of_the_day_001.mag", "PICTUR~1.MAG"}, {"picture_of_the_day_004.mag", "PICTUR~4.MAG"},
        {"picture_of_the_day_005.mag", "PICTUR~6.MAG"}, {"picture_of_the_day_008.mag", "PICTUR~9.MAG"},
        {"picture_of_the_day_009.mag", "PICTU~10.MAG"}, {"picture_of_the_day_010.mag", "PICTU~11.MAG"},
        {"picture_of_the_day_011.mag", "PICTU~13.MAG"}, {"picture_of_the_day_097.mag", "PICTU~99.MAG"},
        {"picture_of_the_day_098.mag", "PICT~100.MAG"}, {"picture_of_the_day_117.mag", "PICT~119.MAG"},
        {"picture_of_the_day_118.mag", "PICT~121.MAG"}, {"picture_of_the_day_150.mag", "PICT~153.MAG"},
        {"picturesque_01.mki", "PICTUR~1.MKI"},         {"picturesque_05.mki", "PICTUR~5.MKI"},
        {"picturesque_12.mki", "PICTU~12.MKI"},         {"picturesque_20.mki", "PICTU~20.MKI"},
        {"picturesque_1.mag", "PICT~154.MAG"},          {"picturesque_5.mag", "PICT~158.MAG"},
        {"PICT~120.MAG", "PICT~120.MAG"},
    };
    for (const auto& [host, dos] : some)
        EXPECT_EQ(names.at(host), dos) << host;
    // The table above samples the names; this covers the rest. 150 + 3 + 20 + 5 makes 178 files,
    // and a set of the same size means that no two share a DOS name.
    std::set<std::string> distinct;
    for (const auto& entry : names)
        distinct.insert(entry.second);
    EXPECT_EQ(names.size(), 178u);
    EXPECT_EQ(distinct.size(), names.size());
}

TEST_F(DosSearch, JapaneseNamesInShiftJis)
{
    // An emoji of four UTF-8 bytes gives one '_', while bytes that are not UTF-8 give one '_'
    // each, so FFh FEh becomes "__". The emoji's first byte, F0h, sorts before FFh, which is why
    // it takes _~1.MAG and the lone FFh gets _~2.MAG.
    const std::map<std::string, std::string> expected = {
        {"表紙.mag", HYOU SHI ".MAG"},
        {"ソ.mki", SO ".MKI"},
        {"ア.mag", KA_A ".MAG"},
        {"ｱb.mag", "\xB1" "B.MAG"},
        {"〜.mag", WAVE ".MAG"},           // U+301C
        {"～.mag", WAVE "~1.MAG"},         // U+FF5E: the same Shift-JIS name, taken
        {"ながいなまえ.mag", NA GA "\x82\xA2~1.MAG"},
        {"aながいなまえ.mag", "A" NA GA "~1.MAG"}, // the basis is not cut inside a character
        {"😀.mag", "_~1.MAG"},             // no Shift-JIS form
        {"\xFF.mag", "_~2.MAG"},           // no UTF-8
        {"\xFF\xFE.mag", "__~1.MAG"},
        {"a😀b.mag", "A_B~1.MAG"},
    };
    for (const auto& [host, dos] : expected)
        write_file(host);
    EXPECT_EQ(dos_names_of("."), expected);
    // The second byte of HYOU equals a backslash, so this pattern finds the file only if the split
    // into folder and name respects double-byte characters.
    EXPECT_EQ(search(HYOU "*.mag"), Names{HYOU SHI ".MAG"});
    EXPECT_EQ(search("*.mki"), Names{SO ".MKI"});
}

// Mask 0 gives regular files and links to them. The directory bit adds folders and links to
// folders, the hidden bit adds names with a leading dot, and neither brings in the other. FIFO,
// socket, dangling link and link to a device stay out in all three searches.
TEST_F(DosSearch, MaskZeroFindsNormalFilesOnly)
{
    write_file("a.mag", "A");
    ASSERT_EQ(mkdir("d.mag", 0755), 0);
    write_file(".h.mag");
    ASSERT_EQ(mkfifo("f.mag", 0644), 0);
    make_socket("s.mag");
    ASSERT_EQ(symlink("missing.mag", "x.mag"), 0);
    ASSERT_EQ(symlink("a.mag", "l.mag"), 0);
    ASSERT_EQ(symlink("/dev/null", "n.mag"), 0);
    ASSERT_EQ(symlink("d.mag", "e.mag"), 0);
    EXPECT_EQ(search("*.mag"), (Names{"A.MAG", "L.MAG"}));
    EXPECT_EQ(search("*.mag", DOS_ATTR_DIRECTORY), (Names{"A.MAG", "D.MAG", "E.MAG", "L.MAG"}));
    EXPECT_EQ(search("*.mag", DOS_ATTR_HIDDEN), (Names{"A.MAG", "H~1.MAG", "L.MAG"}));
    // Asking by exact name takes another lookup than a wildcard does, so the special entries are
    // tried again one at a time.
    EXPECT_EQ(search("f.mag"), Names{});
    EXPECT_EQ(search("s.mag"), Names{});
    EXPECT_EQ(search("x.mag"), Names{});
    EXPECT_EQ(search("n.mag"), Names{});
}

// Folder names in a pattern are matched by their DOS names, in either case and with either
// separator. A host name that does not fit, such as "my pictures", leads nowhere; its alias
// mypict~1 does.
TEST_F(DosSearch, FoldersFoundThroughTheirDosNames)
{
    ASSERT_EQ(mkdir("Pics", 0755), 0);
    write_file("Pics/x.mag");
    ASSERT_EQ(mkdir("DATA", 0755), 0);
    ASSERT_EQ(mkdir("DATA/Sub", 0755), 0);
    write_file("DATA/Sub/y.mki");
    ASSERT_EQ(mkdir("My Pictures", 0755), 0);
    write_file("My Pictures/z.mag");
    ASSERT_EQ(mkdir(".hidden", 0755), 0);
    write_file(".hidden/h.mag");
    ASSERT_EQ(mkdir("表紙", 0755), 0);
    write_file("表紙/j.mag");
    ASSERT_EQ(symlink("Pics", "link"), 0);
    write_file("file.mag");
    struct Row {
        const char* pattern;
        Names expected;
    };
    // A leading separator and c: both mean the current directory here, not the host's root. A
    // hidden folder can be entered by its alias although mask 0 would not list it, and a link to a
    // folder counts as that folder. "pics" alone gives nothing, since mask 0 reports no folders.
    const Row rows[] = {
        {"pics/x.mag", {"X.MAG"}},
        {"pics\\*.mag", {"X.MAG"}},
        {"PICS\\*.*", {"X.MAG"}},
        {"c:pics\\*.mag", {"X.MAG"}},
        {"C:pics\\*.mag", {"X.MAG"}},
        {"\\pics\\*.mag", {"X.MAG"}},
        {"c:\\pics\\*.mag", {"X.MAG"}},
        {"/pics/*.mag", {"X.MAG"}},
        {"data/sub/*.*", {"Y.MKI"}},
        {"data\\sub/y.mki", {"Y.MKI"}},
        {"data//sub//*.*", {"Y.MKI"}},
        {"mypict~1\\*.mag", {"Z.MAG"}},
        {"hidden~1\\*.mag", {"H.MAG"}},
        {HYOU SHI "\\*.mag", {"J.MAG"}},
        {"link\\*.mag", {"X.MAG"}},
        {"pics/./../pics/x.mag", {"X.MAG"}},
        {"./pics/*.mag", {"X.MAG"}},
        {"data/sub/../../pics/*.*", {"X.MAG"}},
        {"a:pics\\*.mag", {}},
        {"d:*.*", {}},
        {"nosuch\\*.*", {}},
        {"file.mag\\*.*", {}},
        {"my pictures\\*.mag", {}},
        {"pics", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        EXPECT_EQ(search(row.pattern), row.expected);
    }
}

TEST_F(DosSearch, DriveZIsTheHostRoot)
{
    ASSERT_EQ(mkdir("Pics", 0755), 0);
    write_file("Pics/x.mag", "X");
    std::string dos_root = root;
    // mkdtemp may pick upper-case letters. Lowering them makes the paths below depend on the DOS
    // lookup, which ignores case, instead of on the host's exact spelling.
    lower_case_ascii(dos_root.data());
    std::string backslashed = dos_root;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    EXPECT_EQ(search(("z:" + dos_root + "/pics/*.mag").c_str()), Names{"X.MAG"});
    EXPECT_EQ(search(("z:" + backslashed + "\\pics\\*.mag").c_str()), Names{"X.MAG"});
    // substr(1) drops the leading backslash: a path right after z: starts at the host's root with
    // or without one.
    EXPECT_EQ(search(("z:" + backslashed.substr(1) + "\\pics\\*.mag").c_str()), Names{"X.MAG"});
    // Going up from the root of z: stays at the root.
    EXPECT_EQ(search(("Z:\\..\\" + backslashed.substr(1) + "\\pics\\*.mag").c_str()), Names{"X.MAG"});
    EXPECT_EQ(search(("y:" + backslashed + "\\pics\\*.mag").c_str()), Names{});
    // Without z: a leading separator is the root of the current drive.
    EXPECT_EQ(search((backslashed + "\\pics\\*.mag").c_str()), Names{});

    std::string host_directory;
    ASSERT_TRUE(dos_resolve_directory("z:", (backslashed + "\\pics\\").c_str(), host_directory));
    // Compares the identity of the two folders rather than their spelling, as the resolved path
    // may be written differently.
    EXPECT_TRUE(std::filesystem::equivalent(host_directory, root + "/Pics"));
    EXPECT_TRUE(opens_with("z:" + backslashed + "\\pics\\x.mag", "X"));
}

// Where the walk down a directory part stops: the last folder found and
// the bytes of the first folder name not found there.
TEST_F(DosSearch, HowFarADirectoryReaches)
{
    std::filesystem::create_directories("Pics/Long Folder");
    const struct {
        const char* drive;
        const char* directory;
        bool drive_there, whole;
        const char* reached; // below the root
        // Byte offset and length of the first name not found, counted in the directory text as
        // given. In "pics\gone\deeper\" the five bytes of "pics\" put "gone" at 5 with length 4;
        // "deeper" is not looked at. Both are 0 when the whole path is found or the drive does not
        // exist.
        size_t missing, missing_length;
    } rows[] = {
        {"", "", true, true, ".", 0, 0},
        {"c:", "pics\\", true, true, "Pics", 0, 0},
        {"", "pics\\longfo~1\\", true, true, "Pics/Long Folder", 0, 0},
        {"", "gone\\", true, false, ".", 0, 4},
        {"", "pics\\gone\\deeper\\", true, false, "Pics", 5, 4},
        {"", "pics/long folder/", true, false, "Pics", 5, 11},
        {"", "\\pics\\.\\..\\pics\\gone", true, false, "Pics", 16, 4},
        {"", "pics\\longfo~1\\x", true, false, "Pics/Long Folder", 14, 1},
        {"q:", "pics\\", false, false, "", 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.drive) + row.directory);
        const DosReach reach = dos_reach_directory(row.drive, row.directory);
        EXPECT_EQ(reach.drive, row.drive_there);
        EXPECT_EQ(reach.whole, row.whole);
        // Without a drive there is no folder to compare with, and asking for the equivalence of a
        // path that does not exist would be an error.
        if (row.drive_there) {
            EXPECT_TRUE(std::filesystem::equivalent(reach.host, root + "/" + row.reached)) << reach.host;
        }
        EXPECT_EQ(reach.missing, row.missing);
        EXPECT_EQ(reach.missing_length, row.missing_length);
        // A marker value: when the directory does not resolve, the caller's string must come back
        // untouched.
        std::string host_directory = "unchanged";
        EXPECT_EQ(dos_resolve_directory(row.drive, row.directory, host_directory), row.whole);
        EXPECT_EQ(host_directory, row.whole ? reach.host : "unchanged");
    }
}

TEST_F(DosSearch, OpensTheHostFileOfAReportedName)
{
    write_file("longfilename.mag", "ONE");
    write_file("longfilename2.mag", "TWO");
    write_file("PIC.MAG", "UPPER");
    write_file("pic.mag", "lower");
    write_file("表紙.mag", "JAPANESE");
    ASSERT_EQ(mkdir("Pics", 0755), 0);
    write_file("Pics/ソ.mki", "IN A FOLDER");
    // Both PIC.MAG and pic.mag exist on the host. The upper-case file owns the plain DOS name, so
    // even the lower-case path "pic.mag" opens it, and the other is reached as pic~1.mag.
    const Opened rows[] = {
        {"longfi~1.mag", "ONE"},
        {"LONGFI~2.MAG", "TWO"},
        {"pic.mag", "UPPER"},
        {"pic~1.mag", "lower"},
        {HYOU SHI ".MAG", "JAPANESE"},
        {"c:\\pics\\" SO ".mki", "IN A FOLDER"},
    };
    for (const Opened& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_TRUE(opens_with(row.path, row.content));
    }
    // The search's own names, merged as the walk merges them.
    FindRecord record;
    ASSERT_EQ(find_first_file("pics\\*.*", 0, record), 0);
    char full_path[PATH_SIZE];
    ASSERT_TRUE(merge_path(full_path, sizeof full_path, "", "pics\\", record.name, ""));
    EXPECT_TRUE(opens_with(full_path, "IN A FOLDER"));

    // None of these is the DOS name of a file: a host name that needs its alias, a name that is
    // not there, a folder, a drive that does not exist, a wildcard and a path with no file name.
    for (const char* missing : {"longfilename.mag", "nosuch.mag", "pics", "a:pic.mag", "pic.m*", "pics\\"})
        EXPECT_TRUE(opens_with(missing, nullptr));
    // The file exists, yet modes that could write to it are refused.
    EXPECT_EQ(open_stream("pic.mag", "wb"), nullptr);
    EXPECT_EQ(open_stream("pic.mag", "r+b"), nullptr);
    close_stream(nullptr);
}

// A name without wildcards is looked up in a folder's view without its
// aliases unless it has a '~': each name is still found, alone, and opens
// its own file.
TEST_F(DosSearch, EveryNameFoundAndOpenedByItself)
{
    // Each file holds its own host name, so the content read back tells which host file was
    // opened. The half-width kana take one byte each: eight plus three fit as they are, nine need
    // an alias.
    for (const char* host : {"PIC.MAG", "pic.mag", "Pic.mag", "longfilename.mag", "longfilename2.mag", "LONGFI~2.MAG",
                             "thirteen_byte", "ab.c", "ｱｲｳｴｵｶｷｸ.ｹｺｻ", "ｱｲｳｴｵｶｷｸｹ.mag", "表紙.mag", "ながいなまえ.mki"})
        write_file(host, host);
    ASSERT_EQ(mkdir("Folder With Blanks", 0755), 0);
    write_file("Folder With Blanks/in.mag", "in");
    std::vector<DosEntry> view = dos_directory_view(".");
    // Twelve files and one folder. Checked first, so that a name missing from the view cannot slip
    // past the loop below.
    ASSERT_EQ(view.size(), 13u);
    for (const DosEntry& entry : view) {
        SCOPED_TRACE(utf8(entry.dos_name));
        if (entry.is_directory) {
            // A folder is tried by walking into it under the name the view gave, here its alias.
            EXPECT_EQ(search((entry.dos_name + "\\*.*").c_str()), Names{"IN.MAG"});
            continue;
        }
        std::string lowered = entry.dos_name;
        lower_case_ascii(lowered.data());
        EXPECT_EQ(search(lowered.c_str()), Names{entry.dos_name});
        EXPECT_TRUE(opens_with(lowered, entry.host_name.c_str()));
    }
}

// The walk opens the file that its search found, even when the folder has
// changed since; the next search sees the folder as it is then.
TEST_F(DosSearch, OpensWhatTheSearchFound)
{
    write_file("longfilename.mag", "first");
    write_file("longfilename2.mag", "second");
    write_file("gone.mag", "gone");
    ASSERT_EQ(mkdir("Pics", 0755), 0);
    write_file("Pics/longname3.mag", "in pics");
    // This search ties the names it reports to host files: LONGFI~1 to longfilename.mag and
    // LONGFI~2 to longfilename2.mag.
    EXPECT_EQ(search("*.mag"), (Names{"GONE.MAG", "LONGFI~1.MAG", "LONGFI~2.MAG"}));

    // A new name before both: a fresh view gives it ~2.
    write_file("longfilename1.mag", "new");
    ASSERT_EQ(unlink("gone.mag"), 0);
    // A fresh view would now give ~1 to longfilename, ~2 to longfilename1 and ~3 to longfilename2.
    // Names the search reported still lead to the files it meant, so ~2 reads "second"; ~3 was not
    // reported and is looked up afresh, which leads to the same file. gone.mag was reported but no
    // longer exists, so nothing opens.
    const Opened after_the_search[] = {
        {"longfi~2.mag", "second"},
        {"LONGFI~1.MAG", "first"},
        {"c:longfi~2.mag", "second"},
        {"gone.mag", nullptr},
        {"longfi~3.mag", "second"}, // not found by the search: the folder as it is
        {"pics\\longna~1.mag", "in pics"},
    };
    for (const Opened& row : after_the_search) {
        SCOPED_TRACE(row.path);
        EXPECT_TRUE(opens_with(row.path, row.content));
    }

    // Searching again replaces the earlier ties, and from here ~2 is the new file.
    EXPECT_EQ(search("*.mag"), (Names{"LONGFI~1.MAG", "LONGFI~2.MAG", "LONGFI~3.MAG"}));
    EXPECT_TRUE(opens_with("longfi~2.mag", "new"));

    // Another current folder is another folder, though the path reads alike.
    ASSERT_EQ(chdir("Pics"), 0);
    write_file("longfilename2.mag", "other folder");
    // In Pics the name ~1 belongs to longfilename2.mag. If the remembered names were tied to the
    // path text alone, this would open "first" from the folder above.
    EXPECT_TRUE(opens_with("longfi~1.mag", "other folder"));
    ASSERT_EQ(chdir(root.c_str()), 0);
}

// Each search record keeps what its own pattern found while other searches
// come and go, as a transfer area of its own does on DOS.
TEST_F(DosSearch, SearchesTakenInTurnEachGoOnWhereTheyWere)
{
    for (const char* folder : {"one", "two"})
        ASSERT_EQ(mkdir(folder, 0755), 0);
    for (const char* name : {"one/a.mag", "one/b.mag", "one/c.mag", "one/longfilename.mag", "two/x.mki", "two/y.mki"})
        write_file(name);
    // Two records are live at once. The position of a search must be kept per record, or the calls
    // below would continue each other's lists.
    FindRecord first, second;
    Names firsts, seconds;
    int first_status = find_first_file("one\\*.mag", 0, first);
    int second_status = find_first_file("two\\*.*", 0, second);
    while (first_status == 0 || second_status == 0) {
        if (first_status == 0) {
            firsts.push_back(first.name);
            // Runs from start to end in the folder that the second record is still going through,
            // between two of its steps.
            EXPECT_EQ(search("two\\x.*"), Names{"X.MKI"}); // yet another search between
            first_status = find_next_file(first);
        }
        if (second_status == 0) {
            seconds.push_back(second.name);
            second_status = find_next_file(second);
        }
    }
    EXPECT_EQ(firsts, (Names{"A.MAG", "B.MAG", "C.MAG", "LONGFI~1.MAG"}));
    EXPECT_EQ(seconds, (Names{"X.MKI", "Y.MKI"}));
    EXPECT_NE(find_next_file(first), 0);
}

// d: as the start-up mounts it for host paths.
TEST_F(DosSearch, HostDriveHoldsAFolderOrJustSomeFiles)
{
    // The path of each file is also its content, so an open shows which of the files with the same
    // name was reached.
    for (const char* name : {"pics/a.mag", "pics/b.mki", "pics/long picture.mag", "pics/sub/c.mag", "other/a.mag",
                             "other/Long Picture.mag", "other/.hidden.mag"}) {
        std::filesystem::create_directories(std::filesystem::path(name).parent_path());
        write_file(name, name);
    }
    EXPECT_EQ(search("d:*.*"), Names{}) << "nothing mounted";

    dos_mount_folder(root + "/pics");
    EXPECT_EQ(search("d:*.*"), (Names{"A.MAG", "B.MKI", "LONGPI~1.MAG"}));
    EXPECT_EQ(search("D:\\sub\\*.mag"), Names{"C.MAG"});
    // The mounted folder is no ceiling: ".." leads from pics to its neighbour other.
    EXPECT_EQ(search("d:\\..\\other\\*.mag"), (Names{"A.MAG", "LONGPI~1.MAG"}));
    std::string host_path;
    ASSERT_TRUE(dos_resolve_directory("d:", "", host_path));
    EXPECT_TRUE(std::filesystem::equivalent(host_path, "pics"));

    // The order given, each file once; names that meet: the first keeps it.
    dos_mount_files({"other/Long Picture.mag", "pics/a.mag", root + "/pics/a.mag", "pics/long picture.mag",
                     "other/a.mag", "other/.hidden.mag", "missing.mag", "pics/sub"});
    // In the order the files were given, not sorted as a folder would be. The hidden file is
    // reported with mask 0, since it was named outright.
    const Names all = {"LONGPI~1.MAG", "A.MAG", "LONGPI~2.MAG", "A~1.MAG", "HIDDEN~1.MAG"};
    EXPECT_EQ(search("d:*.*"), all);
    EXPECT_EQ(search("d:\\*.*"), all);
    EXPECT_EQ(search("d:a*.mag"), (Names{"A.MAG", "A~1.MAG"}));
    EXPECT_EQ(search("d:sub\\*.*"), Names{});
    // Files picked one by one have no host folder in common, so there is none to resolve to.
    EXPECT_FALSE(dos_resolve_directory("d:", "", host_path));
    const Opened opened[] = {
        {"d:longpi~1.mag", "other/Long Picture.mag"},
        {"d:\\a~1.mag", "other/a.mag"},
        {"d:a.mag", "pics/a.mag"},
        {"d:sub\\c.mag", nullptr},
        {"d:b.mki", nullptr},
    };
    for (const Opened& row : opened) {
        SCOPED_TRACE(row.path);
        EXPECT_TRUE(opens_with(row.path, row.content));
    }
    // Each search sees which of the files are there now.
    ASSERT_EQ(unlink("pics/a.mag"), 0);
    // The aliases were settled at the mount: with A.MAG gone, A~1.MAG does not move up into its
    // place.
    EXPECT_EQ(search("d:*.*"), (Names{"LONGPI~1.MAG", "LONGPI~2.MAG", "A~1.MAG", "HIDDEN~1.MAG"}));
    EXPECT_TRUE(opens_with("d:a.mag", nullptr));
    EXPECT_TRUE(dos_name_fits("A.mag"));
    EXPECT_FALSE(dos_name_fits("long picture.mag"));
    EXPECT_FALSE(dos_name_fits(".hidden"));
    EXPECT_TRUE(dos_name_fits("表紙.mag"));
    // An empty path unmounts d:. The mount is not part of the fixture, so it has to be undone here
    // before another test runs.
    dos_mount_folder("");
    EXPECT_EQ(search("d:*.*"), Names{});
}

// Each call runs in a child that an alarm ends if the open waits.
TEST_F(DosSearch, FifoRefusedWithoutWaiting)
{
    ASSERT_EQ(mkfifo("f.mag", 0644), 0);
    ASSERT_EQ(symlink("f.mag", "l.mag"), 0);
    // Opening a FIFO to read normally waits for a writer. If that happened, the alarm's signal
    // would kill the child, and death by a signal is not an exit with code 0. _Exit skips
    // destructors, so the child leaves the test folder alone.
    EXPECT_EXIT(
        {
            alarm(5);
            std::_Exit(open_host_file("f.mag") == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The link is followed to what it names, so a FIFO behind a link is refused in the same way.
    EXPECT_EXIT(
        {
            alarm(5);
            std::_Exit(open_host_file("l.mag") == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            alarm(5);
            std::_Exit(open_stream("f.mag", "rb") == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // These do not wait when opened, so they need no child. A device and a folder exist and are
    // still refused, because they are not regular files.
    EXPECT_EQ(open_host_file("/dev/null"), nullptr);
    EXPECT_EQ(open_host_file("."), nullptr);
    EXPECT_EQ(open_host_file("missing"), nullptr);
}

// A FIFO put in place of a file after the search: the open is refused.
TEST_F(DosSearch, FileReplacedByFifoAfterTheSearch)
{
    write_file("pic.mag", "X");
    EXPECT_EQ(search("*.mag"), Names{"PIC.MAG"});
    std::string host_path;
    // Resolved while pic.mag is still a regular file. The path stays valid after the swap, so the
    // refusal has to come from a check made at the open, not from this one.
    ASSERT_TRUE(dos_resolve_file("pic.mag", host_path));
    ASSERT_EQ(unlink("pic.mag"), 0);
    ASSERT_EQ(mkfifo("pic.mag", 0644), 0);
    EXPECT_EXIT(
        {
            alarm(5);
            std::_Exit(open_host_file(host_path) == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(DosSearch, UnreadableDirectoryIsNoMatch)
{
    write_file("file");
    EXPECT_TRUE(dos_directory_view("missing").empty());
    EXPECT_TRUE(dos_directory_view("file").empty());
    ASSERT_EQ(mkdir("closed", 0755), 0);
    write_file("closed/x.mag");
    // Shows that the file can be found while the folder is readable, so that the later miss comes
    // from the permissions.
    EXPECT_EQ(search("closed\\*.*"), Names{"X.MAG"});
    ASSERT_EQ(chmod("closed", 0), 0);
    // mkdtemp makes the folder for its owner alone. Without this the other user could not get as
    // far as "closed", and the search would fail for the wrong reason.
    ASSERT_EQ(chmod(".", 0755), 0);
    // Root reads every folder: the search then runs as nobody.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                std::_Exit(2);
            FindRecord record;
            std::_Exit(find_first_file("closed\\*.*", 0, record) != 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // Opened again so that TearDown can delete what is inside.
    ASSERT_EQ(chmod("closed", 0755), 0);
}

int breaks_seen = 0;
// The handler is a plain function without an argument, so its count lives in a global. With 1
// returned, the interrupted search goes on and still reports its file.
int count_break()
{
    ++breaks_seen;
    return 1;
}

// Sets the pending flag by hand before a search call and expects one run of the handler together
// with the normal result of the search.
TEST_F(DosSearch, BreakNoticedAtEachSearchCall)
{
    write_file("a.mag");
    write_file("b.mag");
    set_break_handler(count_break);
    breaks_seen = 0;
    FindRecord record;
    machine_break_pending = 1;
    EXPECT_EQ(find_first_file("*.mag", 0, record), 0);
    EXPECT_EQ(breaks_seen, 1);
    EXPECT_STREQ(record.name, "A.MAG");
    machine_break_pending = 1;
    EXPECT_EQ(find_next_file(record), 0);
    EXPECT_EQ(breaks_seen, 2);
    EXPECT_STREQ(record.name, "B.MAG");
    EXPECT_NE(find_next_file(record), 0);
    // No break was pending for the last call, so the count stays at 2. This also shows that the
    // call before it used up its flag.
    EXPECT_EQ(breaks_seen, 2);
    // Flag and handler belong to the whole process; left set, they would reach into the tests that
    // follow.
    machine_break_pending = 0;
    set_break_handler(nullptr);
}

} // namespace
