// The text screen model: cells written by the console bytes, and the text
// layer drawn from them with unifont glyphs.
#include "presenters/text_screen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// ---- characters ----

// Single bytes are JIS X 0201 as in the PC-98's character ROM: 5Ch is the
// yen sign and 7Eh the overline where code page 932 has ASCII's; double
// bytes are code page 932, whose NEC rows the PC-98 has.
uint32_t text_code_point(uint16_t code)
{
    if (code == 0x5C)
        return 0x00A5;
    if (code == 0x7E)
        return 0x203E;
    if (code < 0x100 && (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA1) || code > 0xDF))
        return TEXT_NO_CHARACTER;
    uint32_t c = sjis_code_point(code);
    return c == SJIS_NO_CHARACTER ? TEXT_NO_CHARACTER : c;
}

// ---- the cells ----

// Made anew in place: a new screen built beside it and copied over would
// touch twice the memory.
void text_screen_reset(TextScreen& screen)
{
    screen.~TextScreen();
    ::new (static_cast<void*>(&screen)) TextScreen;
}

int text_screen_rows(const TextScreen& screen) { return screen.function_keys ? TEXT_ROWS - 1 : TEXT_ROWS; }

static void clear_row(TextScreen& screen, int row)
{
    for (TextCell& cell : screen.cells[row])
        cell = TextCell{};
}

static void scroll_up(TextScreen& screen, int rows)
{
    std::memmove(&screen.cells[0], &screen.cells[1], sizeof screen.cells[0] * size_t(rows - 1));
    clear_row(screen, rows - 1);
}

// LF starts a new line: the C library on DOS wrote CR LF for '\n', so the
// viewer's own bytes hold a bare LF.
static void new_line(TextScreen& screen)
{
    screen.column = 0;
    int rows = text_screen_rows(screen);
    if (++screen.row >= rows) {
        scroll_up(screen, rows);
        screen.row = rows - 1;
    }
}

// A character written over one half of a two-cell character blanks the
// other half, as no half character can stand alone.
static void take_cell(TextScreen& screen, int column)
{
    TextCell* line = screen.cells[screen.row];
    if ((line[column].flags & CELL_RIGHT) && column > 0)
        line[column - 1] = TextCell{};
    if ((line[column].flags & CELL_WIDE) && column + 1 < TEXT_COLUMNS)
        line[column + 1] = TextCell{};
    line[column] = TextCell{};
}

static void put_character(TextScreen& screen, uint16_t code)
{
    int width = code > 0xFF ? 2 : 1;
    if (screen.column + width > TEXT_COLUMNS)
        new_line(screen);
    for (int i = 0; i < width; ++i)
        take_cell(screen, screen.column + i);
    uint8_t blink = screen.blink ? CELL_BLINK : 0;
    TextCell* cell = &screen.cells[screen.row][screen.column];
    cell[0] = {text_code_point(code), uint8_t(blink | (width == 2 ? CELL_WIDE : 0))};
    if (width == 2)
        cell[1] = {TEXT_BLANK, uint8_t(blink | CELL_RIGHT)};
    screen.column += width;
}

static void control(TextScreen& screen, uint8_t byte)
{
    switch (byte) {
    case '\r': screen.column = 0; break;
    case '\n': new_line(screen); break;
    case '\t':
        if (screen.column < TEXT_COLUMNS)
            screen.column = (screen.column / 8 + 1) * 8;
        break;
    case '\b':
        if (screen.column > 0)
            --screen.column;
        break;
    default: break; // the bell and the rest draw nothing
    }
}

static void escape(TextScreen& screen, ConsoleEscape code)
{
    switch (code) {
    case ESC_CLEAR:
        for (int row = 0; row < TEXT_ROWS; ++row)
            clear_row(screen, row);
        screen.row = screen.column = 0;
        break;
    case ESC_BLINK: screen.blink = true; break;
    case ESC_RESET: screen.blink = false; break;
    case ESC_FUNCTION_HIDE:
        if (screen.function_keys)
            clear_row(screen, TEXT_ROWS - 1); // what the strip covered is not shown again
        screen.function_keys = false;
        break;
    case ESC_FUNCTION_SHOW:
        if (!screen.function_keys && screen.row == TEXT_ROWS - 1) {
            scroll_up(screen, TEXT_ROWS); // the cursor's line stays in view
            --screen.row;
        }
        clear_row(screen, TEXT_ROWS - 1);
        screen.function_keys = true;
        break;
    case ESC_CURSOR_HIDE: screen.cursor = false; break;
    case ESC_CURSOR_SHOW: screen.cursor = true; break;
    case ESC_OTHER: break;
    }
}

