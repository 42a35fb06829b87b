// Packing 4-bit pixels into the four graphics planes, eight at a time.
#include "display/display.h"

uint8_t PlaneAccumulator[4];
const uint16_t plane_segment[4] = {0xA800, 0xB000, 0xB800, 0xE000};
FarPtr PlaneCursors[4] = {{0xA800, 0}, {0xB000, 0}, {0xB800, 0}, {0xE000, 0}};
FarPtr XorSources[4] = {{0xA800, 0}, {0xB000, 0}, {0xB800, 0}, {0xE000, 0}};

void reset_plane_cursors()
{
    for (int k = 0; k < 4; ++k)
        PlaneCursors[k] = {plane_segment[k], 0};
}
