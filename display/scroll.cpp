// The scroll-in reveal: the display controller's two areas move on by one
// line per step, so the picture rises from the bottom without moving memory.
#include "display/display.h"
#include "dos/dos.h"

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

    // Each area: its start, low byte first; then its line count's low
    // nibble in the top of one byte and the rest, with the IM bit, in the
    // next: the count shifted left by four as a word, low byte first.
    const uint64_t words = uint64_t(scroll.area1_start) |
                           uint64_t(uint16_t(scroll.area1_lines << 4) | scroll_im_bit << 8) << 16 |
                           uint64_t(scroll.area2_start) << 32 |
                           uint64_t(uint16_t(scroll.area2_lines << 4) | scroll_im_bit << 8) << 48;
    const uint8_t areas[8] = {uint8_t(words),       uint8_t(words >> 8),  uint8_t(words >> 16), uint8_t(words >> 24),
                              uint8_t(words >> 32), uint8_t(words >> 40), uint8_t(words >> 48), uint8_t(words >> 56)};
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
