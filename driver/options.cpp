// The command line: option letters after '/', and the picture pattern.
#include "driver/driver.h"

// Points into the argument array itself, not at a copy: pattern_as_typed finds the typed text by
// comparing this pointer.
char* picture_pattern;

// Needed before a rerun: parsing only adds flags and keeps a pattern already set.
void options_reset()
{
    option_flags = 0;
    line_delay_ms = 0;
    picture_delay_ms = 0;
    picture_pattern = nullptr;
}

// Returns the last character used, so the caller's ++place lands on the next letter: in /d5k it
// returns the 5. Without digits the target is 0.
char* parse_option_number(uint16_t& target, char* place)
{
    target = 0;
    while (place[1] >= '0' && place[1] <= '9') {
        ++place;
        target = uint16_t(target * 10 + (*place - '0'));
    }
    return place;
}

void parse_arguments(int count, char** arguments)
{
    for (int i = 1; i < count; ++i) {
        char* argument = arguments[i];
        lower_case_ascii(argument);
        if (argument[0] != '/') {
            if (!picture_pattern)
                picture_pattern = argument;
            continue;
        }
        for (char* place = argument + 1; *place; ++place) {
            switch (*place) {
            case 'd':
                place = parse_option_number(picture_delay_ms, place);
                // /d5 gives 100; the product wraps at 16 bits, so /d3277 gives 4.
                picture_delay_ms = uint16_t(picture_delay_ms * 20);
                break;
            case 'l': place = parse_option_number(line_delay_ms, place); break;
            case 'i': option_flags |= OPT_INFO; break;
            case 'k': option_flags |= OPT_KEYWAIT; break;
            case 'p': option_flags |= OPT_PALETTE_STEPS; break;
            case 'r': option_flags |= OPT_REPEAT; break;
            default: break;
            }
        }
    }
}
