// The text screen model: where the console's bytes put characters, what
// the escape sequences do, and the pixels drawn from the glyphs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "presenters/text_screen.h"
#include "tests/support/support.h"

namespace {

// A row as text: "?" for a box, trailing blanks dropped.
std::string row_text(const TextScreen& screen, int row)
{
    std::string out;
    // Byte length of out after the last visible character; the cut at the end uses it. Blanks
    // inside a row stay, as between A and B after a tab, while trailing ones go, whether never
    // written or written as spaces.
    size_t kept = 0;
    for (const TextCell& cell : screen.cells[row]) {
        if (cell.flags & CELL_RIGHT)
            continue;
        if (cell.code_point == TEXT_BLANK)
            out += ' ';
        else if (cell.code_point == TEXT_NO_CHARACTER)
            out += '?';
        else
            append_utf8(out, cell.code_point);
        if (cell.code_point != TEXT_BLANK && cell.code_point != ' ')
            kept = out.size();
    }
    out.resize(kept);
    return out;
}

std::unique_ptr<TextScreen> written(const std::string& bytes)
{
    auto screen = std::make_unique<TextScreen>();
    text_screen_write(*screen, bytes.data(), bytes.size());
    return screen;
}

struct PlacementCase {
    const char* name;
    std::string input;
    std::vector<std::string> rows; // the first rows; all others stay blank
    int row, column;               // the cursor afterwards
};

TEST(TextScreen, ConsoleBytesPlaceCharacters)
{
    std::string a = sjis("あ");
    // After 80 characters the cursor waits at the edge: a following "y" wraps to row 1, and a line
    // feed also goes to row 1 without leaving an empty row, so both cases end at 1, 1. A double
    // byte needs two free cells; with 79 taken it moves on whole and the last cell stays blank. In
    // the backspace case the cursor steps from column 2 to 1, y replaces the right half, and the
    // left half turns blank.
    const PlacementCase cases[] = {
        {"printable bytes", "AB", {"AB"}, 0, 2},
        {"CR goes back to the line's start", "ABC\rx", {"xBC"}, 0, 1},
        {"LF starts a new line", "AB\nC", {"AB", "C"}, 1, 1},
        {"CR LF as one line end", "AB\r\nC", {"AB", "C"}, 1, 1},
        {"ESC * clears and homes", "AB\nCD\033*E", {"E"}, 0, 1},
        {"unknown CSI is consumed", "A\033[2JB\033[1;31mC", {"ABC"}, 0, 3},
        {"cursor position sequence is consumed", "A\033=!!B", {"AB"}, 0, 2},
        {"ESC with an intermediate byte is consumed", "A\033(BC", {"AC"}, 0, 2},
        {"ESC and one byte is consumed", "A\033DB", {"AB"}, 0, 2},
        {"a control byte ends an unfinished sequence", "A\033[1\nB", {"A", "B"}, 1, 1},
        {"ESC before a control byte is dropped", "A\033\rB", {"B"}, 0, 1},
        {"tab to the next multiple of eight", "A\tB", {"A       B"}, 0, 9},
        {"backspace", "AB\bC", {"AC"}, 0, 2},
        {"other controls draw nothing", "A\x01\x07\x7F" "B", {"AB"}, 0, 2},
        {"double byte takes two cells", a + "B", {"あB"}, 0, 3},
        {"half-width katakana", "\xB1\xDF", {"ｱﾟ"}, 0, 2},
        {"yen sign as in the character ROM", "\x5C", {"¥"}, 0, 1},
        {"lead byte with a bad trail is a box", "\x81\x20" "A", {"? A"}, 0, 3},
        {"lead byte before ESC", "\x81\033*B", {"B"}, 0, 1},
        {"bytes that are no character are boxes", "\x80\xA0\xFD", {"???"}, 0, 3},
        {"80 characters fill a line", std::string(80, 'x') + "y", {std::string(80, 'x'), "y"}, 1, 1},
        {"the 80th column waits for the next character", std::string(80, 'x') + "\n" + "y",
         {std::string(80, 'x'), "y"}, 1, 1},
        {"a double byte at column 79 starts the next line", std::string(79, 'x') + a,
         {std::string(79, 'x'), "あ"}, 1, 2},
        {"writing over a left half blanks the right", a + "\rx", {"x"}, 0, 1},
        {"writing over a right half blanks the left", a + "\by", {" y"}, 0, 2},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = written(c.input);
        for (int row = 0; row < TEXT_ROWS; ++row)
            EXPECT_EQ(row_text(*screen, row), row < int(c.rows.size()) ? c.rows[size_t(row)] : "") << "row " << row;
        EXPECT_EQ(screen->row, c.row);
        EXPECT_EQ(screen->column, c.column);
    }
}

TEST(TextScreen, DoubleByteCellsAreOneCharacter)
{
    auto screen = written("\x88\x9F"); // 亜
    EXPECT_EQ(screen->cells[0][0].code_point, 0x4E9Cu);
    EXPECT_EQ(screen->cells[0][0].flags, CELL_WIDE);
    EXPECT_EQ(screen->cells[0][1].flags, CELL_RIGHT);
    EXPECT_EQ(text_code_point(0x8740), 0x2460u) << "NEC row 13 (circled one)";
    // FF is no Shift-JIS trail byte; those are 40 to 7E and 80 to FC.
    EXPECT_EQ(text_code_point(0x81FF), TEXT_NO_CHARACTER);
}

struct ModeCase {
    const char* name;
    std::string input;
    bool function_keys, cursor, blink;
};

TEST(TextScreen, EscapeSequencesSetModes)
{
    // The last case comes close to known sequences: ESC [ > 2 h differs in its number, ESC [ ? 5 h
    // in its prefix, and 55 must not be read as a 5.
    const ModeCase cases[] = {
        {"power-on", "", true, true, false},
        {"function-key line hidden", "\033[>1h", false, true, false},
        {"function-key line shown again", "\033[>1h\033[>1l", true, true, false},
        {"cursor hidden", "\033[>5h", true, false, false},
        {"cursor shown again", "\033[>5h\033[>5l", true, true, false},
        {"blinking", "\033[5m", true, true, true},
        {"attributes reset", "\033[5m\033[m", true, true, false},
        {"attributes reset with 0", "\033[5m\033[0m", true, true, false},
        {"clearing keeps the attribute", "\033[5m\033*", true, true, true},
        {"the viewer's set-up", "\033[>1h\033[>5h", false, false, false},
        {"the viewer's restore after a name line", "\033[>1h\033[>5h\033*\033[5mA\033[m\033[>1l", true, false, false},
        {"a similar unknown sequence changes nothing", "\033[>2h\033[?5h\033[55m", true, true, false},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = written(c.input);
        EXPECT_EQ(screen->function_keys, c.function_keys);
        EXPECT_EQ(text_screen_rows(*screen), c.function_keys ? 24 : 25);
        EXPECT_EQ(screen->cursor, c.cursor);
        EXPECT_EQ(screen->blink, c.blink);
    }
}

// Compares the cells, the cursor position and the modes. Input still waiting for its next byte is
// not compared, so the bytes given should end outside a character or sequence.
bool same_screen(const TextScreen& a, const TextScreen& b)
{
    for (int r = 0; r < TEXT_ROWS; ++r)
        for (int c = 0; c < TEXT_COLUMNS; ++c)
            if (a.cells[r][c].code_point != b.cells[r][c].code_point || a.cells[r][c].flags != b.cells[r][c].flags)
                return false;
    return a.row == b.row && a.column == b.column && a.blink == b.blink && a.function_keys == b.function_keys &&
           a.cursor == b.cursor;
}

TEST(TextScreen, WritesSplitAnywhereGiveTheSameScreen)
{
    std::string bytes = "\033[>1h\033[>5hA" + sjis("夕焼けの海") + "\xB1\033*\033[5mPIC     .MAG: " + sjis("ファイル") +
                        "\033[m\n\033[2J\033=!!" + sjis("亜") + "\r\n\033[>1l";
    auto whole = written(bytes);
    // Both ends are included: at 0 the first write is empty and at bytes.size() the second is, and
    // an empty write must change nothing.
    for (size_t split = 0; split <= bytes.size(); ++split) {
        SCOPED_TRACE("split at byte " + std::to_string(split));
        auto screen = std::make_unique<TextScreen>();
        text_screen_write(*screen, bytes.data(), split);
        text_screen_write(*screen, bytes.data() + split, bytes.size() - split);
        EXPECT_TRUE(same_screen(*screen, *whole));
    }
}

TEST(TextScreen, LineFeedOnTheLastRowScrolls)
{
    std::string lines;
    // Every line ends in LF, which makes 30 line feeds. With 24 rows, 23 of them bring the cursor
    // to the last row and 7 scroll: L1 to L7 are gone, L8 is on top and L30 sits above the empty
    // cursor row. With 25 rows only 6 scroll, so L7 is on top.
    for (int i = 1; i <= 30; ++i)
        lines += "L" + std::to_string(i) + "\n";

    // With the function-key line shown, text uses rows 1 to 24.
    auto shown = written(lines);
    EXPECT_EQ(shown->row, 23);
    EXPECT_EQ(row_text(*shown, 0), "L8");
    EXPECT_EQ(row_text(*shown, 22), "L30");
    EXPECT_EQ(row_text(*shown, 23), "");
    EXPECT_EQ(row_text(*shown, 24), "") << "the function-key row holds no text";

    auto hidden = written("\033[>1h" + lines);
    EXPECT_EQ(hidden->row, 24);
    EXPECT_EQ(row_text(*hidden, 0), "L7");
    EXPECT_EQ(row_text(*hidden, 23), "L30");

    // Showing the line again with the cursor on row 25 keeps its text in view.
    auto back = written("\033[>1h" + lines + "last\033[>1l");
    // With 25 rows "last" stood on row 24, counting from 0. When the key line takes that row, the
    // text moves up by one and the cursor with it, so L30 goes from row 23 to 22.
    EXPECT_EQ(back->row, 23);
    EXPECT_EQ(row_text(*back, 23), "last");
    EXPECT_EQ(row_text(*back, 22), "L30");
    EXPECT_EQ(row_text(*back, 24), "");
}

// ---- drawing ----

// A small font: 'A', 'B', a space, あ (wide), ｱ (narrow) and a wide glyph
// given for a single-byte character.
const char* const FIXTURE_FONT = "0020:00000000000000000000000000000000\n"
                                 "0041:0000000018242442427E424242420000\n"
                                 "0042:FF000000000000000000000000000000\r\n"
                                 "not a glyph line\n"
                                 "0043:1234\n"
                                 "3042:00000100010001601F800200022003F806240A421282210222041C0800300000\n"
                                 "FF71:00007F01090A0A080808081010202000\n"
                                 "00A5:C0000000000000000000000000000000000000000000000000000000000000FF\n";

// Loads FIXTURE_FONT before each test and holds the pixels of the last render. 32 digits give a
// glyph 8 pixels wide, two digits a row; 64 give one 16 wide. The font also has a CR LF line end,
// a line that is no glyph and one with too few digits, and loading must succeed in spite of them.
struct FontFixture : ::testing::Test {
    TempDir dir;
    TextFont font;
    uint8_t lit[400][640];
    void SetUp() override { ASSERT_TRUE(text_font_load(font, dir.write("font.hex", FIXTURE_FONT).c_str())); }
    // Starts from a new screen on each call, so no mode carries over; this is why the tests repeat
    // the sequences that hide the key line and the cursor.
    void render(const std::string& bytes, bool blink_on = true)
    {
        auto screen = written(bytes);
        text_screen_render(*screen, font, blink_on, lit);
    }
    // The cell's pixels as rows of bits, bit 15 the leftmost of 16.
    std::vector<uint16_t> cell_bits(int row, int column, int width = 8)
    {
        std::vector<uint16_t> out;
        for (int y = 0; y < 16; ++y) {
            uint16_t v = 0;
            // Pixel x goes to bit 15 - x. A cell 8 wide thus fills only the upper byte: x = 0
            // gives 8000h and x = 7 gives 0100h.
            for (int x = 0; x < width; ++x)
                if (lit[row * 16 + y][column * 8 + x])
                    v = uint16_t(v | (0x8000 >> x));
            out.push_back(v);
        }
        return out;
    }
    int lit_count()
    {
        int n = 0;
        for (auto& line : lit)
            for (uint8_t v : line)
                n += v;
        return n;
    }
};

std::vector<uint16_t> glyph_rows(const std::string& hex)
{
    std::vector<uint16_t> out;
    bool wide = hex.size() == 64;
    for (int r = 0; r < 16; ++r) {
        // Moves a narrow row into the upper byte, as cell_bits returns it: "18" becomes 1800h. A
        // wide row of four digits fills all 16 bits as it is.
        unsigned v = std::stoul(hex.substr(size_t(r) * (wide ? 4 : 2), wide ? 4 : 2), nullptr, 16);
        out.push_back(uint16_t(wide ? v : v << 8));
    }
    return out;
}

TEST_F(FontFixture, GlyphsAreDrawnInTheirCells)
{
    // The key line and cursor are hidden first, or their pixels would upset the count at the end.
    // The LF and three spaces put A at row 1, column 3, counting from 0, the kana in column 4 and
    // あ in columns 5 and 6.
    render("\033[>1h\033[>5h\n   A\xB1" + sjis("あ"));
    EXPECT_EQ(cell_bits(1, 3), glyph_rows("0000000018242442427E424242420000")) << "A at row 2, column 4";
    EXPECT_EQ(cell_bits(1, 4), glyph_rows("00007F01090A0A080808081010202000")) << "half-width katakana";
    EXPECT_EQ(cell_bits(1, 5, 16), glyph_rows("00000100010001601F800200022003F806240A421282210222041C0800300000"))
        << "a double-byte character over two cells";
    int glyph_pixels = 0;
    for (const char* hex : {"0000000018242442427E424242420000", "00007F01090A0A080808081010202000",
                            "00000100010001601F800200022003F806240A421282210222041C0800300000"})
        for (uint16_t v : glyph_rows(hex))
            glyph_pixels += __builtin_popcount(v);
    EXPECT_EQ(lit_count(), glyph_pixels) << "nothing else is lit";
}

TEST_F(FontFixture, MissingGlyphsAreBoxes)
{
    // Z and 亜 are not in the font and 80h is no character at all. They stand in column 0, columns
    // 3 and 4, and column 2.
    render("\033[>1h\033[>5hZ \x80" + sjis("亜"));
    std::vector<uint16_t> box(16, 0);
    box[2] = box[13] = 0x7E00;
    for (int r = 3; r < 13; ++r)
        box[r] = 0x4200;
    EXPECT_EQ(cell_bits(0, 0), box) << "a character the font lacks";
    EXPECT_EQ(cell_bits(0, 1), std::vector<uint16_t>(16, 0)) << "a space is never a box";
    EXPECT_EQ(cell_bits(0, 2), box) << "a byte that is no character";
    std::vector<uint16_t> wide_box(16, 0);
    wide_box[2] = wide_box[13] = 0x7FFE;
    for (int r = 3; r < 13; ++r)
        wide_box[r] = 0x4002;
    EXPECT_EQ(cell_bits(0, 3, 16), wide_box) << "a double-byte character as one wide box";

    TextFont none; // no font file at all
    auto screen = written("\033[>1h\033[>5hA A");
    text_screen_render(*screen, none, true, lit);
    EXPECT_EQ(cell_bits(0, 0), box);
    EXPECT_EQ(cell_bits(0, 1), std::vector<uint16_t>(16, 0));
    EXPECT_EQ(cell_bits(0, 2), box);
}

TEST_F(FontFixture, WideGlyphForASingleByteIsSqueezed)
{
    render("\033[>1h\033[>5h\x5C");
    std::vector<uint16_t> expected(16, 0);
    // Each cell pixel comes from two glyph pixels, halving 16 to 8: C000h has pair 0 lit, giving
    // 80h, and 00FFh has pairs 4 to 7, giving 0Fh. Both land in the upper byte. Pairs with just
    // one lit pixel do not occur here.
    expected[0] = 0x8000;  // C000: the leftmost pixel pair
    expected[15] = 0x0F00; // 00FF: the last four pairs
    EXPECT_EQ(cell_bits(0, 0), expected);
}

TEST_F(FontFixture, BlinkingTextShowsInOnePhaseOnly)
{
    // The second A is written after the reset, so one screen holds blinking and steady text, and
    // only the former may vanish in the off phase.
    const std::string bytes = "\033[>1h\033[>5h\033*\033[5mAB\033[mA";
    render(bytes, true);
    auto a = glyph_rows("0000000018242442427E424242420000");
    EXPECT_EQ(cell_bits(0, 0), a);
    EXPECT_EQ(cell_bits(0, 1), glyph_rows("FF000000000000000000000000000000"));
    render(bytes, false);
    EXPECT_EQ(cell_bits(0, 0), std::vector<uint16_t>(16, 0)) << "blinking A is off";
    EXPECT_EQ(cell_bits(0, 1), std::vector<uint16_t>(16, 0)) << "blinking B is off";
    EXPECT_EQ(cell_bits(0, 2), a) << "text after the reset does not blink";
}

TEST_F(FontFixture, FunctionKeyStripAndCursor)
{
    render("\033[>5h", true);
    int strip = 0;
    for (int y = 384; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            strip += lit[y][x];
    // Ten keys of 6 cells are 60 * 128 = 7680 pixels; more than half, 3840, must be lit, which
    // leaves room for the dark letters of the labels.
    EXPECT_GT(strip, 10 * 6 * 8 * 16 / 2) << "row 25: ten keys in reverse video";
    EXPECT_EQ(lit[384 + 8][8 * 1 + 1], 1) << "inside the first key's box";

    render("\033[>1h", true);
    EXPECT_EQ(lit_count(), 16) << "only the cursor: two lines of its cell";
    EXPECT_EQ(lit[14][0] + lit[15][7], 2);
    render("\033[>1h", false);
    EXPECT_EQ(lit_count(), 0) << "the cursor blinks";
    render("\033[>1h\033[>5h", true);
    EXPECT_EQ(lit_count(), 0) << "hidden cursor, hidden key line, no text";
}

TEST(TextFont, LoadingReportsFailures)
{
    TextFont font;
    errno = 0;
    EXPECT_FALSE(text_font_load(font, "/nonexistent/font.hex"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(font.wide.empty());
    TempDir dir;
    EXPECT_TRUE(text_font_load(font, dir.write("empty.hex", "").c_str()));
    EXPECT_TRUE(font.wide.empty());
    // What is no regular file is not read at all (a FIFO would wait for a
    // writer, a device never end); nor is a file past any font's size.
    ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    // Begins with a valid glyph line, so if the file were read, font.wide would not stay empty.
    // The resize makes it one byte larger than the limit.
    std::filesystem::path big = dir.write("big.hex", "0041:" + std::string(32, 'F') + "\n");
    std::filesystem::resize_file(big, FONT_MOST_BYTES + 1);
    const struct {
        const char* name;
        std::string path;
        int error;
    } refused[] = {
        {"a folder", dir.path.string(), EINVAL},
        {"a FIFO without a writer", (dir.path / "fifo").string(), EINVAL},
        {"an endless device", "/dev/zero", EINVAL},
        {"a device of random bytes", "/dev/urandom", EINVAL},
        {"larger than any font", big.string(), EFBIG},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        // Several cases in a row expect the same EINVAL; without this, one could pass on the value
        // left by the one before.
        errno = 0;
        EXPECT_FALSE(text_font_load(font, r.path.c_str()));
        EXPECT_EQ(errno, r.error);
        EXPECT_TRUE(font.wide.empty());
    }
}

// Only what a cell can hold is kept: the glyphs of unifont's other
// 47,000 characters would cost 1.5 MB in every window.
TEST(TextFont, KeepsTheGlyphsTheScreenCanShow)
{
    const struct {
        uint32_t code_point;
        bool kept;
    } cases[] = {
        {0x0041, true},  // A
        {0x00A5, true},  // the yen sign of byte 5Ch
        {0x005C, false}, // the backslash, which byte 5Ch is not
        {0x4E00, true},  // a kanji of JIS level 1
        {0xFF71, true},  // a half-width katakana
        {0x0100, false}, // A with macron: no character of code page 932
        {0x0001, false}, // a control character
    };
    std::string hex;
    char line[64];
    for (const auto& c : cases) {
        std::snprintf(line, sizeof line, "%04X:%s\n", unsigned(c.code_point), std::string(32, 'F').c_str());
        hex += line;
    }
    TempDir dir;
    TextFont font;
    ASSERT_TRUE(text_font_load(font, dir.write("font.hex", hex).c_str()));
    size_t kept = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code_point);
        // index is looked up by code point: a negative entry means no glyph, any other is the
        // glyph's number.
        EXPECT_EQ(font.index[c.code_point] >= 0, c.kept);
        kept += c.kept;
    }
    // Four of the seven are kept, so wide has 4 entries and rows has 4 * 16 = 64. The totals would
    // also show a refused glyph that was stored without an index entry.
    EXPECT_EQ(font.wide.size(), kept);
    EXPECT_EQ(font.rows.size(), kept * 16);
}

TEST(TextFont, DebianUnifontHasTheViewersCharacters)
{
    TextFont font;
    ASSERT_TRUE(text_font_load(font, HINOKI_FONT)) << HINOKI_FONT << " (scripts/install-deps installs unifont)";
    struct Expect {
        uint16_t console_code;
        bool wide;
    };
    for (Expect e : {Expect{'A', false}, Expect{0x5C, false}, Expect{0xB1, false}, Expect{0x82A0, true},
                     Expect{0x889F, true}, Expect{0x8740, true}}) {
        SCOPED_TRACE(e.console_code);
        uint32_t c = text_code_point(e.console_code);
        // Both asserts guard the lookup that follows: a code point beyond the table, or a negative
        // index turned into size_t, would read outside the vectors.
        ASSERT_LT(c, font.index.size());
        ASSERT_GE(font.index[c], 0) << "glyph for U+" << std::hex << c;
        EXPECT_EQ(bool(font.wide[size_t(font.index[c])]), e.wide);
    }
}

} // namespace
