// The MKI viewer before it draws: comment, information block, refusals,
// memory; and one real file through the real program.
#include <gtest/gtest.h>

#include "display/display.h"
#include "driver/driver.h"
#include "machine/machine.h"
#include "mki/mki.h"
#include "tests/mki/mki_fixtures.h"

namespace {

// The information block with its numbers as printed.
std::string info_block(const std::string& position, const std::string& mode, const std::string& flag_b,
                       const std::string& pixel_a, const std::string& pixel_b)
{
    // The arguments are inserted as they come, so callers pad the three sizes to five columns ("
    // 7") and give the mode in hex as it is printed ("01", "100"). The text is turned into
    // Shift-JIS because the console is compared byte for byte.
    return sjis("\n表示位置 " + position + "\nスクリーンモード $" + mode + "\nサイズ フラグＢ         " + flag_b +
                "\n       ピクセルデータＡ " + pixel_a + "\n       ピクセルデータＢ " + pixel_b + "\n");
}

TEST(MkiHeader, PrintsTheCommentUpToTheFirst1A)
{
    struct Row {
        const char* name;
        std::string comment; // 24 bytes
        std::string printed;
    };
    // A literal is split after \x1A where a hex digit follows, because a C++ hex escape takes in
    // every hex digit after it: unsplit, the A and B of "\x1AAB" would belong to the escape.
    const Row rows[] = {
        {"1Ah first", "\x1A" "ABCDEFGHIJKLMNOPQRSTUVW", ""},
        {"no 1Ah: all 24 bytes", "ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKLMNOPQRSTUVWX"},
        {"text after 1Ah is read, not printed", "Hello\x1AWorld.............", "Hello"},
        {"a second 1Ah changes nothing", "ab\x1A" "cd\x1A" "ef................", "ab"},
        // "桜" in Shift-JIS, then a NUL and an FFh byte
        {"any other byte goes out as it is", std::string("\x8D\xF7\0\xFFx\x1A..................", 24),
         std::string("\x8D\xF7\0\xFFx", 5)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The signature takes 8 bytes and the comment 24, which puts the header at offset 32. A
        // row of another length would move the header and test something else.
        ASSERT_EQ(row.comment.size(), 24u);
        ViewerState state;
        MkiFileParts parts = encode_mki_parts(blank_picture(400));
        parts.comment = row.comment;
        show_picture(write_mki(parts));
        EXPECT_EQ(state.console, ": MAKI01A " + row.printed + "\n");
        EXPECT_EQ(read_draw_trace(state.trace()).steps, 400); // the header was found at offset 32
    }
}

TEST(MkiHeader, FileEndingInsideTheCommentPrintsFFAndIsRefused)
{
    ViewerState state;
    // Eight bytes of signature and two of comment. The 22 missing comment bytes read as FFh, and
    // as none of them is 1Ah, each is printed before the refusal.
    Bytes file = {'M', 'A', 'K', 'I', '0', '1', 'A', ' ', 'A', 'B'};
    show_picture(file);
    EXPECT_EQ(state.console, ": MAKI01A AB" + std::string(22, '\xFF') + "\n" + UNSUPPORTED);
    EXPECT_EQ(state.trace(), "");
}

TEST(MkiHeader, InformationBlockWithI)
{
    struct Row {
        const char* name;
        MkiFields header;
        size_t cut; // file length, 0: whole
        std::string block;
        bool drawn;
        uint8_t double_lines;
    };
    // The ends are stored one past the last pixel and printed less one: 640 gives 639, and 0 wraps
    // in 16 bits to 65535. In the cut file, x_end lies at offset 32 + 12 = 44, so a length of 45
    // keeps its high byte 02h only; 02FFh is 767 and prints as 766.
    const Row rows[] = {
        {"a 200-line picture at the full screen", {1234, 65535, 7, 1, 0, 0, 640, 400}, 0,
         info_block("(0,0)-(639,399)", "01", " 1234", "65535", "    7"), true, 1},
        {"mode 0100h is printed whole and is 400 lines", {0, 0, 0, 0x0100, 0, 0, 640, 400}, 0,
         info_block("(0,0)-(639,399)", "100", "    0", "    0", "    0"), true, 0},
        {"ends of 0 print 65535", {0, 0, 0, 0, 0, 0, 0, 0}, 0,
         info_block("(0,0)-(65535,65535)", "00", "    0", "    0", "    0") + UNSUPPORTED, false, 0},
        {"an end of (639,399) is refused after the block", {10, 20, 30, 0xFE, 0, 0, 639, 399}, 0,
         info_block("(0,0)-(638,398)", "FE", "   10", "   20", "   30") + UNSUPPORTED, false, 0},
        {"a start of (3,1)", {0, 0, 0, 0, 3, 1, 640, 400}, 0,
         info_block("(3,1)-(639,399)", "00", "    0", "    0", "    0") + UNSUPPORTED, false, 0},
        // x_end reads 02h and FFh, y_end FFFFh
        {"a file ending inside x_end", {0, 0, 0, 0, 0, 0, 640, 400}, 45,
         info_block("(0,0)-(766,65534)", "00", "    0", "    0", "    0") + UNSUPPORTED, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ViewerState state;
        option_flags |= OPT_INFO;
        // The picture data is encoded first and the header replaced afterwards, so every row has
        // the same 400-line data behind it, whatever its header claims.
        MkiFileParts parts = encode_mki_parts(blank_picture(400));
        parts.header = row.header;
        Bytes file = write_mki(parts);
        if (row.cut)
            file.resize(row.cut);
        show_picture(file);
        // The first comparison, in UTF-8, makes a failure readable; the second holds the exact
        // bytes to account.
        EXPECT_EQ(utf8(state.console), utf8(": MAKI01A \n" + row.block));
        EXPECT_EQ(state.console, ": MAKI01A \n" + row.block);
        EXPECT_EQ(read_draw_trace(state.trace()).steps, row.drawn ? 400 : 0);
        // A refused file is not checked for line doubling; for a drawn one, mode 1 sets it and
        // mode 0100h does not.
        if (row.drawn) {
            EXPECT_EQ(mki_double_lines, row.double_lines);
        }
    }
}

TEST(MkiHeader, RefusesAnythingButTheWholeScreen)
{
    struct Row {
        const char* name;
        uint16_t x_start, y_start, x_end, y_end;
    };
    const Row rows[] = {
        {"end (639,399)", 0, 0, 639, 399}, {"start (0,1)", 0, 1, 640, 400},   {"start (1,0)", 1, 0, 640, 400},
        {"half height", 0, 0, 640, 200},   {"one column more", 0, 0, 641, 400}, {"one line more", 0, 0, 640, 401},
        {"ends of 0", 0, 0, 0, 0},         {"all FFFFh", 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ViewerState state;
        MkiEncodeOptions options;
        options.x_start = row.x_start;
        options.y_start = row.y_start;
        options.x_end = row.x_end;
        options.y_end = row.y_end;
        // The picture is not blank, so pixels drawn in spite of the refusal would show up in the
        // comparison with empty planes below.
        show_picture(encode_mki(make_test_picture(640, 400, 3), options));
        EXPECT_EQ(state.console, ": MAKI01A \n" + UNSUPPORTED);
        EXPECT_EQ(state.trace(), ""); // no palette, no scroll, no pause
        // Eight 16-bit fields from offset 32 end at 48.
        EXPECT_EQ(stream_position(), 48); // the palette is not read
        EXPECT_TRUE(same_pixels(plane_pixels(), std::vector<uint8_t>(640 * 400, 0)));
        // The buffer is already allocated when the size is tested, so the refusal has to give it
        // back.
        EXPECT_TRUE(arena_is_free());
    }
}

// The allocation comes before the size test.
TEST(MkiHeader, NoMemoryForTheBuffer)
{
    struct Row {
        const char* name;
        uint16_t x_end;
        bool info;
    };
    const Row rows[] = {
        {"a picture it would show", 640, false},
        {"a picture it would refuse", 639, false},
        {"with /I, after the block", 640, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ViewerState state;
        if (row.info)
            option_flags |= OPT_INFO;
        // Holding this much leaves too little for the viewer's buffer. The assertion after it
        // matters: had this allocation failed, the viewer could find its memory and the row would
        // prove nothing.
        void* held = far_alloc(500000);
        ASSERT_NE(held, nullptr);
        MkiEncodeOptions options;
        // With 639 the size test would refuse the picture, yet the expected message is the one
        // about memory, which shows which test comes first.
        options.x_end = row.x_end;
        options.flag_b_size = 1;
        options.pixel_a_size = 2;
        options.pixel_b_size = 3;
        show_picture(encode_mki(make_test_picture(640, 400, 3), options));
        std::string block = row.info ? info_block("(0,0)-(639,399)", "00", "    1", "    2", "    3") : "";
        EXPECT_EQ(state.console, ": MAKI01A \n" + block + NO_MEMORY);
        EXPECT_EQ(state.trace(), "");
        EXPECT_EQ(stream_position(), 48);
        EXPECT_TRUE(same_pixels(plane_pixels(), std::vector<uint8_t>(640 * 400, 0)));
        far_free(held);
    }
}

TEST(MkiProgram, ShowsARealFile)
{
    TempDir dir;
    Picture picture = make_test_picture(640, 200, 21);
    picture.comment = sjis("桜の木");
    MkiEncodeOptions options;
    // With this option the program announces the file as MAKI01B, where the tests above see
    // MAKI01A.
    options.four_lines = true;
    dir.write("SAKURA.MKI", encode_mki(picture, options));

    ProgramRun run;
    run.args = {"SAKURA.MKI"};
    run.cwd = dir.path;
    run.env = {{"PC98_CAPTURE", (dir.path / "captures").string()}};
    ProgramResult result = run_hinoki(run);
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.timed_out);
    EXPECT_NE(result.out.find("\033*\033[5mSAKURA  .MKI: MAKI01B " + sjis("桜の木") + "\n"), std::string::npos)
        << result.out;

    Capture shown = read_capture(dir.path / "captures" / "0001.png"); // at the pause
    ASSERT_EQ(shown.pixels.size(), 640u * 400u);
    // The picture has 200 lines, so the expected screen holds each of them twice.
    EXPECT_TRUE(same_pixels(shown.pixels, screen_of(picture)));
    ASSERT_EQ(shown.palette.size(), 16u);
    // The file's palette is in the order green, red, blue, and only the upper four bits of a byte
    // count. Multiplying by 17 spreads them over 0 to 255: A7h gives 10, and 10 * 17 = 170.
    for (size_t e = 0; e < 16; ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(shown.palette[e][0], (picture.palette[3 * e + 1] >> 4) * 17); // red
        EXPECT_EQ(shown.palette[e][1], (picture.palette[3 * e] >> 4) * 17);     // green
        EXPECT_EQ(shown.palette[e][2], (picture.palette[3 * e + 2] >> 4) * 17); // blue
    }
}

} // namespace
