// Splits the console's bytes into characters, controls and escape
// sequences. The extent of a sequence the console does not know is fixed
// here, so that one unknown sequence never swallows the text after it:
//   ESC [ params final     params 20h..3Fh, final 40h..7Eh
//   ESC = row column       the PC-98's cursor position
//   ESC intermediate byte  intermediate 20h..2Fh, but for ESC *
//   ESC byte               any other byte 30h..7Eh, and ESC *
// A control byte (or 7Fh and up) inside a sequence ends it unfinished: the
// sequence is dropped and the byte is read as if no ESC had come.
#include "presenters/console_codes.h"

#include <cstring>

enum : uint8_t { PLAIN, AFTER_ESC, IN_CSI, LAST_BYTE, POSITION_ROW, POSITION_COLUMN };

static ConsoleEscape classify_csi(const ConsoleParser& parser)
{
    static const struct {
        const char* text;
        ConsoleEscape escape;
    } known[] = {
        {"m", ESC_RESET},           {"0m", ESC_RESET},          {"5m", ESC_BLINK},
        {">1h", ESC_FUNCTION_HIDE}, {">1l", ESC_FUNCTION_SHOW}, {">5h", ESC_CURSOR_HIDE},
        {">5l", ESC_CURSOR_SHOW},
    };
    if (parser.length >= sizeof parser.sequence)
        return ESC_OTHER; // too long for any known one
    for (const auto& k : known)
        if (std::strlen(k.text) == parser.length && std::memcmp(k.text, parser.sequence, parser.length) == 0)
            return k.escape;
    return ESC_OTHER;
}

static int plain_byte(ConsoleParser& parser, uint8_t byte, ConsoleToken* out)
{
    if (byte == 0x1B) {
        parser.state = AFTER_ESC;
        return 0;
    }
    if (byte < 0x20 || byte == 0x7F) {
        out[0] = {TOKEN_CONTROL, byte};
        return 1;
    }
    if (sjis_lead_byte(byte)) {
        parser.lead = byte;
        return 0;
    }
    out[0] = {TOKEN_CHAR, byte};
    return 1;
}

// A byte outside a sequence; a lead byte waiting takes it as its trail,
// or comes out alone before it.
static int plain_or_trail(ConsoleParser& parser, uint8_t byte, ConsoleToken out[2])
{
    if (!parser.lead)
        return plain_byte(parser, byte, out);
    uint8_t lead = parser.lead;
    parser.lead = 0;
    if (sjis_trail_byte(byte)) {
        out[0] = {TOKEN_CHAR, uint16_t(lead << 8 | byte)};
        return 1;
    }
    out[0] = {TOKEN_CHAR, lead};
    return 1 + plain_byte(parser, byte, out + 1);
}

// The byte after ESC: which kind of sequence this is.
static int after_esc(ConsoleParser& parser, uint8_t byte, ConsoleToken out[1])
{
    if (byte == '[') {
        parser.state = IN_CSI;
        parser.length = 0;
        return 0;
    }
    if (byte == '=') {
        parser.state = POSITION_ROW;
        return 0;
    }
    if (byte < 0x30 && byte != '*') {
        parser.state = LAST_BYTE;
        return 0;
    }
    parser.state = PLAIN;
    out[0] = {TOKEN_ESCAPE, uint16_t(byte == '*' ? ESC_CLEAR : ESC_OTHER)};
    return 1;
}

static int in_csi(ConsoleParser& parser, uint8_t byte, ConsoleToken out[1])
{
    if (parser.length < sizeof parser.sequence)
        parser.sequence[parser.length++] = char(byte);
    if (byte < 0x40)
        return 0;
    parser.state = PLAIN;
    out[0] = {TOKEN_ESCAPE, classify_csi(parser)};
    return 1;
}

int console_parse(ConsoleParser& parser, uint8_t byte, ConsoleToken out[2])
{
    if (parser.state == PLAIN)
        return plain_or_trail(parser, byte, out);
    if (byte < 0x20 || byte >= 0x7F) { // ends the sequence unfinished
        parser.state = PLAIN;
        return plain_byte(parser, byte, out);
    }
    switch (parser.state) {
    case AFTER_ESC:
        return after_esc(parser, byte, out);
    case IN_CSI:
        return in_csi(parser, byte, out);
    case POSITION_ROW:
        parser.state = POSITION_COLUMN;
        return 0;
    default: // LAST_BYTE, POSITION_COLUMN: the sequence's last byte
        parser.state = PLAIN;
        out[0] = {TOKEN_ESCAPE, ESC_OTHER};
        return 1;
    }
}

int console_parse_end(ConsoleParser& parser, ConsoleToken out[1])
{
    uint8_t lead = parser.lead;
    parser = ConsoleParser{};
    if (!lead)
        return 0;
    out[0] = {TOKEN_CHAR, lead};
    return 1;
}
