/*
 * Sets up a viewer for the MAG tests and works out what they should see. The planes are first
 * filled with a pattern, so that bytes the viewer ought to clear stand out. The expected pixels
 * are computed straight from the picture, without the decoder, and a port trace is folded into a
 * short string that a test can compare at once.
 */
#include "tests/mag/mag_support.h"

#include <sstream>

#include "machine/machine.h"
#include "mag/mag.h"

MagViewer::MagViewer()
{
    scribble_planes();
    machine_graphics_on = true; // so that screen_pixels() shows the planes
}

void scribble_planes()
{
    // 37 is odd, so a plane runs through all 256 byte values before it repeats, and the step of
    // 101 makes the planes differ at the same index.
    for (int k = 0; k < 4; ++k)
        for (uint32_t i = 0; i < PLANE_BYTES; ++i)
            machine_planes[k][i] = uint8_t(i * 37 + uint32_t(k) * 101 + 0x5A);
}

std::vector<uint8_t> expected_screen(const Picture& picture, int x_start, bool doubled, int first_line, int lines)
{
    std::vector<uint8_t> out(400 * 640, 0);
    if (lines < 0)
        lines = picture.height - first_line;
    // Drawing starts on a column of eight pixels, so an x_start of 13 leaves a shift of 5.
    int shift = x_start % 8;
    for (int y = 0; y < lines; ++y)
        for (int copy = 0; copy < (doubled ? 2 : 1); ++copy) {
            int row = doubled ? 2 * y + copy : y;
            if (row >= 400)
                continue;
            for (int x = 0; x < picture.width && x + shift < 640; ++x)
                out[size_t(row) * 640 + size_t(x + shift)] = picture.at(x, first_line + y);
        }
    return out;
}

std::string trace_summary(const std::string& trace)
{
    std::vector<std::string> runs;
    char kind = 0;
    int count = 0, first_entry = 0, last_entry = 0;
    auto flush = [&] {
        if (kind == 'S')
            runs.push_back("S" + std::to_string(count));
        else if (kind == 'P')
            runs.push_back(first_entry == last_entry
                               ? "P" + std::to_string(first_entry)
                               : "P" + std::to_string(first_entry) + "-" + std::to_string(last_entry));
        kind = 0;
    };
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        unsigned port = 0, value = 0;
        // Writes to other ports match here too but are passed over, so a command's parameters do
        // not break a run.
        if (std::sscanf(line.c_str(), "out %x %x", &port, &value) == 2) {
            if (port == 0xA2 && value == 0x70) {
                if (kind != 'S')
                    flush(), kind = 'S', count = 0;
                ++count;
            } else if (port == 0xA8) {
                if (kind == 'P' && int(value) == last_entry + 1) {
                    last_entry = int(value);
                } else {
                    flush();
                    kind = 'P';
                    first_entry = last_entry = int(value);
                }
            }
        } else if (line.rfind("delay ", 0) == 0) {
            flush();
            runs.push_back("D" + line.substr(6));
        }
    }
    // Without this the last run would be lost.
    flush();
    std::string out;
    for (const std::string& r : runs)
        out += (out.empty() ? "" : " ") + r;
    return out;
}