static void apply(TextScreen& screen, const ConsoleToken& token)
{
    switch (token.kind) {
    case TOKEN_CHAR: put_character(screen, token.code); break;
    case TOKEN_CONTROL: control(screen, uint8_t(token.code)); break;
    case TOKEN_ESCAPE: escape(screen, ConsoleEscape(token.code)); break;
    }
}

void text_screen_write(TextScreen& screen, const char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        ConsoleToken tokens[2];
        int n = console_parse(screen.parser, uint8_t(bytes[i]), tokens);
        for (int k = 0; k < n; ++k)
            apply(screen, tokens[k]);
    }
}

// ---- the font ----

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A font keeps the glyphs of these alone: some 9,800 of unifont's 57,000.
static std::vector<bool> shown_characters()
{
    std::vector<bool> shown(0x10000);
    auto add = [&](unsigned code) {
        uint32_t c = text_code_point(uint16_t(code));
        if (c < shown.size())
            shown[c] = true;
    };
    for (unsigned code = 0; code <= 0xFF; ++code)
        add(code);
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead)
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
            if (sjis_lead_byte(uint8_t(lead)) && sjis_trail_byte(uint8_t(trail)))
                add(lead << 8 | trail);
    shown[TEXT_BLANK] = shown[TEXT_NO_CHARACTER] = false;
    return shown;
}

const std::vector<bool>& text_shown_characters()
{
    static const std::vector<bool> shown = shown_characters();
    return shown;
}

// One line "CODE:HEX": 32 hex digits for an 8 x 16 glyph, 64 for 16 x 16.
static void add_glyph(TextFont& font, const std::vector<bool>& shown, const char* line, size_t length)
{
    const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
    if (!colon || colon == line || colon - line > 6)
        return;
    uint32_t code = 0;
    for (const char* p = line; p < colon; ++p) {
        int d = hex_digit(*p);
        if (d < 0)
            return;
        code = code << 4 | uint32_t(d);
    }
    const char* data = colon + 1;
    size_t digits = length - size_t(data - line);
    while (digits > 0 && (data[digits - 1] == '\r' || data[digits - 1] == ' '))
        --digits;
    if (code >= 0x10000 || !shown[code] || (digits != 32 && digits != 64) || font.index[code] >= 0)
        return;
    bool wide = digits == 64;
    uint16_t rows[16];
    for (int r = 0; r < 16; ++r) {
        uint32_t value = 0;
        for (int k = 0; k < (wide ? 4 : 2); ++k) {
            int d = hex_digit(data[r * (wide ? 4 : 2) + k]);
            if (d < 0)
                return;
            value = value << 4 | uint32_t(d);
        }
        rows[r] = uint16_t(wide ? value : value << 8);
    }
    font.index[code] = int16_t(font.wide.size());
    font.wide.push_back(wide);
    font.rows.insert(font.rows.end(), rows, rows + 16);
}

// Opened without waiting (a FIFO, a device), then kept only when it is a
// regular file of a font's size.
static FILE* open_font(const char* path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat about;
    int error = fstat(fd, &about) != 0      ? errno
                : !S_ISREG(about.st_mode)   ? EINVAL
                : about.st_size > FONT_MOST_BYTES ? EFBIG
                                            : 0;
    FILE* file = error ? nullptr : fdopen(fd, "rb");
    if (!file) {
        error = error ? error : errno;
        close(fd);
        errno = error;
    }
    return file;
}

