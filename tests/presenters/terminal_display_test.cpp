// The screen on real terminals: tmux (block characters, read back with
// capture-pane) and xterm as a VT340 under Xvfb (sixel images, read back
// as a screenshot), each compared with the run's capture.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>

#include "converters/mag_encoder.h"
#include "presenters/terminal_graphics.h"
#include "tests/support/support.h"
#include "tests/presenters/x_session.h"

namespace {

// Sixteen flat blocks of 160 x 100 in sixteen colours: most cells of a
// terminal lie wholly in one.
Bytes block_picture()
{
    Picture p;
    p.width = 640;
    p.height = 400;
    p.pixels.resize(640 * 400);
    // The colour number is the block's row times four plus its column: the pixel at x 500, y 250
    // gets 2 * 4 + 3 = 11.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            p.set(x, y, uint8_t(y / 100 * 4 + x / 160));
    // 5 and 11 are odd, so modulo 16 each takes every level once and no two entries are alike.
    // Entry 3 has green 15 * 17 = 255, red 1 * 17 = 17 and blue 12 * 17 = 204.
    for (int c = 0; c < 16; ++c) { // green, red, blue
        p.palette[size_t(c) * 3] = uint8_t((c * 5 % 16) * 17);
        p.palette[size_t(c) * 3 + 1] = uint8_t((c * 11 % 16) * 17);
        p.palette[size_t(c) * 3 + 2] = uint8_t((15 - c) * 17);
    }
    return encode_mag(p);
}

// The default is black, which check_pane relies on when it passes {} as the expected colour.
struct Rgb {
    int r = 0, g = 0, b = 0;
};

// The tolerance applies to each channel by itself and is inclusive, so 0 asks for equality.
bool near(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The colour the capture shows over a source rectangle, when it is one
// colour there (the text screen is not in the capture: its rows are left out).
bool flat_colour(const Capture& capture, int x0, int y0, int x1, int y1, Rgb& colour)
{
    // Callers may pass rectangles that reach outside the picture; they are turned away here,
    // before any pixel is indexed. Rows 0 to 47 and 384 to 399 are left out for the text. An empty
    // rectangle is not flat either.
    if (y0 < 48 || y1 > 384 || x0 < 0 || x1 > 640 || x0 >= x1 || y0 >= y1)
        return false;
    // Palette numbers are compared, not colours. The output colour is written only on success, so
    // a caller must not read it after false.
    uint8_t first = capture.pixels[size_t(y0) * 640 + size_t(x0)];
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (capture.pixels[size_t(y) * 640 + size_t(x)] != first)
                return false;
    const auto& p = capture.palette[first];
    colour = {p[0], p[1], p[2]};
    return true;
}

// The run has ended once its last capture is there; the last screen is
// held (a key typed after its line shows is never dropped).
Capture end_capture(const std::filesystem::path& shots)
{
    // When the wait runs out, the capture is returned as constructed; the tests assert a width of
    // 640 before they use it.
    Capture capture;
    if (wait_until([&] { return std::filesystem::exists(shots / "0001.png"); }))
        capture = read_capture(shots / "0001.png");
    return capture;
}

// ---- pictures on real terminals, read back as screenshots ----

// The screenshot of a terminal of screen.columns x screen.rows cells: its
// picture in the capture's colours where the capture is flat, black beside
// and above it; with leave_line, the closing line shown on the last row.
// Returns what is wrong, or "".
std::string check_screen(const Screenshot& shot, const Capture& capture, TerminalScreen screen, bool leave_line)
{
    screen.cell_width = shot.width / screen.columns;
    screen.cell_height = shot.height / screen.rows;
    TerminalLayout l = terminal_layout(screen);
    // Terminals keep a border of a pixel or so even when asked for none.
    int border_x = (shot.width - screen.columns * l.cell_width) / 2;
    int border_y = (shot.height - screen.rows * l.cell_height) / 2;
    int x0 = border_x + l.left * l.cell_width, y0 = border_y + l.top * l.cell_height;
    int flat = 0, right = 0;
    for (int y = 0; y < l.height; y += 3)
        for (int xx = 0; xx < l.width; xx += 3) {
            int sx = xx * 640 / l.width, sy = y * 400 / l.height;
            Rgb expected;
            if (!flat_colour(capture, sx - 3, sy - 3, sx + 4, sy + 4, expected))
                continue;
            uint32_t p = shot.at(x0 + xx, y0 + y);
            bool is_right = near({int(p >> 16), int(p >> 8 & 0xFF), int(p & 0xFF)}, expected, 8);
            ++flat;
            right += is_right;
        }
    int black_outside = 0, outside = 0; // beside and above the picture
    for (int y = border_y; y < y0 + l.height; y += 2)
        for (int xx = border_x; xx < shot.width - border_x; xx += 2)
            if (y < y0 || xx < x0 || xx >= x0 + l.width) {
                ++outside;
                black_outside += (shot.at(xx, y) & 0xFFFFFF) == 0;
            }
    std::string wrong;
    if (flat <= 1000 || right < flat * 97 / 100)
        wrong += std::to_string(flat - right) + " of " + std::to_string(flat) + " flat points in other colours; ";
    // Each colour the capture's graphics show (but for the text rows) is
    // on the screen about as often, however thin its strokes: a firework.
    std::map<uint8_t, int> in_capture;
    for (int y = 48; y < 384; ++y)
        for (int xx = 0; xx < 640; ++xx)
            ++in_capture[capture.pixels[size_t(y) * 640 + size_t(xx)]];
    int y_first = l.height * 48 / 400, y_end = l.height * 384 / 400;
    long area = long(y_end - y_first) * l.width;
    for (const auto& [index, count] : in_capture) {
        double share = count / (336.0 * 640);
        if (share < 0.003)
            continue;
        Rgb expected{capture.palette[index][0], capture.palette[index][1], capture.palette[index][2]};
        long shown = 0;
        for (int y = y_first; y < y_end; ++y)
            for (int xx = 0; xx < l.width; ++xx) {
                uint32_t p = shot.at(x0 + xx, y0 + y);
                shown += near({int(p >> 16), int(p >> 8 & 0xFF), int(p & 0xFF)}, expected, 8);
            }
        if (shown < share * double(area) / 2) {
            char line[96];
            std::snprintf(line, sizeof line, "#%02X%02X%02X on %.2f%% of the screen, %.2f%% of the capture; ",
                          expected.r, expected.g, expected.b, 100.0 * double(shown) / double(area), 100 * share);
            wrong += line;
        }
    }
    if (black_outside < outside * 99 / 100)
        wrong += std::to_string(outside - black_outside) + " of " + std::to_string(outside) + " points beside it not black; ";
    if (leave_line) { // its 36 cells: text, some pixels light and some dark
        int light = 0, dark = 0, all = 0;
        int top = border_y + (screen.rows - 1) * l.cell_height;
        for (int y = top; y < top + l.cell_height; ++y)
            for (int xx = border_x; xx < border_x + 36 * l.cell_width && xx < shot.width; ++xx, ++all) {
                uint32_t p = shot.at(xx, y);
                int sum = int(p >> 16) + int(p >> 8 & 0xFF) + int(p & 0xFF);
                light += sum > 400;
                dark += sum < 200;
            }
        if (light < all / 30 || dark < all / 30)
            wrong += "no closing line on the last row (" + std::to_string(light) + " light, " + std::to_string(dark) +
                     " dark of " + std::to_string(all) + " pixels); ";
    }
    return wrong;
}

// ---- tmux ----

struct Cell {
    std::string character;
    Rgb fg, bg;
    bool fg_set = false, bg_set = false;
};

// capture-pane -e: characters and the SGR sequences before them.
std::vector<std::vector<Cell>> parse_pane(const std::string& pane)
{
    std::vector<std::vector<Cell>> rows(1);
    // The pen outlives the end of a line: colours set in one row hold in the next until a sequence
    // changes them.
    Cell pen;
    bool inverse = false;
    for (size_t at = 0; at < pane.size();) {
        if (pane[at] == '\n') {
            rows.emplace_back();
            ++at;
        } else if (pane.compare(at, 2, "\033[") == 0) {
            // Every sequence is read as one that ends in "m". One that is cut short ends the
            // parsing, and the rows read so far are returned.
            size_t end = pane.find('m', at);
            if (end == std::string::npos)
                break;
            std::vector<int> n;
            std::string params = pane.substr(at + 2, end - at - 2);
            // The loop runs once even for empty parameters, so "\033[m" yields a single 0, the
            // reset. "38;2;255;0;17" yields five numbers.
            for (size_t p = 0; p <= params.size();) {
                size_t q = params.find(';', p);
                if (q == std::string::npos)
                    q = params.size();
                n.push_back(std::atoi(params.substr(p, q - p).c_str()));
                p = q + 1;
            }
            for (size_t i = 0; i < n.size(); ++i) {
                if (n[i] == 0) {
                    pen = Cell{};
                    inverse = false;
                } else if (n[i] == 7) {
                    inverse = true;
                } else if (n[i] == 27) {
                    inverse = false;
                } else if ((n[i] == 38 || n[i] == 48) && i + 4 < n.size() && n[i + 1] == 2) {
                    Rgb c{n[i + 2], n[i + 3], n[i + 4]};
                    (n[i] == 38 ? pen.fg : pen.bg) = c;
                    (n[i] == 38 ? pen.fg_set : pen.bg_set) = true;
                    // Steps over the mode and the three components; otherwise a component of 0 or
                    // 7 would be taken for a reset or for inverse.
                    i += 4;
                } else if (n[i] == 40) {
                    pen.bg = {};
                    pen.bg_set = true;
                } else if (n[i] == 39) {
                    pen.fg_set = false;
                } else if (n[i] == 49) {
                    pen.bg_set = false;
                }
            }
            at = end + 1;
        } else {
            size_t length = 1;
            // Counts the bytes of a UTF-8 character by the leading one bits of its first byte. E2h
            // is 11100010, so the length grows to 3 and stops at the zero bit. An ASCII byte fails
            // the first condition and stays at 1.
            for (uint8_t lead = uint8_t(pane[at]); (lead & 0xC0) == 0xC0 && (lead << length & 0x80); ++length) {
            }
            Cell cell = pen;
            // The swap is made on the copy, so the pen keeps its true colours for when inverse is
            // switched off.
            if (inverse) {
                std::swap(cell.fg, cell.bg);
                std::swap(cell.fg_set, cell.bg_set);
            }
            cell.character = pane.substr(at, length);
            rows.back().push_back(cell);
            at += length;
        }
    }
    return rows;
}

struct Tmux {
    // A socket named after the process gives the test a tmux server of its own; the kill-server in
    // the destructor then leaves a user's sessions alone.
    std::string socket = "hinoki-test-" + std::to_string(getpid());
    std::string run(const std::string& arguments) { return command_output("tmux -L " + socket + " " + arguments + " 2>/dev/null"); }
    ~Tmux() { run("kill-server"); }
};

// Cells that lie on one colour of the capture show it; cells beside the
// picture are black. Returns what is wrong, or "".
std::string check_pane(const std::vector<std::vector<Cell>>& pane, const Capture& capture, int columns, int rows)
{
    // Pixel sizes of 0 stand for a terminal that does not tell them, and terminal_layout then
    // gives the place where the picture is looked for.
    TerminalLayout l = terminal_layout({GRAPHICS_SYMBOLS, columns, rows, 0, 0});
    int flat = 0, right = 0;
    for (int row = 0; row < l.rows; ++row) {
        if (size_t(l.top + row) >= pane.size())
            return "the pane has too few rows";
        const std::vector<Cell>& line = pane[size_t(l.top + row)];
        if (line.size() < size_t(l.left + l.columns))
            return "row " + std::to_string(l.top + row) + " is short";
        for (int column = 0; column < l.left; ++column)
            if (line[size_t(column)].character != " " || !near(line[size_t(column)].bg, {}, 0))
                return "not black left of the picture, row " + std::to_string(row);
        SourceRows source = terminal_band_source(l, row, 1);
        // A cell is compared only when the source rectangle behind it has one colour. With 61
        // columns, column 1 covers the source pixels from 10 up to 20.
        for (int column = 0; column < l.columns; ++column) {
            Rgb expected;
            if (!flat_colour(capture, column * 640 / l.columns, source.begin, (column + 1) * 640 / l.columns,
                             source.end, expected))
                continue;
            ++flat;
            const Cell& cell = line[size_t(l.left + column)];
            // A space shows only its background and a full block only its foreground; any other
            // character shows both. A colour that cannot be seen is not held against the cell.
            bool fg_shows = cell.character != " ", bg_shows = cell.character != "\u2588";
            right += (!fg_shows || near(cell.fg, expected, 6)) && (!bg_shows || near(cell.bg, expected, 6));
        }
    }
    // Without a minimum, a layout in which hardly any cell is flat would pass with nothing
    // compared.
    if (flat < l.rows * l.columns / 3)
        return "too few flat cells: " + std::to_string(flat);
    if (right < flat * 95 / 100)
        return std::to_string(flat - right) + " of " + std::to_string(flat) + " flat cells in other colours";
    return "";
}

TEST(TerminalInTmux, BlocksInTheCapturesColoursAndAResizeFollowed)
{
    if (!program_installed("tmux"))
        GTEST_SKIP() << "tmux is not installed (scripts/install-deps)";
    TempDir dir;
    dir.write("BLOCKS.MAG", block_picture());
    std::filesystem::path shots = dir.path / "shots";
    Tmux tmux;
    // The line printed first marks what must come back after the run. The sleep keeps the pane
    // open once the program has ended, so that it can still be read.
    std::string command = "printf 'before the run\\n'; cd '" + dir.path.string() +
                          "' && env -u DISPLAY -u WAYLAND_DISPLAY PC98_DISPLAY=terminal PC98_NOWAIT=1 PC98_CAPTURE=" +
                          shots.string() + " " HINOKI_BINARY + " BLOCKS.MAG; echo ended $?; sleep 600";
    // An empty configuration keeps the user's settings out, and the detached session gets the
    // fixed size that check_pane is told about.
    tmux.run("-f /dev/null new-session -d -x 100 -y 30 \"" + command + "\"");
    Capture capture = end_capture(shots);
    ASSERT_EQ(capture.width, 640);
    auto leave_line_shown = [&] {
        return tmux.run("capture-pane -p").find("hinoki: ended - press a key to leave") != std::string::npos;
    };
    EXPECT_TRUE(wait_until(leave_line_shown, 20));

    std::string wrong;
    // The pane may be caught half drawn, so it is read again until it matches; the last reason is
    // kept for the message. The -N keeps trailing spaces, without which rows ending in blank cells
    // would come back short.
    EXPECT_TRUE(wait_until([&] { return (wrong = check_pane(parse_pane(tmux.run("capture-pane -e -p -N")), capture, 100, 30)).empty(); }, 20))
        << wrong;

    // The new width changes the layout, so the picture drawn for 100 columns cannot pass the next
    // check.
    tmux.run("resize-window -x 64 -y 30");
    EXPECT_TRUE(wait_until([&] { return (wrong = check_pane(parse_pane(tmux.run("capture-pane -e -p -N")), capture, 64, 30)).empty(); }, 20))
        << "after a resize: " << wrong;
    EXPECT_TRUE(wait_until(leave_line_shown, 20)) << "the line to leave drawn again";

    // A key: the pane as before the run.
    tmux.run("send-keys y");
    std::string after;
    // The shell prints the exit status after "ended", so this waits for the end and checks for
    // success at once.
    EXPECT_TRUE(wait_until([&] { return (after = tmux.run("capture-pane -p")).find("ended 0") != std::string::npos; }, 20))
        << after;
    // Keys typed after the end may echo before "ended 0": only what was
    // there before the run, and no picture, count.
    EXPECT_EQ(after.find("before the run\n"), 0u) << "the scrolled content as it was:\n" << after;
    // These two bytes begin the UTF-8 form of U+2580 to U+25BF, so one search covers all the block
    // characters.
    EXPECT_EQ(after.find("\xE2\x96"), std::string::npos) << "no block character (U+2580 on) left:\n" << after;
    EXPECT_EQ(after.find("hinoki: ended"), std::string::npos) << after;
}

// ---- xterm ----

struct XtermRun {
    pid_t pid = -1;
    ~XtermRun()
    {
        // The test for a positive number is needed: kill with -1, the value before the fork or
        // after a failed one, would signal every process the user may signal. The wait afterwards
        // keeps no zombie behind.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(TerminalInXterm, SixelPictureInTheCapturesColoursAndPlace)
{
    for (const char* program : {"Xvfb", "xterm", "xwd", "xdotool"})
        if (!program_installed(program))
            GTEST_SKIP() << program << " is not installed (scripts/install-deps)";
    XServer x;
    std::string started = x.start();
    ASSERT_EQ(started, "");
    TempDir dir;
    dir.write("BLOCKS.MAG", block_picture());
    std::filesystem::path shots = dir.path / "shots";
    // Asked for by name: the longer time limit, for a busy machine (the
    // default where no window opens is tried on a terminal the test plays).
    std::string command = "cd '" + dir.path.string() + "' && env -u DISPLAY PC98_DISPLAY=terminal PC98_NOWAIT=1 PC98_CAPTURE=" +
                          shots.string() + " " HINOKI_BINARY + " BLOCKS.MAG; sleep 600";
    XtermRun xterm;
    xterm.pid = fork();
    if (xterm.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        setenv("DISPLAY", x.display.c_str(), 1);
        // A VT340 with sixel and 256 colour registers, the least border.
        execlp("xterm", "xterm", "-ti", "vt340", "-xrm", "XTerm*decTerminalID: vt340", "-xrm",
               "XTerm*numColorRegisters: 256", "-b", "0", "-geometry", "100x40", "-T", "hinoki-xterm-test", "-e",
               "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Capture capture = end_capture(shots);
    ASSERT_EQ(capture.width, 640);
    std::string window;
    ASSERT_TRUE(wait_until([&] { return !(window = find_window(x.display, "hinoki-xterm-test")).empty(); }));

    std::string wrong;
    bool matched = wait_until([&] {
        Screenshot shot;
        if (!(wrong = take_screenshot(x.display, window, shot)).empty())
            return false;
        return (wrong = check_screen(shot, capture, {GRAPHICS_SIXEL, 100, 40, 0, 0}, false)).empty();
    }, 30);
    EXPECT_TRUE(matched) << wrong;
}

// The last capture the run has written so far.
Capture last_capture(const std::filesystem::path& shots)
{
    std::filesystem::path last;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(shots, ignored))
        if (entry.path().extension() == ".png" && entry.path() > last)
            last = entry.path();
    return last.empty() ? Capture{} : read_capture(last);
}

// The fireworks rise at the machine's pace on real terminals, their palette
// set halfway up; the held screen is the last capture, in its colours, with
// the closing line under it. mlterm's cells of 6 x 12 are whole sixels.
TEST(TerminalInRealTerminals, TheRiseInTheCapturesColoursAndTheClosingLine)
{
    struct Case {
        const char* name;
        const char* program;
        std::vector<std::string> options; // before the title and the command
        TerminalGraphics graphics;
        int columns, rows;
        bool gl; // drawn with OpenGL: read from the screen
    } cases[] = {
        {"xterm as a VT340", "xterm",
         {"-ti", "vt340", "-xrm", "XTerm*decTerminalID: vt340", "-xrm", "XTerm*numColorRegisters: 256", "-b", "0",
          "-geometry", "100x40"},
         GRAPHICS_SIXEL, 100, 40, false},
        {"mlterm", "mlterm", {"--sbmod=none", "-g", "100x40"}, GRAPHICS_SIXEL, 100, 40, false},
        {"mlterm, a small font", "mlterm", {"--sbmod=none", "-w", "10", "-g", "80x24"}, GRAPHICS_SIXEL, 80, 24, false},
        {"kitty", "kitty",
         {"--config", "NONE", "-o", "initial_window_width=100c", "-o", "initial_window_height=40c", "-o",
          "window_padding_width=0", "-o", "remember_window_size=no"},
         GRAPHICS_KITTY, 100, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!program_installed(c.program) || !program_installed("Xvfb") || !program_installed("xwd")) {
            ADD_FAILURE() << c.program << ", Xvfb or xwd is not installed (scripts/install-deps)";
            continue;
        }
        XServer x;
        ASSERT_EQ(x.start(), "");
        TempDir dir;
        std::filesystem::copy(std::filesystem::path(HINOKI_SOURCE_DIR) / "samples" / "3FIREWK.MAG", dir.path / "F.MAG");
        std::filesystem::path shots = dir.path / "shots";
        std::string title = std::string("hinoki-real-terminal-") + c.program;
        std::string command = "cd '" + dir.path.string() +
                              "' && env -u DISPLAY -u PC98_NOWAIT -u PC98_SPEED PC98_DISPLAY=terminal PC98_CAPTURE=" +
                              shots.string() + " " HINOKI_BINARY + " F.MAG; sleep 600";
        std::vector<std::string> args = {c.program};
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (const char* a : {"-T", title.c_str()})
            args.push_back(a);
        if (std::string(c.program) != "kitty")
            args.push_back("-e");
        for (const char* a : {"sh", "-c", command.c_str()})
            args.push_back(a);
        XtermRun terminal;
        terminal.pid = fork();
        if (terminal.pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            setenv("DISPLAY", x.display.c_str(), 1);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        std::string window;
        ASSERT_TRUE(wait_until([&] { return !(window = find_window(x.display, title)).empty(); }, 30));
        std::string wrong = "no capture";
        bool matched = wait_until([&] {
            Capture capture = last_capture(shots);
            Screenshot shot;
            if (capture.width != 640 || !(wrong = take_screenshot(x.display, window, shot, c.gl)).empty())
                return false;
            return (wrong = check_screen(shot, capture, {c.graphics, c.columns, c.rows, 0, 0}, true)).empty();
        }, 40);
        EXPECT_TRUE(matched) << wrong;
    }
}

} // namespace
