// Standard output on a terminal: the console's bytes translated to show
// readably. Characters are code page 932, as the viewer's texts are
// written; a byte that is no character shows as U+FFFD.
// Models: characters, line ends, blinking, the cursor shown or hidden.
// Not modelled: the graphics, the function-key line, cursor positions.
#include "presenters/terminal_text.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "presenters/presenter.h"

static const char REPLACEMENT[] = "\xEF\xBF\xBD";

static void append_character(std::string& out, uint16_t code)
{
    uint32_t c = sjis_code_point(code);
    if (c == SJIS_NO_CHARACTER)
        out += code < 0x80 ? std::string(1, char(code)) : REPLACEMENT;
    else
        append_utf8(out, c);
}

static void append_escape(std::string& out, TerminalState& state, ConsoleEscape code)
{
    switch (code) {
    case ESC_CLEAR: out += "\033[H\033[2J"; break;
    case ESC_BLINK:
        out += "\033[5m";
        state.attributes_set = true;
        break;
    case ESC_RESET:
        out += "\033[m";
        state.attributes_set = false;
        break;
    case ESC_CURSOR_HIDE:
        out += "\033[?25l";
        state.cursor_hidden = true;
        break;
    case ESC_CURSOR_SHOW:
        out += "\033[?25h";
        state.cursor_hidden = false;
        break;
    case ESC_FUNCTION_HIDE: // a terminal has no function-key line
    case ESC_FUNCTION_SHOW:
    case ESC_OTHER: break;
    }
}

static void append_token(std::string& out, TerminalState& state, const ConsoleToken& token)
{
    switch (token.kind) {
    case TOKEN_CHAR: append_character(out, token.code); break;
    case TOKEN_CONTROL:
        // Line ends, tab, backspace and the bell mean the same on a
        // terminal; other controls could upset it.
        if (std::strchr("\r\n\t\b\a", token.code) && token.code != 0)
            out += char(token.code);
        break;
    case TOKEN_ESCAPE: append_escape(out, state, ConsoleEscape(token.code)); break;
    }
}

std::string terminal_translate(TerminalState& state, const char* bytes, size_t count)
{
    std::string out;
    out.reserve(count + count / 2);
    for (size_t i = 0; i < count; ++i) {
        ConsoleToken tokens[2];
        int n = console_parse(state.parser, uint8_t(bytes[i]), tokens);
        for (int k = 0; k < n; ++k)
            append_token(out, state, tokens[k]);
    }
    return out;
}

std::string terminal_finish(TerminalState& state)
{
    std::string out;
    ConsoleToken token[1];
    if (console_parse_end(state.parser, token))
        append_token(out, state, token[0]);
    if (state.attributes_set)
        out += "\033[m";
    if (state.cursor_hidden)
        out += "\033[?25h";
    state = TerminalState{};
    return out;
}

// ---- the presenter ----

static TerminalState terminal;
// What puts the terminal back, kept ready for a signal.
static char terminal_restore[32];
static volatile std::sig_atomic_t terminal_restore_length;

static void note_terminal_restore()
{
    const char* bytes = terminal.attributes_set && terminal.cursor_hidden ? "\033[m\033[?25h"
                        : terminal.attributes_set                       ? "\033[m"
                        : terminal.cursor_hidden                        ? "\033[?25h"
                                                                        : "";
    terminal_restore_length = 0;
    std::strcpy(terminal_restore, bytes);
    terminal_restore_length = std::sig_atomic_t(std::strlen(bytes));
}

namespace {
struct TerminalTextPresenter final : Presenter {
    void console_written(const char* bytes, size_t count) override
    {
        std::string shown = terminal_translate(terminal, bytes, count);
        note_terminal_restore();
        presenter_write_stdout(shown.data(), shown.size());
    }
    void run_ends(bool) override
    {
        std::string bytes = terminal_finish(terminal);
        terminal_restore_length = 0;
        if (!bytes.empty() && write(STDOUT_FILENO, bytes.data(), bytes.size()) < 0) {
        } // a terminal that is gone needs nothing
    }
    void run_killed() override
    {
        if (terminal_restore_length > 0 && write(STDOUT_FILENO, terminal_restore, size_t(terminal_restore_length)) < 0) {
        }
    }
};
} // namespace

Presenter* terminal_text_presenter()
{
    static TerminalTextPresenter presenter;
    terminal = TerminalState{};
    terminal_restore_length = 0;
    return &presenter;
}
