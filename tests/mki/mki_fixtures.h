// Shared fixtures of the MKI tests: pictures, hand-made files and the
// reading of the trace.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "tests/support/support.h"
#include "converters/mki_encoder.h"
#include "tools/test_picture.h"

inline Picture blank_picture(int lines)
{
    Picture p;
    p.width = 640;
    p.height = lines;
    p.pixels.assign(size_t(640 * lines), 0);
    p.palette = make_test_palette(7);
    return p;
}

// The 400 screen lines a picture should leave: a 200-line one doubled.
inline std::vector<uint8_t> screen_of(const Picture& p)
{
    std::vector<uint8_t> out;
    int repeat = 400 / p.height;
    for (int y = 0; y < p.height; ++y)
        for (int r = 0; r < repeat; ++r)
            out.insert(out.end(), p.pixels.begin() + y * 640, p.pixels.begin() + (y + 1) * 640);
    return out;
}

// Where the palette entries were set, counted in scroll steps made before.
struct DrawTrace {
    int steps = 0;
    std::vector<int> entries;          // entry numbers in the order set
    std::vector<int> steps_before;     // scroll steps made before each entry
    int pauses = 0;                    // "delay" lines of the picture pause
    int steps_after_pause = 0;
};

inline DrawTrace read_draw_trace(const std::string& trace, const std::string& pause_line = "delay 20")
{
    DrawTrace t;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line == "out a2 70") {
            ++t.steps;
            if (t.pauses)
                ++t.steps_after_pause;
        } else if (line.rfind("out a8 ", 0) == 0) {
            t.entries.push_back(std::stoi(line.substr(7), nullptr, 16));
            t.steps_before.push_back(t.steps);
        } else if (line == pause_line) {
            ++t.pauses;
        }
    }
    return t;
}

inline long stream_position() { return std::ftell(PictureStream); }
