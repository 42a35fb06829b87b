// The MAG viewer around the decoding: comment, information block, refusals,
// odd flag lengths, cut-short pictures, the pace of scroll and palette, the
// pauses of tall pictures and a run of the real program.
#include <cstdio>
#include <cstring>
#include <functional>

#include "display/display.h"
#include "driver/driver.h"
#include "mag/mag.h"
#include "tests/mag/mag_support.h"

namespace {

// Passes whole MAG files to show_picture and compares what it leaves behind: console text, trace,
// planes, palette and memory. Each table row gets its own MagViewer, so no row sees the history of
// another. Many tests encode a valid picture, change the MagFile, call fit_mag_offsets where the
// offsets should follow the change, and write it out; leaving that call out keeps a deliberately
// wrong header. Trace checks look just at the part added after trace_before. The last test runs
// the real program on a file instead.
TEST(MagShowTest, CommentBreaksOnceAfterItsTwentyThirdByte)
{
    struct Case {
        const char* name;
        std::string comment;
        bool ended; // by 0x1A, else by the end of the file
        std::string printed;
    };
    // The longest comment without a break of its own: 23 bytes print as themselves and one line
    // end, while a 24th byte gives a23, a line end, that byte and a second line end.
    const std::string a23(23, 'a');
    // The twelve kana are 24 bytes in Shift-JIS, so the break after 23 splits the last one.
    // Strings holding NUL are built with an explicit length, since a plain literal would end at
    // the first NUL.
    const Case cases[] = {
        {"empty", "", true, "\n"},
        {"5 bytes", "abcde", true, "abcde\n"},
        {"22 bytes", std::string(22, 'b'), true, std::string(22, 'b') + "\n"},
        {"23 bytes: its own line end only", a23, true, a23 + "\n"},
        {"24 bytes", a23 + "c", true, a23 + "\nc\n"},
        {"30 bytes", a23 + "1234567", true, a23 + "\n1234567\n"},
        {"100 bytes: no second break", a23 + std::string(77, 'd'), true, a23 + "\n" + std::string(77, 'd') + "\n"},
        {"1000 bytes", a23 + std::string(977, 'e'), true, a23 + "\n" + std::string(977, 'e') + "\n"},
        {"bytes pass unchanged, a break inside a double-byte character too",
         sjis("あいうえおかきくけこさし"), true,
         sjis("あいうえおかきくけこさし").substr(0, 23) + "\n" + sjis("あいうえおかきくけこさし").substr(23) + "\n"},
        {"NUL, FFh and escape bytes", std::string("x\0\xFF\033y", 5), true, std::string("x\0\xFF\033y\n", 6)},
        {"a NUL as the 23rd byte", std::string(22, 'f') + std::string(1, '\0') + "g", true,
         std::string(22, 'f') + std::string(1, '\0') + "\ng\n"},
        {"the file ends in the comment", "abc", false, "abc\n" + UNSUPPORTED},
        {"the file ends right after the signature", "", false, "\n" + UNSUPPORTED},
    };
    Picture picture = make_test_picture(16, 4, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MagViewer state;
        // Taken after the viewer is built, so that the events of its setup are not counted as the
        // picture's.
        std::string trace_before = state.trace();
        Bytes file;
        if (c.ended) {
            picture.comment = c.comment;
            file = encode_mag(picture);
        } else {
            // Written by hand because the file must stop inside the comment, with no 0x1A and no
            // header after it. The comment still gets its line end before the refusal message.
            std::string bytes = "MAKI02  " + c.comment;
            file.assign(bytes.begin(), bytes.end());
        }
        show_picture(file);
        EXPECT_EQ(state.console, ": MAKI02  " + c.printed);
        if (!c.ended) {
            EXPECT_EQ(trace_summary(state.trace().substr(trace_before.size())), "") << "nothing is drawn";
        }
    }
}

// A long comment reaches the console in runs whatever its bytes are: NUL
// bytes cost no more than text (each console write is one write() to
// standard output).
TEST(MagShowTest, LongCommentGoesOutInRunsWhateverItsBytes)
{
    struct Case {
        const char* name;
        std::string comment;
    };
    // Becomes t, NUL, NUL, t, NUL, NUL and so on, 5000 bytes in all: no stretch of text is longer
    // than one byte, so output split at each NUL would need far too many writes.
    std::string mixed;
    for (int i = 0; i < 5000; ++i)
        mixed += i % 3 ? std::string(1, '\0') : std::string("t");
    const Case cases[] = {
        {"text", std::string(10000, 't')},
        {"NUL bytes", std::string(10000, '\0')},
        {"NUL bytes and text", mixed},
    };
    Picture picture = make_test_picture(16, 4, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MagViewer state;
        picture.comment = c.comment;
        // The counter keeps running from one case to the next, so only the difference belongs to
        // this picture.
        unsigned long writes_before = console_device_writes;
        show_picture(encode_mag(picture));
        std::string printed = c.comment.substr(0, 23) + "\n" + c.comment.substr(23) + "\n";
        // 10 is the length of ": MAKI02  ". Just the front of the console is compared, up to the
        // comment's last line end.
        EXPECT_EQ(state.console.substr(0, 10 + printed.size()), ": MAKI02  " + printed);
        // Allows fewer than 200 writes for 10000 bytes and fewer than 100 for 5000; writing byte
        // by byte would take thousands.
        EXPECT_LT(console_device_writes - writes_before, c.comment.size() / 50) << "not in runs";
    }
}

// The information block, from the Unicode of its format.
std::string information_text(const MagFile& f)
{
    char text[1024];
    // %5lu pads to five places but never cuts, so a larger number widens its line. The casts make
    // the arguments match %lu whatever the width of the fields' type.
    std::snprintf(text, sizeof text,
                  "\n表示位置 (%u,%u)-(%u,%u)\nスクリーンモード $%02X\n機種コード       $%02X\n"
                  "機種依存フラグ   $%02X\nオフセット フラグＡ       %5lu\n           フラグＢ       %5lu\n"
                  "           ピクセルデータ %5lu\nサイズ     フラグＢ       %5lu\n           ピクセルデータ %5lu\n",
                  unsigned(f.x_start), unsigned(f.y_start), unsigned(f.x_last), unsigned(f.y_last),
                  unsigned(f.screen_mode), unsigned(f.model_code), unsigned(f.model_flags),
                  static_cast<unsigned long>(f.flag_a_offset), static_cast<unsigned long>(f.flag_b_offset),
                  static_cast<unsigned long>(f.pixel_offset), static_cast<unsigned long>(f.flag_b_size),
                  static_cast<unsigned long>(f.pixel_size));
    return sjis(text);
}

TEST(MagShowTest, InformationBlockByteForByte)
{
    struct Case {
        const char* name;
        std::function<void(MagFile&)> change;
        std::string after; // what follows the block
    };
    const Case cases[] = {
        {"a shown picture", [](MagFile&) {}, ""},
        {"small and large numbers",
         [](MagFile& f) {
             f.model_code = 0x0A;
             f.model_flags = 0xC3;
             // 75536 is 65536 + 10000: a reader that dropped the upper 16 bits would print 10000.
             f.pixel_size = 75536; // the bytes 10h 27h 01h 00h
             // A single digit, to show the padding: four spaces come before the 7.
             f.pixel_offset = 7;
         },
         ""},
        {"a refused picture: the block, then the message", [](MagFile& f) { f.screen_mode = 0x81; },
         UNSUPPORTED},
        {"no memory: the block, then the message", [](MagFile& f) { f.flag_b_size = 0xFFFFFFF0; },
         NO_MEMORY},
    };
    Picture picture = make_test_picture(640, 400, 4);
    picture.comment = "info";
    MagFile base = encode_mag_file(picture);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MagViewer state;
        option_flags = OPT_INFO;
        // A copy, so that one case's change does not reach the next. The offsets are not fitted
        // afterwards: the block has to print the header's values as they stand, even impossible
        // ones.
        MagFile file = base;
        c.change(file);
        Bytes bytes = write_mag_file(file);
        show_picture(bytes);
        EXPECT_EQ(state.console, ": MAKI02  info\n" + information_text(file) + c.after);
    }
    // Checks the helper itself, since the comparisons above rest on its text: 640 by 400 pixels
    // from the origin must read (0,0)-(639,399).
    std::string block = information_text(base);
    EXPECT_NE(block.find("(0,0)-(639,399)"), std::string::npos);
    EXPECT_NE(block.find("$00"), std::string::npos);
}

