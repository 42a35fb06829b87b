// The MKI viewer ("MAKI01A " and "MAKI01B " pictures).
#pragma once

#include <cstdint>

void show_mki(int16_t first_plain_units);
