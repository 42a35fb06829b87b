#include "mag/mag.h"

// The MAG viewer arrives with its own change; until then nothing is shown.
void show_mag() {}
