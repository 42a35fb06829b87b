// The emulated PC-98's hardware: memory, I/O ports, the display
// controller's scroll parameters, the analog palette and INT 18h.
#include "machine/machine.h"
#include "machine/events.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstring>

uint8_t machine_planes[4][PLANE_BYTES];

// Linear windows of 32 KiB: A8000h (21), B0000h (22), B8000h (23), E0000h (28).
const int8_t machine_plane_of_window[34] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, 0,  1,  2,  -1, -1, -1, -1, 3,  -1, -1, -1, -1, -1,
};

PaletteLevels machine_palette[16];
bool machine_graphics_on;
uint32_t machine_port_writes;
uint8_t machine_port31;
bool machine_scrolled;
FILE* machine_trace_file;

// Graphics display controller: a command latch and the parameter RAM that
// the SCROLL command (70h + index) writes. Bytes 0..7 are the two areas:
// start address (18 bits, in words) and line count (10 bits).
uint8_t gdc_pram[16];
int gdc_pram_index = -1;
static uint8_t palette_index;

static const uint8_t POWER_ON_PRAM[8] = {0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00, 0x00}; // 400 lines in area 1

// Entry c: blue from bit 0, red from bit 1, green from bit 2, bright from bit 3.
static void set_power_on_palette()
{
    for (int c = 0; c < 16; ++c) {
        uint8_t level = (c & 8) ? 15 : 10;
        machine_palette[c] = {uint8_t((c & 4) ? level : 0), uint8_t((c & 2) ? level : 0),
                              uint8_t((c & 1) ? level : 0)};
    }
    machine_palette[8] = {6, 6, 6};
}

void machine_power_on()
{
    // The planes start out zero with the process: left untouched, their
    // 128 KiB cost no page until a picture is drawn.
    static bool powered_before;
    if (powered_before)
        std::memset(machine_planes, 0, sizeof machine_planes);
    powered_before = true;
    std::memset(gdc_pram, 0, sizeof gdc_pram);
    std::memcpy(gdc_pram, POWER_ON_PRAM, sizeof POWER_ON_PRAM);
    gdc_pram_index = -1;
    palette_index = 0;
    set_power_on_palette();
    machine_graphics_on = false;
    machine_scrolled = false;
}

void machine_trace(const char* format, ...)
{
    if (!machine_trace_file)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(machine_trace_file, format, args);
    va_end(args);
    std::fputc('\n', machine_trace_file);
    if (std::ferror(machine_trace_file))
        machine_trace_failed(errno);
}

DisplayArea machine_display_area(int index)
{
    const uint8_t* p = gdc_pram + 4 * index;
    return {uint32_t(p[0] | (p[1] << 8) | ((p[2] & 0x03) << 16)), uint16_t((p[2] >> 4) | ((p[3] & 0x3F) << 4))};
}

void port_out(uint16_t port, uint8_t value)
{
    machine_charge(cost::PORT);
    if (machine_trace_file) // the scroll writes nine ports a line: no call when nothing is traced
        machine_trace("out %02x %02x", port, value);
    switch (port) {
    case 0xA2: // display controller command
        gdc_pram_index = (value & 0xF0) == 0x70 ? value & 0x0F : -1;
        if (gdc_pram_index >= 0 && !machine_scrolled) {
            machine_scrolled = true;
            machine_picture_begins();
        }
        break;
    case 0xA0: // display controller parameter
        if (gdc_pram_index >= 0 && gdc_pram_index < 16)
            gdc_pram[gdc_pram_index++] = value;
        break;
    case 0xA8: palette_index = value & 0x0F; break;
    case 0xAA: machine_palette[palette_index].green = value & 0x0F; break;
    case 0xAC: machine_palette[palette_index].red = value & 0x0F; break;
    case 0xAE: machine_palette[palette_index].blue = value & 0x0F; break;
    default: break; // 6Ah (analog mode), A6h (access page): one page, always analog
    }
    // While the viewer decodes, nothing else gives the presenters a turn;
    // the scroll writes nine bytes a line, so this comes every few lines.
    if (++machine_port_writes % 256 == 0) {
        events_screen_changed();
        machine_moment();
    }
}

void gdc_out_one_by_one(uint8_t command, const uint8_t* parameters, unsigned count)
{
    port_out(0xA2, command);
    for (unsigned i = 0; i < count; ++i)
        port_out(0xA0, parameters[i]);
}

uint8_t port_in(uint16_t port)
{
    machine_charge(cost::PORT);
    uint8_t value = port == 0x31 ? machine_port31 : 0xFF;
    machine_trace("in %02x %02x", port, value);
    return value;
}

void bios_int18(uint8_t ah, uint8_t ch)
{
    machine_charge(cost::BIOS_CALL);
    if (ah == 0x42)
        machine_trace("int18 %02x %02x", ah, ch);
    else
        machine_trace("int18 %02x", ah);
    if (ah == 0x40)
        machine_graphics_on = true;
}

// Byte i of entry b is bit 7 - i of b: one plane byte spread over the
// eight pixels it covers, so that a column takes four look-ups.
static constexpr std::array<uint64_t, 256> spread_bits()
{
    std::array<uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned i = 0; i < 8; ++i)
            table[b] |= uint64_t((b >> (7 - i)) & 1) << (8 * i);
    return table;
}
static constexpr std::array<uint64_t, 256> SpreadBits = spread_bits();

void machine_render(uint8_t pixels[400][640])
{
    int row = 0;
    if (!machine_graphics_on) {
        std::memset(pixels, 0, 400 * 640);
        return;
    }
    DisplayArea areas[2] = {machine_display_area(0), machine_display_area(1)};
    for (const DisplayArea& area : areas) {
        uint32_t start = (area.start * 2) % PLANE_BYTES;
        for (uint32_t line = 0; line < area.lines && row < 400; ++line, ++row) {
            uint32_t offset = start + line * 80;
            uint8_t* out = pixels[row];
            for (uint32_t column = 0; column < 80; ++column) {
                uint32_t at = (offset + column) % PLANE_BYTES; // a line may run on past the planes' end
                uint64_t eight = SpreadBits[machine_planes[0][at]] | SpreadBits[machine_planes[1][at]] << 1 |
                                 SpreadBits[machine_planes[2][at]] << 2 | SpreadBits[machine_planes[3][at]] << 3;
                static_assert(std::endian::native == std::endian::little, "byte i of the word is pixel i");
                std::memcpy(out + 8 * column, &eight, 8);
            }
        }
    }
    for (; row < 400; ++row) // rows no display area reaches
        std::memset(pixels[row], 0, 640);
}
