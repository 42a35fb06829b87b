// The scroll-in reveal: the display controller's two areas move on by one
// line per step, so the picture rises from the bottom without moving memory.
#include "display/display.h"
#include "driver/driver.h"

ScrollState scroll_state = {SCROLL_BASE, 400, SCROLL_BASE, 0};
uint8_t scroll_im_bit;

void scroll_step()
{
    ScrollState& scroll = scroll_state;
    scroll.area1_start = uint16_t(scroll.area1_start + 40);
    --scroll.area1_lines;
    ++scroll.area2_lines;
    if (scroll.area1_lines == 0) // the 400th step since the last rest
        scroll = {SCROLL_BASE, 400, SCROLL_BASE, 0};

    const uint8_t areas[8] = {
        uint8_t(scroll.area1_start & 0xFF), uint8_t(scroll.area1_start >> 8),
        uint8_t((scroll.area1_lines & 0x0F) << 4), uint8_t((scroll.area1_lines >> 4) | scroll_im_bit),
        uint8_t(scroll.area2_start & 0xFF), uint8_t(scroll.area2_start >> 8),
        uint8_t((scroll.area2_lines & 0x0F) << 4), uint8_t((scroll.area2_lines >> 4) | scroll_im_bit),
    };
    gdc_out(GDC_SCROLL, areas, 8);
    delay_ms(line_delay_ms);
}

void scroll_to_rest()
{
    while (scroll_state.area2_lines != 0)
        scroll_step();
}

int picture_pause()
{
    machine_capture();
    if (option_flags & OPT_KEYWAIT)
        flush_and_read_key();
    else
        delay_ms(picture_delay_ms);
    return 0;
}
