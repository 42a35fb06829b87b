// Packing 4-bit pixels into the four graphics planes, eight at a time.
#include "display/display.h"

// Left k: 2 where bit k of the colour is set; right k: 1.
#define LEFT(k)                                                                                                   \
    {(0 >> k & 1) * 2, (1 >> k & 1) * 2, (2 >> k & 1) * 2, (3 >> k & 1) * 2, (4 >> k & 1) * 2, (5 >> k & 1) * 2,  \
     (6 >> k & 1) * 2, (7 >> k & 1) * 2, (8 >> k & 1) * 2, (9 >> k & 1) * 2, (10 >> k & 1) * 2, (11 >> k & 1) * 2, \
     (12 >> k & 1) * 2, (13 >> k & 1) * 2, (14 >> k & 1) * 2, (15 >> k & 1) * 2}
#define RIGHT(k)                                                                                                  \
    {0 >> k & 1, 1 >> k & 1, 2 >> k & 1,  3 >> k & 1,  4 >> k & 1,  5 >> k & 1,  6 >> k & 1,  7 >> k & 1,          \
     8 >> k & 1, 9 >> k & 1, 10 >> k & 1, 11 >> k & 1, 12 >> k & 1, 13 >> k & 1, 14 >> k & 1, 15 >> k & 1}

const uint8_t NibblePlaneTables[8][16] = {LEFT(0), LEFT(1), LEFT(2), LEFT(3), RIGHT(0), RIGHT(1), RIGHT(2), RIGHT(3)};

uint8_t PlaneAccumulator[4];
const uint16_t plane_segment[4] = {0xA800, 0xB000, 0xB800, 0xE000};
FarPtr PlaneCursors[4] = {{0xA800, 0}, {0xB000, 0}, {0xB800, 0}, {0xE000, 0}};
FarPtr XorSources[4] = {{0xA800, 0}, {0xB000, 0}, {0xB800, 0}, {0xE000, 0}};

void reset_plane_cursors()
{
    for (int k = 0; k < 4; ++k)
        PlaneCursors[k] = {plane_segment[k], 0};
}
