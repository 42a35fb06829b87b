// Lowering, splitting and merging of DOS paths, Shift-JIS names included.
#include <gtest/gtest.h>

#include <string>

#include "dos/dos.h"

namespace {

// Shift-JIS characters; the second bytes of HYOU and SO are '\'.
#define HYOU "\x95\x5C" // 表
// Neither byte of this one is a letter or a separator, unlike the others. Each macro is a whole
// literal that joins its neighbours in the rows; the break between literals also ends a hex
// escape, which would otherwise swallow a following letter such as A.
#define SHI "\x8E\x86"  // 紙
#define SO "\x83\x5C"   // ソ
#define KA_A "\x83\x41" // ア, second byte 'A'; lowered it would be ヂ
#define KA_I "\x83\x43" // イ, second byte 'C'

TEST(DosPath, LowerCaseAscii)
{
    struct Row {
        const char* label;
        const char* text;
        const char* expected;
    };
    // The function has to walk by characters, not bytes: the second byte of a pair stays even if
    // it looks like a capital, while a letter after the pair is lowered. A lead byte just before
    // the NUL has no second byte, and the walk must not step over the end.
    const Row rows[] = {
        {"letters", "PIC.MAG", "pic.mag"},
        {"mixed", "/D5k Z:\\Pics", "/d5k z:\\pics"},
        {"already lower", "abc", "abc"},
        {"empty", "", ""},
        {"second bytes A and C stay", KA_A KA_I ".MAG", KA_A KA_I ".mag"},
        {"letter after a double-byte character", KA_A "A", KA_A "a"},
        {"half-width katakana is one byte", "\xB1" "A", "\xB1" "a"},
        {"lead byte at the end", "AB\x83", "ab\x83"},
        {"Japanese folder", "Z:\\" HYOU SHI "\\PIC.MAG", "z:\\" HYOU SHI "\\pic.mag"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::string text = row.text;
        // The text is changed in place and keeps its length; data() gives a writable buffer that
        // ends in a NUL.
        lower_case_ascii(text.data());
        EXPECT_EQ(text, row.expected);
    }
}

// A path and the parts expected from it, after any cutting. The strings are std::string so that
// rows can build long paths by repetition.
struct SplitRow {
    const char* label;
    std::string path;
    std::string drive;
    std::string directory;
    std::string name;
    std::string extension;
};

void expect_split(const SplitRow& row)
{
    SCOPED_TRACE(row.label);
    // The buffers start with "?" so that a part missing from the path must really be written as an
    // empty string; an untouched buffer would fail.
    char drive[DRIVE_SIZE] = "?";
    char directory[DIR_SIZE] = "?";
    char name[NAME_SIZE] = "?";
    char extension[EXT_SIZE] = "?";
    split_path(row.path.c_str(), drive, directory, name, extension);
    EXPECT_EQ(drive, row.drive);
    EXPECT_EQ(directory, row.directory);
    EXPECT_EQ(name, row.name);
    EXPECT_EQ(extension, row.extension);
}

TEST(DosPath, SplitPath)
{
    // 65 characters are the most a directory keeps; a name keeps 8 and an extension 4 with its
    // dot. A cut never halves a double-byte character: seven letters and a pair would be nine
    // bytes, so the name ends after the letters.
    const std::string a65(65, 'a');
    // Leading blanks are skipped before the 80 bytes are counted. With 75 letters, the separator,
    // "b" and ".ma" the count is full, and the "g" is lost. A pair whose first byte is the 80th is
    // dropped whole, which is why the row with 76 letters ends in "bb".
    const SplitRow rows[] = {
        {"all parts", "a:\\pics\\pic.mag", "a:", "\\pics\\", "pic", ".mag"},
        {"name only", "pic", "", "", "pic", ""},
        {"wildcards", "pic.m*", "", "", "pic", ".m*"},
        {"drive and name", "a:pic.mag", "a:", "", "pic", ".mag"},
        {"drive only", "z:", "z:", "", "", ""},
        {"slashes", "z:/home/me/*.mag", "z:", "/home/me/", "*", ".mag"},
        {"mixed separators", "pics/sub\\x", "", "pics/sub\\", "x", ""},
        {"directory only", "pics\\", "", "pics\\", "", ""},
        {"leading blanks", "   pic.mag", "", "", "pic", ".mag"},
        {"dot in a folder", "pics.old\\pic", "", "pics.old\\", "pic", ""},
        {"last dot", "a.b.c", "", "", "a.b", ".c"},
        {"long name and extension cut", "verylongname.extension", "", "", "verylong", ".ext"},
        {"colon not second", "ab:c", "", "", "ab:c", ""},
        {"a lead byte and ':' are one character, no drive", "\x83:x.mag", "", "", "\x83:x", ".mag"},
        {"empty", "", "", "", "", ""},
        {"double-byte name ending in 0x5C", SO ".mag", "", "", SO, ".mag"},
        {"double-byte folder ending in 0x5C", HYOU "\\" SO SO ".mag", "", HYOU "\\", SO SO, ".mag"},
        {"0x5C second bytes are no separators", "z:\\" HYOU SHI SO "\\" HYOU ".mki", "z:", "\\" HYOU SHI SO "\\",
         HYOU, ".mki"},
        {"name cut before a double-byte character", "abcdefg" KA_A ".mag", "", "", "abcdefg", ".mag"},
        {"name of four double-byte characters", HYOU SHI HYOU SHI HYOU, "", "", HYOU SHI HYOU SHI, ""},
        {"extension cut before a double-byte character", "x.ab" SO, "", "", "x", ".ab"},
        {"directory cut to 65", a65 + "bcd\\pic.mag", "", a65, "pic", ".mag"},
        {"directory of 65 with its separator", std::string(64, 'a') + "\\p.m", "", std::string(64, 'a') + "\\", "p",
         ".m"},
        {"directory cut before a double-byte character", std::string(64, 'a') + SO "\\p", "", std::string(64, 'a'),
         "p", ""},
        {"only 80 bytes looked at", std::string(79, 'a') + "\\b.mag", "", a65, "", ""},
        {"80 bytes after the blanks", "  " + std::string(75, 'a') + "\\b.mag", "", a65, "b", ".ma"},
        {"double-byte character across byte 80", std::string(76, 'a') + "\\bb" SO, "", a65, "bb", ""},
    };
    for (const SplitRow& row : rows)
        expect_split(row);
}

TEST(DosPath, SplitPathOutputsMayBeAbsent)
{
    char name[NAME_SIZE];
    char extension[EXT_SIZE];
    // A null output only means that the part is not wanted; the drive and directory must still be
    // passed over to find the name.
    split_path("a:\\pics\\pic.mag", nullptr, nullptr, name, extension);
    EXPECT_STREQ(name, "pic");
    EXPECT_STREQ(extension, ".mag");
    char drive[DRIVE_SIZE];
    split_path("a:\\pics\\pic.mag", drive, nullptr, nullptr, nullptr);
    EXPECT_STREQ(drive, "a:");
}

TEST(DosPath, MergePath)
{
    struct Row {
        const char* label;
        const char* drive;
        const char* directory;
        const char* name;
        const char* extension;
        const char* expected;
    };
    // A separator or dot is added only where a part is present and lacks it, so null or empty
    // parts leave no stray characters. A directory ending in a double-byte character with second
    // byte 5Ch still needs its separator, since that byte is half of a character.
    const Row rows[] = {
        {"all parts", "a:", "\\pics", "pic", ".mag", "a:\\pics\\pic.mag"},
        {"directory with its separator", "", "pics\\", "pic", ".mag", "pics\\pic.mag"},
        {"directory ending in a slash", "", "pics/", "pic", ".mag", "pics/pic.mag"},
        {"extension without its dot", "", "", "pic", "mag", "pic.mag"},
        {"no extension", "", "", "PIC", "", "PIC"},
        {"default extension", "", "", "pic", ".M*", "pic.M*"},
        {"drive letter only taken", "z:", "", "x", "", "z:x"},
        {"absent parts", nullptr, nullptr, "pic", nullptr, "pic"},
        {"all absent", nullptr, nullptr, nullptr, nullptr, ""},
        {"directory ending in a double-byte 0x5C", "", HYOU, "pic", ".mag", HYOU "\\pic.mag"},
        {"double-byte folder with its separator", "", "\\" SO "\\", SO, ".mag", "\\" SO "\\" SO ".mag"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // With "?" in the buffer, the row without any parts passes only if an empty string is
        // written.
        char out[PATH_SIZE] = "?";
        EXPECT_TRUE(merge_path(out, sizeof out, row.drive, row.directory, row.name, row.extension));
        EXPECT_STREQ(out, row.expected);
    }
}

TEST(DosPath, MergePathCapacity)
{
    // The capacity includes the NUL: "abc.mag" has seven characters and just fits in eight bytes,
    // while "abcd.mag" would need nine.
    char out[8] = "?";
    EXPECT_TRUE(merge_path(out, sizeof out, "", "", "abc", ".mag"));
    EXPECT_STREQ(out, "abc.mag");
    EXPECT_FALSE(merge_path(out, sizeof out, "", "", "abcd", ".mag"));
    // A failed merge leaves an empty string, not a shortened path that could name another file.
    EXPECT_STREQ(out, "");
    // With a capacity of 0 there is no room even for the NUL, so the call can only report failure.
    EXPECT_FALSE(merge_path(out, 0, "", "", "a", ""));
}

// The longest parts split_path leaves: a directory of 66 cut to 65 loses its
// separator, merge_path adds it back, and 2 + 66 + 8 + 4 = 80 characters do
// not fit the 79 of a path buffer.
TEST(DosPath, EightyCharacterPath)
{
    // 65 letters and the separator make a directory of 66; with the drive's 2 and the 12 of
    // "namename.ext" the pattern has 80 characters, all within the bytes split_path looks at.
    const std::string folder = std::string(65, 'd') + "\\";
    const std::string pattern = "a:" + folder + "namename.ext";
    ASSERT_EQ(pattern.size(), 80u);
    expect_split({"80 characters", pattern, "a:", std::string(65, 'd'), "namename", ".ext"});

    char drive[DRIVE_SIZE];
    char directory[DIR_SIZE];
    char name[NAME_SIZE];
    char extension[EXT_SIZE];
    split_path(pattern.c_str(), drive, directory, name, extension);
    char out[PATH_SIZE] = "?";
    EXPECT_FALSE(merge_path(out, sizeof out, drive, directory, name, extension));
    EXPECT_STREQ(out, "");

    // One character less fits exactly: 79 characters and the NUL.
    const std::string shorter = "a:" + std::string(64, 'd') + "\\namename.ext";
    ASSERT_EQ(shorter.size(), 79u);
    // Here the directory is 64 letters and its separator, exactly the 65 that are kept. Nothing is
    // cut, so splitting and merging give back the same path.
    split_path(shorter.c_str(), drive, directory, name, extension);
    EXPECT_TRUE(merge_path(out, sizeof out, drive, directory, name, extension));
    EXPECT_EQ(std::string(out), shorter);
}

} // namespace
