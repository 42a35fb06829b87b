// The console's bytes as a host terminal shows them: Shift-JIS as UTF-8,
// the PC-98's escape sequences as the terminal's own or dropped.
#pragma once

#include <cstddef>
#include <string>

#include "presenters/console_codes.h"

struct TerminalState {
    ConsoleParser parser;
    bool cursor_hidden = false;  // the terminal's cursor was hidden
    bool attributes_set = false; // an attribute is on
};

// Bytes for the terminal; a character or sequence split across two
// writes comes out whole with the second.
std::string terminal_translate(TerminalState& state, const char* bytes, size_t count);
// The bytes that leave the terminal as it was found: a waiting lead byte
// shown, attributes reset, cursor shown.
std::string terminal_finish(TerminalState& state);
