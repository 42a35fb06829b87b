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

namespace terminal_keys_detail {

inline TerminalKey plain(size_t length) { return {TerminalKey::PLAIN, NAVIGATE_NEXT, length}; }
inline TerminalKey key(Navigation navigation, size_t length) { return {TerminalKey::NAVIGATION, navigation, length}; }
inline constexpr TerminalKey MORE = {TerminalKey::INCOMPLETE, NAVIGATE_NEXT, 0};

// A final byte's meaning: C D H F after CSI or SS3.
inline TerminalKey by_final(char final_byte, size_t length)
{
    switch (final_byte) {
    case 'C': return key(NAVIGATE_NEXT, length);
    case 'D': return key(NAVIGATE_PREVIOUS, length);
    case 'H': return key(NAVIGATE_FIRST, length);
    case 'F': return key(NAVIGATE_LAST, length);
    default: return plain(length);
    }
}

// After ESC [: parameters 0x30..0x3F, intermediates 0x20..0x2F, a final
// byte; ESC [ n ~ are the VT220's keys.
inline TerminalKey csi_key(const char* bytes, size_t count, bool complete)
{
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
    switch (first) {
    case 1:
    case 7: return key(NAVIGATE_FIRST, length);
    case 4:
    case 8: return key(NAVIGATE_LAST, length);
    case 5: return key(NAVIGATE_PREVIOUS, length); // Page Up
    case 6: return key(NAVIGATE_NEXT, length);     // Page Down
    default: return plain(length);
    }
}

} // namespace terminal_keys_detail

inline TerminalKey terminal_key(const char* bytes, size_t count, bool complete)
{
    using namespace terminal_keys_detail;
    if (count == 0)
        return MORE;
    switch (bytes[0]) {
    case ' ':
    case 'n': return key(NAVIGATE_NEXT, 1);
    case 'p':
    case 0x7F: // Backspace, as most terminals send it
    case 0x08: return key(NAVIGATE_PREVIOUS, 1);
    case 0x1B: break;
    default: return plain(1);
    }
    if (count == 1)
        return complete ? plain(1) : MORE;
    if (bytes[1] == 'O') { // SS3: ESC O and one byte
        if (count == 2)
            return complete ? plain(2) : MORE;
        return by_final(bytes[2], 3);
    }
    if (bytes[1] != '[')
        return plain(2); // Alt and a key
    return csi_key(bytes, count, complete);
}
