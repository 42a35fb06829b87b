// Switching the 640 x 400 16-colour graphics screen on, and giving the
// text screen back.
#include "display/display.h"
#include "dos/dos.h"

void setup_graphics_screen()
{
    set_break_handler(restore_text_screen);
    console_print("\033[>1h\033[>5h"); // function-key line and cursor hidden
    if ((port_in(PORT_SYSTEM) & 0x80) == 0)
        scroll_im_bit = 0x40;
    bios_int18(0x40, 0);    // graphics display on
    bios_int18(0x42, 0xC0); // 640 x 400 colour graphics
    port_out(PORT_ACCESS_PAGE, 0);
    port_out(PORT_MODE_FLIPFLOP, 1); // 16-colour analog mode
}

// Also the Ctrl-Break handler: its 0 ends the program at once.
int restore_text_screen()
{
    console_print("\033[m\033[>1l");
    return 0;
}

// Every display global back to its start value, as at power-on: for tests
// and fuzzing, which show many pictures in one process.
void display_reset()
{
    scroll_state = {SCROLL_BASE, 400, SCROLL_BASE, 0};
    scroll_im_bit = 0;
    for (int k = 0; k < 4; ++k) {
        PlaneAccumulator[k] = 0;
        PlaneCursors[k] = XorSources[k] = {plane_segment[k], 0};
    }
    for (uint8_t& b : PaletteBuffer)
        b = 0;
    palette_read_pos = 0;
}
