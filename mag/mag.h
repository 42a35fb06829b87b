// The MAG viewer ("MAKI02  " pictures).
#pragma once

#include <cstdint>

void show_mag();
