// The option grammar: letters after '/', digits after d and l, the pattern.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"

namespace {

// Checks the option parser by comparing its global results with expected values. A helper clears
// those globals, builds an argument list behind a program name, parses it and copies the outcome
// into one struct. A table of cases runs through that helper, covering combined letters, wrapping
// numbers and the choice of pattern. A second test calls the number reader directly to pin down
// the pointer it returns.
struct Parsed {
    uint8_t flags;
    // Both wrap at 16 bits. The d number is multiplied by 20 first: 3277 gives 65540, which is
    // stored as 4.
    uint16_t line_delay, picture_delay;
    std::string pattern; // "(none)" when none
};

Parsed parse(std::vector<std::string> args)
{
    // The results are globals, so without this reset a case that sets no option would see the
    // values of the case before.
    option_flags = 0;
    line_delay_ms = picture_delay_ms = 0;
    picture_pattern = nullptr;
    // Static because picture_pattern can point into these strings and outlives the call; it is
    // cleared above before they are replaced.
    static std::vector<std::string> kept;
    kept = std::move(args);
    kept.insert(kept.begin(), "HINOKI");
    std::vector<char*> argv;
    // Pointers are taken only after the insert, which moves the strings and would leave earlier
    // pointers stale.
    for (std::string& a : kept)
        argv.push_back(a.data());
    parse_arguments(int(argv.size()), argv.data());
    return {option_flags, line_delay_ms, picture_delay_ms, picture_pattern ? picture_pattern : "(none)"};
}

TEST(Options, Grammar)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Parsed expected;
    } cases[] = {
        {"delay and key in one argument", {"/d5k"}, {OPT_KEYWAIT, 0, 100, "(none)"}},
        {"upper-case delay", {"/D50"}, {0, 0, 1000, "(none)"}},
        {"lower-case delay", {"/d50"}, {0, 0, 1000, "(none)"}},
        {"d without digits", {"/d"}, {0, 0, 0, "(none)"}},
        {"d then l", {"/dl5"}, {0, 5, 0, "(none)"}},
        {"l modulo 65536", {"/l70000"}, {0, 4464, 0, "(none)"}},
        {"l of exactly 65536", {"/l65536"}, {0, 0, 0, "(none)"}},
        {"d at the top of 16 bits", {"/d3276"}, {0, 0, 65520, "(none)"}},
        {"d times 20 wraps", {"/d3277"}, {0, 0, 4, "(none)"}},
        {"a sign ends the digits", {"/d-5"}, {0, 0, 0, "(none)"}},
        {"l then d", {"/l10d5"}, {0, 10, 100, "(none)"}},
        {"every digit, 0 and 9 included", {"/l1234567890"}, {0, 722, 0, "(none)"}},
        {"a 9 alone and a 9 last", {"/d9", "/l19"}, {0, 19, 180, "(none)"}},
        {"the bytes around the digits end them", {"/d/5", "/l:7"}, {0, 0, 0, "(none)"}},
        {"unknown letter", {"/x"}, {0, 0, 0, "(none)"}},
        {"lone digit", {"/5"}, {0, 0, 0, "(none)"}},
        {"lone slash", {"/"}, {0, 0, 0, "(none)"}},
        {"the last d counts", {"/d5", "/d2"}, {0, 0, 40, "(none)"}},
        {"every flag", {"/IKPR"}, {OPT_REPEAT | OPT_INFO | OPT_KEYWAIT | OPT_PALETTE_STEPS, 0, 0, "(none)"}},
        {"options before the pattern", {"/r", "/k", "pic"}, {OPT_REPEAT | OPT_KEYWAIT, 0, 0, "pic"}},
        {"options after the pattern", {"pic", "/rk"}, {OPT_REPEAT | OPT_KEYWAIT, 0, 0, "pic"}},
        {"second pattern ignored", {"one", "two"}, {0, 0, 0, "one"}},
        {"a dash is no option", {"-k", "pic"}, {0, 0, 0, "-k"}},
        {"pattern lowered", {"PIC.MAG"}, {0, 0, 0, "pic.mag"}},
        {"bytes above 7Fh passed over", {"/\xff\x80k"}, {OPT_KEYWAIT, 0, 0, "(none)"}},
        {"no arguments", {}, {0, 0, 0, "(none)"}},
    };
    for (const Case& c : cases) {
        // A failed EXPECT lets the loop go on, so the name tells which case it belongs to.
        SCOPED_TRACE(c.name);
        Parsed got = parse(c.args);
        EXPECT_EQ(got.flags, c.expected.flags);
        EXPECT_EQ(got.line_delay, c.expected.line_delay);
        EXPECT_EQ(got.picture_delay, c.expected.picture_delay);
        EXPECT_EQ(got.pattern, c.expected.pattern);
    }
}

TEST(Options, NumberReturnsTheLastConsumedPlace)
{
    char text[] = "/l12x";
    // Starts nonzero so that a value left unwritten or added to would show.
    uint16_t value = 99;
    // The result points at the last digit, '2', not at the 'x' after it.
    EXPECT_EQ(parse_option_number(value, text + 1), text + 3);
    EXPECT_EQ(value, 12);
    char bare[] = "/l";
    // With no digits the letter itself is the last consumed place, and the 12 from before is
    // overwritten with 0.
    EXPECT_EQ(parse_option_number(value, bare + 1), bare + 1);
    EXPECT_EQ(value, 0);
}

} // namespace
