// Terminal translation. Characters are code page 932, as the viewer's
// texts are written; a byte that is no character shows as U+FFFD.
#include "machine/terminal.h"

#include <iconv.h>

#include <cstring>

// Turns console bytes into text and escape sequences for a host terminal. terminal_translate feeds
// each byte to the parser and appends what every resulting token becomes; the caller's
// TerminalState carries the parser's position and the terminal modes left switched on from call to
// call. terminal_finish comes last, flushing the parser and undoing those modes.
static const char REPLACEMENT[] = "\xEF\xBF\xBD";

static void append_character(std::string& out, uint16_t code)
{
    static iconv_t cd = iconv_open("UTF-8", "CP932");
    char in[2] = {char(code >> 8), char(code & 0xFF)};
    // A single-byte code sits in in[1], so 0x41 converts one byte from there, while 0x82A0
    // converts 82 A0 from in[0], lead byte first.
    char* src = code > 0xFF ? in : in + 1;
    size_t src_left = code > 0xFF ? 2 : 1;
    char converted[8];
    char* dst = converted;
    size_t dst_left = sizeof converted;
    if (cd == iconv_t(-1) || iconv(cd, &src, &src_left, &dst, &dst_left) == size_t(-1) || src_left != 0) {
        // The converter is shared by all calls, so a failed conversion must not leave its state to
        // the next character.
        if (cd != iconv_t(-1))
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        out += code < 0x80 ? std::string(1, char(code)) : REPLACEMENT;
        return;
    }
    out.append(converted, sizeof converted - dst_left);
}

static void append_escape(std::string& out, TerminalState& state, ConsoleEscape code)
{
    switch (code) {
    // Homes the cursor first, because 2J erases without moving it.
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
    // strchr also finds the terminating NUL, hence the separate test for code 0.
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
    // Two Shift-JIS bytes commonly become three in UTF-8; longer output just grows the string.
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
    // Flushed before the flags are tested, as this token may still change them.
    if (console_parse_end(state.parser, token))
        append_token(out, state, token[0]);
    if (state.attributes_set)
        out += "\033[m";
    if (state.cursor_hidden)
        out += "\033[?25h";
    state = TerminalState{};
    return out;
}