// A refused picture: its message, nothing drawn, no palette, no pause, its
// buffer released; and the next picture is shown as usual.
TEST(MagShowTest, RefusedPicturesLeaveEverythingAsItWas)
{
    struct Case {
        const char* name;
        std::function<void(MagFile&)> change;
        std::string message;
        uint32_t memory_taken = 0; // by someone else, before the picture
    };
    // The message depends on which check fails first. Rows expecting NO_MEMORY ask for buffers
    // that cannot be had, and that is noticed before the picture's own faults; rows expecting
    // UNSUPPORTED keep their sizes small enough to get past the memory.
    const Case cases[] = {
        {"screen mode bit 7", [](MagFile& f) { f.screen_mode |= 0x80; }, UNSUPPORTED},
        {"x_last left of x_start",
         [](MagFile& f) {
             f.x_start = 20;
             f.x_last = 10;
         },
         UNSUPPORTED},
        {"129 columns",
         [](MagFile& f) {
             f.x_last = 1031;
             // Flag A holds one bit per column and line, so 129 columns of 40 lines need 5160
             // bits. 700 bytes give 5600, which leaves the width as the reason for the refusal.
             f.flag_a.resize(700, 0x00);
             fit_mag_offsets(f);
         },
         UNSUPPORTED},
        {"a 200-line picture one column wide",
         [](MagFile& f) {
             // x_last 7 makes one column, which is accepted in a 400-line picture; the refusal
             // comes from joining it with the 200-line bit set next.
             f.x_last = 7;
             f.screen_mode |= 0x01;
         },
         UNSUPPORTED},
        {"flag offsets the wrong way round, by a small length",
         [](MagFile& f) {
             // Keeps the distance of 40 bytes while the sum wraps: 0xFFFFFFF0 + 40 is 0x18 in 32
             // bits. Unsigned subtraction still gives 40, so the length looks ordinary and only
             // comparing the offsets shows their order.
             uint32_t length = f.flag_b_offset - f.flag_a_offset;
             f.flag_a_offset = 0xFFFFFFF0;
             f.flag_b_offset = f.flag_a_offset + length;
         },
         UNSUPPORTED},
        {"fewer flag A bits than the header's lines", [](MagFile& f) { ++f.y_last; }, UNSUPPORTED},
        {"flag B one byte short within the picture",
         [](MagFile& f) {
             f.flag_b.pop_back();
             fit_mag_offsets(f);
         },
         UNSUPPORTED},
        {"flag B one byte short at the picture's last position",
         [](MagFile& f) {
             // 8 columns times 40 lines are 320 bits, or 40 bytes without spare bits, so bit 0 of
             // the last byte is the bottom right position. A failed ASSERT leaves just this
             // lambda, not the test.
             ASSERT_EQ(f.flag_a.size(), 40u) << "8 columns of 40 lines";
             if (f.flag_a.back() & 0x01) // the last position takes a flag B byte: the last one goes
                 f.flag_b.pop_back();
             else // or it is made to take one more than there is
                 f.flag_a.back() |= 0x01;
             fit_mag_offsets(f);
         },
         UNSUPPORTED},
        {"no flag B at all",
         [](MagFile& f) {
             f.flag_b.clear();
             fit_mag_offsets(f);
         },
         UNSUPPORTED},
        {"flag A and flag B together past 32 bits", [](MagFile& f) { f.flag_b_size = 0xFFFFFFFF; },
         NO_MEMORY},
        {"flag A longer than the memory", [](MagFile& f) { f.flag_b_offset = f.flag_a_offset + 600000; },
         NO_MEMORY},
        {"flag offsets the wrong way round", [](MagFile& f) { f.flag_b_offset = f.flag_a_offset - 1; },
         NO_MEMORY},
        {"screen mode bit 7 without memory: the memory comes first",
         [](MagFile& f) {
             f.screen_mode |= 0x80;
             // Added to flag A's 40 bytes this stays within 32 bits, so the row tests a plain lack
             // of memory rather than an overflowing sum.
             f.flag_b_size = 0x7FFFFFFF;
         },
         NO_MEMORY},
        {"the memory all taken", [](MagFile&) {}, NO_MEMORY, DOS_ARENA_BYTES - 16},
    };
    Picture picture = make_test_picture(64, 40, 8);
    picture.comment = "no";
    MagFile base = encode_mag_file(picture);
    Picture next = make_test_picture(80, 30, 9);
    Bytes next_file = encode_mag(next);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MagViewer state;
        // Not zero, so that a pause made by mistake would appear in the trace.
        picture_delay_ms = 5;
        // The values 1 to 48 are all different and none is 0, so a cleared, reloaded or shifted
        // buffer would be noticed.
        for (int i = 0; i < 48; ++i)
            PaletteBuffer[i] = uint8_t(i + 1);
        uint8_t planes_before[4][PLANE_BYTES];
        std::memcpy(planes_before, machine_planes, sizeof planes_before);
        PaletteLevels palette_before[16];
        std::memcpy(palette_before, machine_palette, sizeof palette_before);
        // The last row leaves no more than 16 bytes, too few for the 40 of flag A alone. In the
        // other rows taken stays null.
        void* taken = c.memory_taken ? far_alloc(c.memory_taken) : nullptr;
        std::string trace_before = state.trace();

        MagFile file = base;
        c.change(file);
        show_picture(write_mag_file(file));

        EXPECT_EQ(state.console, ": MAKI02  no\n" + c.message);
        EXPECT_EQ(trace_summary(state.trace().substr(trace_before.size())), "");
        EXPECT_EQ(std::memcmp(planes_before, machine_planes, sizeof planes_before), 0) << "the planes changed";
        EXPECT_EQ(std::memcmp(palette_before, machine_palette, sizeof palette_before), 0);
        for (int i = 0; i < 48; ++i)
            ASSERT_EQ(PaletteBuffer[i], i + 1) << "palette byte " << i;
        EXPECT_EQ(MagFlagBuffer, nullptr);
        // Must come before the arena check, or the test's own block would be mistaken for a leaked
        // picture buffer.
        far_free(taken);
        EXPECT_TRUE(arena_is_free()) << "the picture's buffer was not released";

        // Shown in the same viewer, straight after the refusal, so anything the refused picture
        // left behind could spoil it.
        show_picture(next_file);
        EXPECT_TRUE(same_pixels(plane_pixels(), expected_screen(next))) << "the next picture";
    }
}

