// The console's byte stream as the PC-98 reads it: Shift-JIS characters,
// control bytes and escape sequences, however the writes split them.
// Both the text screen and the host terminal read it through this parser.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/shift_jis.h"

enum ConsoleTokenKind : uint8_t {
    TOKEN_CHAR,    // code: a single byte, or lead << 8 | trail
    TOKEN_CONTROL, // code: a byte below 20h, or 7Fh
    TOKEN_ESCAPE,  // code: a ConsoleEscape
};

enum ConsoleEscape : uint8_t {
    ESC_OTHER, // a sequence the console does not act on
    ESC_CLEAR,          // ESC *
    ESC_BLINK,          // ESC [5m
    ESC_RESET,          // ESC [m, ESC [0m
    ESC_FUNCTION_HIDE,  // ESC [>1h
    ESC_FUNCTION_SHOW,  // ESC [>1l
    ESC_CURSOR_HIDE,    // ESC [>5h
    ESC_CURSOR_SHOW,    // ESC [>5l
};

struct ConsoleToken {
    ConsoleTokenKind kind;
    uint16_t code;
};

struct ConsoleParser {
    uint8_t lead = 0;  // Shift-JIS lead byte waiting for its trail
    uint8_t state = 0; // where in an escape sequence
    uint8_t length = 0;
    char sequence[16] = {}; // bytes after ESC [, cut at its size
};


// Feeds one byte; stores the tokens it completes (at most two: a lead byte
// without a valid trail comes out alone before the byte that broke it).
int console_parse(ConsoleParser& parser, uint8_t byte, ConsoleToken out[2]);
// End of the stream: a waiting lead byte comes out alone (0 or 1 tokens);
// an unfinished escape sequence is dropped.
int console_parse_end(ConsoleParser& parser, ConsoleToken out[1]);
