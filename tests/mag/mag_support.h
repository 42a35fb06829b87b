// Shared helpers of the MAG viewer tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.h"
#include "converters/mag_encoder.h"
#include "tools/test_picture.h"

// A fresh viewer as after the program's start, the MAG history included;
// the planes hold a pattern, so that every byte the viewer should clear is
// seen to be cleared. One at a time.
struct MagViewer : ViewerState {
    MagViewer();
};

void scribble_planes();

// The colour numbers that plane lines 0..399 should hold for one screenful
// of a picture: its lines from first_line on (each twice when doubled),
// drawn from the left edge with x_start mod 8 pixels of colour 0 before
// them, cut at 640 pixels, colour 0 elsewhere.
std::vector<uint8_t> expected_screen(const Picture& picture, int x_start = 0, bool doubled = false,
                                     int first_line = 0, int lines = -1);


// The trace as runs of events: "S<n>" n scroll steps, "P<a>-<b>" palette
// entries a..b in turn (a single one as "P<a>"), "D<ms>" a delay.
std::string trace_summary(const std::string& trace);