// Pictures that break a relation only below their last line are shown whole.
TEST(MagShowTest, FlagsPastTheLastLineNeverSpoilThePicture)
{
    struct Case {
        const char* name;
        int encoded_lines, header_lines;
        int set_flag_a_bytes; // appended all set, with no flag B for them
        int lines_drawn;
    };
    const Case cases[] = {
        // The blank fill after line 50 would end at 32800: it stops at the end of the planes.
        {"flag A bits past the last line are drawn after it", 50, 40, 0, 50},
        {"flag B runs out past the last line", 40, 40, 5, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MagViewer state;
        Picture picture = make_test_picture(64, c.encoded_lines, 11);
        MagFile file = encode_mag_file(picture);
        file.y_last = uint16_t(c.header_lines - 1);
        // At 64 pixels a byte of flag A is one line, so five bytes of FFh are five more lines
        // whose 40 positions each ask for a flag B byte that is not there.
        file.flag_a.resize(file.flag_a.size() + size_t(c.set_flag_a_bytes), 0xFF);
        fit_mag_offsets(file);
        show_picture(write_mag_file(file));

        EXPECT_EQ(state.console, ": MAKI02  \n");
        EXPECT_TRUE(same_pixels(plane_pixels(), expected_screen(picture, 0, false, 0, c.lines_drawn)));
    }
}

TEST(MagShowTest, OddFlagLengthsDropTheirPadBytes)
{
    struct Case {
        const char* name;
        int lines; // one flag A byte a line at 64 pixels
        int extra_flag_a_bytes;
        bool odd_flag_b;
    };
    const Case cases[] = {
        {"odd flag A, even flag B", 41, 0, false},
        {"even flag A, odd flag B", 40, 0, true},
        {"both odd", 41, 0, true},
        {"both even", 40, 0, false},
        {"odd flag A from a line of colour 0 after the picture", 40, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MagViewer state;
        Picture picture = make_test_picture(64, c.lines, 12);
        MagEncodeOptions options;
        options.extra_flag_a_bytes = c.extra_flag_a_bytes;
        MagFile file = encode_mag_file(picture, options);
        // The parity of the encoded flag B depends on the picture, so a byte is added when it is
        // not the one the row wants.
        if ((file.flag_b.size() % 2 == 1) != c.odd_flag_b)
            file.flag_b.push_back(0x3C); // a spare byte that no flag A bit asks for
        // A value other than zero, so that a pad byte taken for flag or pixel data is likely to
        // show in the picture.
        file.pad_byte = 0xE7;
        fit_mag_offsets(file);
        ASSERT_EQ(file.flag_a.size() % 2, size_t((c.lines + c.extra_flag_a_bytes) % 2));
        show_picture(write_mag_file(file));

        EXPECT_EQ(state.console, ": MAKI02  \n");
        EXPECT_TRUE(same_pixels(plane_pixels(), expected_screen(picture)));
    }
}

// Builds the summary of a palette set entry by entry: first steps, then the 16 entries with band
// steps after each, and last more at the end. palette_bands(40, 20, 40) gives "S40 P0 S20 P1 S20
// ... P15 S60", which is 40 + 15 * 20 + 60 = 400 steps.
std::string palette_bands(int first, int band, int last)
{
    std::string s = first ? "S" + std::to_string(first) + " " : "";
    // The steps after entry 15 run on into the closing ones with no event between them, so the
    // summary shows a single run of band + last.
    for (int e = 0; e < 16; ++e)
        s += "P" + std::to_string(e) + (band ? " S" + std::to_string(e == 15 ? band + last : band) : "") +
             (e < 15 ? " " : "");
    return s;
}

TEST(MagShowTest, ScrollStepsPaletteAndPausesInTheirPlaces)
{
    struct Case {
        const char* name;
        int width, lines;
        bool doubled;
        uint8_t options;
        std::string summary;
    };
    // The steps of each row add up to a multiple of 400. The palette falls halfway through the
    // drawn lines, counted at most to 400 for 400-line pictures; doubled ones count plane lines,
    // so 250 lines make 500 and it comes after 250. In the last row 154 is half of 308, 254 is the
    // other half plus 100 steps of blank fill, and 392 brings 408 up to 800.
    const Case cases[] = {
        {"400 lines", 64, 400, false, 0, "S200 P0-15 S200 D7"},
        {"400 lines with /P", 64, 400, false, OPT_PALETTE_STEPS, palette_bands(40, 20, 40) + " D7"},
        {"100 lines and the blank fill", 64, 100, false, 0, "S50 P0-15 S350 D7"},
        {"9 lines with /P: all entries first", 64, 9, false, OPT_PALETTE_STEPS, "P0-15 S400 D7"},
        {"200-line picture of 100 lines", 64, 100, true, 0, "S100 P0-15 S300 D7"},
        {"500 lines: a pause between the screens", 64, 500, false, 0, "S200 P0-15 S200 D7 S400 D7"},
        {"401 lines: banded as 400", 64, 401, false, 0, "S200 P0-15 S200 D7 S400 D7"},
        {"500 lines with /P", 64, 500, false, OPT_PALETTE_STEPS, palette_bands(40, 20, 40) + " D7 S400 D7"},
        {"200-line picture of 250 lines", 64, 250, true, 0, "S250 P0-15 S150 D7 S400 D7"},
        // 37 columns, a step every 18 positions: 308 steps for 5552 positions, the rest at the end.
        {"200-line picture of an odd column count: steps regardless of line ends", 292, 150, true, 0,
         "S154 P0-15 S254 D7 S392"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MagViewer state;
        option_flags = c.options;
        // Gives each pause a length of its own in the trace, so it reads as D7.
        picture_delay_ms = 7;
        Picture picture = make_test_picture(c.width, c.lines, 13);
        MagEncodeOptions options;
        options.double_lines = c.doubled;
        Bytes file = encode_mag(picture, options);
        std::string trace_before = state.trace();
        show_picture(file);
        EXPECT_EQ(trace_summary(state.trace().substr(trace_before.size())), c.summary);
    }
}

// Each screenful is drawn from plane line 0; the capture at the pause shows
// the first one standing whole.
TEST(MagShowTest, PicturesTallerThanTheScreenShowOneScreenfulAfterAnother)
{
    struct Case {
        const char* name;
        int lines;
        bool doubled;
        // Counted in picture lines, not plane lines: a doubled line fills two of the 400, so 200
        // make a screenful.
        int lines_per_screen;
    };
    const Case cases[] = {{"500 lines", 500, false, 400}, {"200-line picture of 250 lines", 250, true, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MagViewer state;
        TempDir dir;
        machine_set_capture_dir(dir.path.c_str());
        Picture picture = make_test_picture(640, c.lines, 14);
        MagEncodeOptions options;
        options.double_lines = c.doubled;
        show_picture(encode_mag(picture, options));
        // Reset before dir goes out of scope, or the setting would go on naming the directory of a
        // finished case.
        machine_set_capture_dir(nullptr);

        Capture first = read_capture(dir.path / "0001.png");
        // Stops here if the capture has another size, since the comparison below is for a full
        // screen of pixels.
        ASSERT_EQ(first.pixels.size(), 640u * 400u);
        EXPECT_TRUE(same_pixels(first.pixels, expected_screen(picture, 0, c.doubled, 0, c.lines_per_screen)))
            << "the first screenful";
        // After the call the planes hold the second screenful, which starts at picture line
        // lines_per_screen: the remaining 100 or 50 lines, with colour 0 below them.
        EXPECT_TRUE(same_pixels(plane_pixels(), expected_screen(picture, 0, c.doubled, c.lines_per_screen)))
            << "the last screenful";
    }
}

TEST(MagProgramTest, ShowsAPictureFileEndToEnd)
{
    TempDir dir;
    Picture picture = make_test_picture(640, 400, 15);
    picture.comment = "hinoki sample";
    dir.write("PIC.MAG", encode_mag(picture));
    ProgramRun run;
    // In lower case on purpose, while the file on disk is PIC.MAG: the program has to find it all
    // the same, and prints the name in capitals.
    run.args = {"pic.mag"};
    run.cwd = dir.path;
    run.env = {{"PC98_CAPTURE", (dir.path / "shots").string()}};
    ProgramResult r = run_hinoki(run);

    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\033*\033[5mPIC     .MAG: MAKI02  hinoki sample\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    size_t steps = 0;
    // Counts the scroll steps in the raw trace; searching again from at + 1 keeps the loop from
    // finding the same one twice. The 400 agree with the S200 and S200 of a 400-line picture
    // above.
    for (size_t at = r.trace.find("out a2 70"); at != std::string::npos; at = r.trace.find("out a2 70", at + 1))
        ++steps;
    EXPECT_EQ(steps, 400u);
    Capture shown = read_capture(dir.path / "shots" / "0001.png");
    EXPECT_TRUE(same_pixels(shown.pixels, expected_screen(picture)));
}

} // namespace
