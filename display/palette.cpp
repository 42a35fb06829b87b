// The picture's palette: 48 bytes as in the file, set entry by entry.
#include "display/display.h"

uint8_t PaletteBuffer[48];
uint16_t palette_read_pos;

// The bytes follow palette_read_pos, not the entry number.
void set_palette_entry(uint16_t entry)
{
    port_out(PORT_PALETTE_INDEX, uint8_t(entry));
    port_out(PORT_PALETTE_GREEN, PaletteBuffer[palette_read_pos++ % 48] >> 4);
    port_out(PORT_PALETTE_RED, PaletteBuffer[palette_read_pos++ % 48] >> 4);
    port_out(PORT_PALETTE_BLUE, PaletteBuffer[palette_read_pos++ % 48] >> 4);
}
