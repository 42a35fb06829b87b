#include "mki/mki.h"

// The MKI viewer arrives with its own change; until then nothing is shown.
void show_mki(int16_t) {}
