// Asking the terminal what it draws: the kitty graphics query, the cell
// size and the device attributes, and reading what it answers.
#include "presenters/terminal_graphics.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <vector>

// Kitty: a 1 x 1 pixel query (a=q) that draws nothing; then the cell size
// in pixels (CSI 16 t); then the primary device attributes.
const char TERMINAL_QUERIES[] = "\033_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\033\\\033[16t\033[c";

// The numbers between semicolons; each is cut at 99999, more than any
// answer means.
static std::vector<int> numbers_of(const std::string& parameters)
{
    std::vector<int> numbers(1, 0);
    for (char c : parameters) {
        if (c == ';')
            numbers.push_back(0);
        else if (std::isdigit(uint8_t(c)))
            numbers.back() = std::min(numbers.back() * 10 + (c - '0'), 99999);
    }
    return numbers;
}

bool terminal_parse_answers(const std::string& received, TerminalAnswers& answers)
{
    answers.typed.clear();
    for (size_t at = 0; at < received.size(); ++at) {
        bool sequence = received[at] == '\033' && at + 1 < received.size() &&
                        (received[at + 1] == '_' || received[at + 1] == '[');
        if (!sequence) {
            answers.typed += received[at];
        } else if (received[at + 1] == '_') { // APC ... ST: the kitty answer
            size_t end = received.find("\033\\", at + 2);
            if (end == std::string::npos)
                return false;
            std::string body = received.substr(at + 2, end - at - 2);
            if (body.size() > 1 && body[0] == 'G' && body.find(";OK") != std::string::npos)
                answers.kitty = true;
            at = end + 1;
        } else { // CSI parameters (30h..3Fh), intermediates (20h..2Fh), final
            size_t end = at + 2;
            while (end < received.size() && uint8_t(received[end]) >= 0x20 && uint8_t(received[end]) < 0x40)
                ++end;
            if (end >= received.size())
                return false;
            std::string parameters = received.substr(at + 2, end - at - 2);
            char final = received[end];
            if (final == 'c' && !parameters.empty() && parameters[0] == '?') {
                answers.attributes = true;
                for (int n : numbers_of(parameters.substr(1)))
                    answers.sixel = answers.sixel || n == 4;
                return true;
            }
            if (final == 't' && !parameters.empty() && parameters[0] != '?') {
                std::vector<int> n = numbers_of(parameters);
                if (n.size() == 3 && n[0] == 6 && n[1] > 0 && n[2] > 0 && n[1] <= MOST_CELL_PIXELS &&
                    n[2] <= MOST_CELL_PIXELS) {
                    answers.cell_height = n[1];
                    answers.cell_width = n[2];
                }
            }
            at = end;
        }
    }
    return false;
}

static bool write_all(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= size_t(written);
    }
    return true;
}

TerminalAnswers terminal_ask(int in, int out, int timeout_ms)
{
    TerminalAnswers answers;
    struct termios saved;
    if (tcgetattr(in, &saved) != 0)
        return answers;
    struct termios raw = saved;
    // Answers are not lines, not to be shown, and no byte of theirs is a
    // signal (0x1c would raise SIGQUIT).
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO | ISIG));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(in, TCSANOW, &raw) != 0)
        return answers;
    // A terminal that knows no APC may print the query: the cursor is put
    // back and its line cleared after it.
    std::string queries = std::string("\0337") + TERMINAL_QUERIES;
    // Ctrl-C typed meanwhile ends the wait, and is raised as the terminal
    // would have raised it.
    bool interrupts = saved.c_lflag & ISIG && saved.c_cc[VINTR] != _POSIX_VDISABLE;
    auto interrupted = [&] { return interrupts && answers.typed.find(char(saved.c_cc[VINTR])) != std::string::npos; };
    if (write_all(out, queries.data(), queries.size())) {
        using Clock = std::chrono::steady_clock;
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        std::string received;
        while (!terminal_parse_answers(received, answers) && !interrupted()) {
            long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            struct pollfd fd = {in, POLLIN, 0};
            int ready = poll(&fd, 1, int(left));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            char buffer[256];
            ssize_t n = read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            received.append(buffer, size_t(n));
            if (received.size() > 65536) // a stream of keys, no answer
                break;
        }
        if (!answers.attributes)
            answers = TerminalAnswers{.typed = answers.typed};
        write_all(out, "\0338\033[K", 5);
    }
    tcsetattr(in, TCSANOW, &saved);
    if (interrupted())
        raise(SIGINT);
    return answers;
}

TerminalGraphics terminal_graphics_for(const TerminalAnswers& answers)
{
    if (!answers.attributes)
        return GRAPHICS_NONE;
    if (answers.kitty)
        return GRAPHICS_KITTY;
    if (answers.sixel)
        return GRAPHICS_SIXEL;
    return GRAPHICS_SYMBOLS;
}
