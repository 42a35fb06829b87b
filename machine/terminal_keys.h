// Keys as a terminal sends them: the host's keys through the pictures
// (arrows, Page Up and Down, Home, End as xterm and its kin send them, in
// either cursor mode, with modifiers or not; Space, n, p, Backspace) and
// every other key as one key. Shared by the machine's reading of a
// terminal and the terminal display module, so it is all here, inline.
#pragma once

#include <cstddef>

#include "machine/navigation.h"

// What the bytes at the start of a terminal's input are.
struct TerminalKey {
    enum Kind { INCOMPLETE, PLAIN, NAVIGATION } kind;
    Navigation navigation; // for NAVIGATION
    size_t length;  // bytes it takes
};

// The bytes begin a key sequence that may go on: an escape alone, or
// CSI or SS3 without their final byte. A terminal sends a sequence in one
// write, so a reader gives the rest a moment (TERMINAL_KEY_WAIT_MS) before
// it takes a lone escape as the Escape key (terminal_key with complete set).
inline constexpr int TERMINAL_KEY_WAIT_MS = 30;

inline TerminalKey terminal_key(const char* bytes, size_t count, bool complete)
{
    constexpr Navigation NEXT = NAVIGATE_NEXT, PREVIOUS = NAVIGATE_PREVIOUS, FIRST = NAVIGATE_FIRST,
                         LAST = NAVIGATE_LAST;
    constexpr TerminalKey MORE = {TerminalKey::INCOMPLETE, NEXT, 0};
    auto plain = [](size_t length) { return TerminalKey{TerminalKey::PLAIN, NEXT, length}; };
    auto key = [](Navigation navigation, size_t length) {
        return TerminalKey{TerminalKey::NAVIGATION, navigation, length};
    };
    if (count == 0)
        return MORE;
    switch (bytes[0]) {
    case ' ':
    case 'n': return key(NEXT, 1);
    case 'p':
    case 0x7F: // Backspace, as most terminals send it
    case 0x08: return key(PREVIOUS, 1);
    case 0x1B: break;
    default: return plain(1);
    }
    if (count == 1)
        return complete ? plain(1) : MORE;
    // A final byte's meaning: C D H F after CSI or SS3.
    auto by_final = [&](char final_byte, size_t length) {
        switch (final_byte) {
        case 'C': return key(NEXT, length);
        case 'D': return key(PREVIOUS, length);
        case 'H': return key(FIRST, length);
        case 'F': return key(LAST, length);
        default: return plain(length);
        }
    };
    if (bytes[1] == 'O') { // SS3: ESC O and one byte
        if (count == 2)
            return complete ? plain(2) : MORE;
        return by_final(bytes[2], 3);
    }
    if (bytes[1] != '[')
        return plain(2); // Alt and a key
    // CSI: parameters 0x30..0x3F, intermediates 0x20..0x2F, a final byte.
    size_t at = 2;
    unsigned first = 0;
    bool in_first = true;
    while (at < count && bytes[at] >= 0x20 && bytes[at] <= 0x3F) {
        if (bytes[at] >= '0' && bytes[at] <= '9' && in_first)
            first = first * 10 + unsigned(bytes[at] - '0');
        else
            in_first = false;
        if (first > 1000)
            first = 1000;
        ++at;
    }
    if (at == count)
        return complete ? plain(count) : MORE;
    const size_t length = at + 1;
    if (bytes[at] != '~')
        return by_final(bytes[at], length);
    switch (first) { // VT220 keys: ESC [ n ~
    case 1:
    case 7: return key(FIRST, length);
    case 4:
    case 8: return key(LAST, length);
    case 5: return key(PREVIOUS, length); // Page Up
    case 6: return key(NEXT, length);     // Page Down
    default: return plain(length);
    }
}
