// Keys as terminals send them: each sequence read whole, as what it is.
#include <gtest/gtest.h>

#include <string>

#include "machine/terminal_keys.h"

namespace {

// Feeds byte sequences to terminal_key and checks the kind, the length and, for navigation keys,
// the direction that come back. Each row of the table is one independent call, so the same bytes
// can appear twice, with complete false and then true: that turns an INCOMPLETE result into a
// plain key. A single test walks the table, so a new sequence needs just a new row.
struct KeyCase {
    const char* name;
    std::string bytes;
    bool complete; // nothing more is coming
    TerminalKey::Kind kind;
    Navigation navigation; // for NAVIGATION
    // Bytes the key takes from the front, not the size of the input: "\033[Cn" has 4 bytes but
    // length 3, which leaves the n as a key of its own. INCOMPLETE rows expect 0, so nothing is
    // consumed before the rest arrives.
    size_t length;
};

TEST(TerminalKeys, EachSequenceIsReadWholeAsWhatItIs)
{
    using K = TerminalKey;
    // The long parameters guard against wraparound: 4294967301 is 2^32 + 5, which cut to 32 bits
    // would be 5 and read as Page Up.
    const KeyCase cases[] = {
        {"Space", " ", false, K::NAVIGATION, NAVIGATE_NEXT, 1},
        {"n", "n", false, K::NAVIGATION, NAVIGATE_NEXT, 1},
        {"p", "p", false, K::NAVIGATION, NAVIGATE_PREVIOUS, 1},
        {"Backspace as DEL", "\x7F", false, K::NAVIGATION, NAVIGATE_PREVIOUS, 1},
        {"Backspace as BS", "\b", false, K::NAVIGATION, NAVIGATE_PREVIOUS, 1},
        {"a plain key, more behind it", "xyz", false, K::PLAIN, NAVIGATE_NEXT, 1},
        {"Right", "\033[C", false, K::NAVIGATION, NAVIGATE_NEXT, 3},
        {"Left", "\033[D", false, K::NAVIGATION, NAVIGATE_PREVIOUS, 3},
        {"Home", "\033[H", false, K::NAVIGATION, NAVIGATE_FIRST, 3},
        {"End", "\033[F", false, K::NAVIGATION, NAVIGATE_LAST, 3},
        {"Right in application mode", "\033OC", false, K::NAVIGATION, NAVIGATE_NEXT, 3},
        {"Home in application mode", "\033OH", false, K::NAVIGATION, NAVIGATE_FIRST, 3},
        {"Up is no key of ours", "\033[A", false, K::PLAIN, NAVIGATE_NEXT, 3},
        {"Shift-Left", "\033[1;2D", false, K::NAVIGATION, NAVIGATE_PREVIOUS, 6},
        {"Page Up", "\033[5~", false, K::NAVIGATION, NAVIGATE_PREVIOUS, 4},
        {"Page Down", "\033[6~", false, K::NAVIGATION, NAVIGATE_NEXT, 4},
        {"Home as VT220 1~", "\033[1~", false, K::NAVIGATION, NAVIGATE_FIRST, 4},
        {"Home as 7~", "\033[7~", false, K::NAVIGATION, NAVIGATE_FIRST, 4},
        {"End as VT220 4~", "\033[4~", false, K::NAVIGATION, NAVIGATE_LAST, 4},
        {"End as 8~", "\033[8~", false, K::NAVIGATION, NAVIGATE_LAST, 4},
        {"Delete is no key of ours", "\033[3~", false, K::PLAIN, NAVIGATE_NEXT, 4},
        {"F12 (two digits)", "\033[24~", false, K::PLAIN, NAVIGATE_NEXT, 5},
        {"Page Up with a modifier", "\033[5;5~", false, K::NAVIGATION, NAVIGATE_PREVIOUS, 6},
        {"a huge parameter stays a key", "\033[99999999999999995~", false, K::PLAIN, NAVIGATE_NEXT, 20},
        {"a parameter of 2^32 + 5 is no Page Up", "\033[4294967301~", false, K::PLAIN, NAVIGATE_NEXT, 13},
        {"a private CSI is one key", "\033[?1;2c", false, K::PLAIN, NAVIGATE_NEXT, 7},
        {"the key after a sequence is its own", "\033[Cn", false, K::NAVIGATION, NAVIGATE_NEXT, 3},
        {"Alt and a key", "\033x", false, K::PLAIN, NAVIGATE_NEXT, 2},
        {"nothing yet", "", false, K::INCOMPLETE, NAVIGATE_NEXT, 0},
        {"an escape that may go on", "\033", false, K::INCOMPLETE, NAVIGATE_NEXT, 0},
        {"an escape alone is Escape", "\033", true, K::PLAIN, NAVIGATE_NEXT, 1},
        {"CSI without its final byte", "\033[1;2", false, K::INCOMPLETE, NAVIGATE_NEXT, 0},
        {"CSI cut off for good", "\033[1;2", true, K::PLAIN, NAVIGATE_NEXT, 5},
        {"SS3 without its byte", "\033O", false, K::INCOMPLETE, NAVIGATE_NEXT, 0},
        {"SS3 cut off for good", "\033O", true, K::PLAIN, NAVIGATE_NEXT, 2},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The size goes in apart from the pointer, so the empty row is a call with size 0.
        TerminalKey key = terminal_key(c.bytes.data(), c.bytes.size(), c.complete);
        EXPECT_EQ(key.kind, c.kind);
        EXPECT_EQ(key.length, c.length);
        // PLAIN and INCOMPLETE rows carry NAVIGATE_NEXT just to fill the field, so it must not be
        // compared for them.
        if (c.kind == K::NAVIGATION) {
            EXPECT_EQ(key.navigation, c.navigation);
        }
    }
}

} // namespace