bool text_font_load(TextFont& font, const char* path)
{
    font = TextFont{};
    FILE* file = open_font(path);
    if (!file)
        return false;
    // Line by line: the file (some 4 MB) is never held whole.
    const std::vector<bool>& shown = text_shown_characters();
    font.index.assign(0x10000, -1);
    char* line = nullptr;
    size_t room = 0;
    long long read = 0;
    for (ssize_t length; read <= FONT_MOST_BYTES && (length = getline(&line, &room, file)) >= 0; read += length)
        add_glyph(font, shown, line, size_t(length) - (length > 0 && line[length - 1] == '\n'));
    std::free(line);
    int error = std::ferror(file) ? errno : read > FONT_MOST_BYTES ? EFBIG : 0; // one that grew meanwhile
    std::fclose(file);
    if (error) {
        font = TextFont{};
        errno = error;
        return false;
    }
    font.rows.shrink_to_fit();
    font.wide.shrink_to_fit();
    return true;
}

// ---- drawing ----

static const char* const FUNCTION_KEY_LABELS[10] = {"C1", "CU", "CA", "S1", "SU", "VOID", "NWL", "INS", "REP", "^Z"};

// Draws one character of `cells` cells at a cell position; a missing
// glyph is a box, so that text never silently vanishes.
static void draw_character(uint8_t lit[400][640], const TextFont& font, uint32_t code_point, int cells, int row,
                           int column, bool reverse)
{
    int x0 = column * 8, y0 = row * 16, width = cells * 8;
    int32_t glyph = code_point != TEXT_NO_CHARACTER && code_point < font.index.size() ? font.index[code_point] : -1;
    uint16_t bits[16] = {};
    if (glyph >= 0) {
        const uint16_t* rows = &font.rows[size_t(glyph) * 16];
        bool wide = font.wide[size_t(glyph)];
        for (int r = 0; r < 16; ++r) {
            uint16_t v = rows[r];
            if (wide && cells == 1) { // squeeze: each pixel pair becomes one
                uint16_t narrow = 0;
                for (int x = 0; x < 8; ++x)
                    if (v & (0xC000 >> (2 * x)))
                        narrow = uint16_t(narrow | (0x8000 >> x));
                v = narrow;
            } else if (!wide && cells == 2) {
                v = uint16_t(v >> 4); // a narrow glyph stands in the middle
            }
            bits[r] = v;
        }
    } else if (code_point != 0x20 && code_point != 0x3000) {
        for (int r = 2; r <= 13; ++r)
            for (int x = 1; x <= width - 2; ++x)
                if (r == 2 || r == 13 || x == 1 || x == width - 2)
                    bits[r] = uint16_t(bits[r] | (0x8000 >> x));
    }
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < width; ++x)
            lit[y0 + r][x0 + x] = uint8_t(((bits[r] >> (15 - x)) & 1) != reverse);
}

static void draw_function_keys(uint8_t lit[400][640], const TextFont& font)
{
    for (int key = 0; key < 10; ++key) {
        int column = 1 + key * 7 + (key >= 5 ? 5 : 0);
        const char* label = FUNCTION_KEY_LABELS[key];
        for (int i = 0; i < 6; ++i) {
            size_t at = size_t(i - 1);
            char c = i >= 1 && at < std::strlen(label) ? label[at] : ' ';
            draw_character(lit, font, text_code_point(uint8_t(c)), 1, TEXT_ROWS - 1, column + i, true);
        }
    }
}

void text_screen_render(const TextScreen& screen, const TextFont& font, bool blink_on, uint8_t lit[400][640])
{
    std::memset(lit, 0, 400 * 640);
    int rows = text_screen_rows(screen);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < TEXT_COLUMNS; ++column) {
            const TextCell& cell = screen.cells[row][column];
            if (cell.code_point == TEXT_BLANK || (cell.flags & CELL_RIGHT) || ((cell.flags & CELL_BLINK) && !blink_on))
                continue;
            int cells = (cell.flags & CELL_WIDE) && column + 1 < TEXT_COLUMNS ? 2 : 1;
            draw_character(lit, font, cell.code_point, cells, row, column, false);
        }
    if (screen.function_keys)
        draw_function_keys(lit, font);
    if (screen.cursor && blink_on && screen.row < rows) {
        int column = screen.column < TEXT_COLUMNS ? screen.column : TEXT_COLUMNS - 1;
        for (int r = 14; r < 16; ++r)
            std::memset(&lit[screen.row * 16 + r][column * 8], 1, 8);
    }
}
