// Shared by the picture fuzz targets: one input is one picture file after
// its signature, shown on the emulated machine by the run's own hand-over.
// The first input byte chooses the options and whether the state left by
// the previous input is kept (as for the second picture of a walk).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "driver/driver.h"
#include "machine/machine.h"
#include "mag/mag.h"

inline void fuzz_show_picture(const char* signature, const uint8_t* data, size_t size)
{
    static std::string console;
    static bool started;
    if (size == 0)
        return;
    uint8_t mode = data[0];
    ++data, --size;
    if (!started || !(mode & 0x80)) {
        machine_reset();
        display_reset();
        mag_reset_history();
        started = true;
    }
    dos_memory_reset();
    machine_console_capture = &console;
    console.clear();
    option_flags = uint8_t(((mode & 1) ? OPT_INFO : 0) | ((mode & 2) ? OPT_PALETTE_STEPS : 0));
    line_delay_ms = picture_delay_ms = 0;

    std::vector<uint8_t> file(signature, signature + 8);
    file.insert(file.end(), data, data + size);
    PictureStream = fmemopen(file.data(), file.size(), "rb");
    show_opened_picture();
    std::fclose(PictureStream);
    PictureStream = nullptr;

    // Every buffer was given back, and the screen stands at rest.
    void* whole = far_alloc(DOS_ARENA_BYTES - 16);
    if (!whole || scroll_state.area2_lines != 0)
        std::abort();
    far_free(whole);
}
