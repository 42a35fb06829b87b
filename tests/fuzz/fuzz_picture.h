// Shared by the picture fuzz targets and their replay test: one input is a
// mode byte, then one picture file after its signature, shown on the
// emulated machine by the run's own hand-over.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display/display.h"
#include "driver/driver.h"
#include "machine/machine.h"
#include "mag/mag.h"
#include "mki/mki.h"

// Bits of the mode byte.
inline constexpr uint8_t FUZZ_INFO = 0x01;          // /I
inline constexpr uint8_t FUZZ_PALETTE_STEPS = 0x02; // /P
inline constexpr uint8_t FUZZ_FOUR_LINES = 0x40;    // MKI only: "MAKI01B " rather than "MAKI01A "
// Go on from what the previous input left (planes, palette, scroll, MAG
// history), as the second picture of a walk does; otherwise start afresh.
inline constexpr uint8_t FUZZ_KEEP_STATE = 0x80;

// Shows one input; nullptr when the viewer left everything as it should,
// otherwise what it did not.
inline const char* fuzz_show_picture(const char* signature, const uint8_t* data, size_t size)
{
    static std::string console;
    static bool started;
    if (size == 0)
        return nullptr;
    uint8_t mode = data[0];
    ++data, --size;
    if (!started || !(mode & FUZZ_KEEP_STATE)) {
        viewer_reset();
        started = true;
    }
    machine_console_capture = &console;
    console.clear();
    option_flags = uint8_t(((mode & FUZZ_INFO) ? OPT_INFO : 0) | ((mode & FUZZ_PALETTE_STEPS) ? OPT_PALETTE_STEPS : 0));
    line_delay_ms = picture_delay_ms = 0;

    static std::vector<uint8_t> file;
    file.assign(signature, signature + 8);
    file.insert(file.end(), data, data + size);
    PictureStream = fmemopen(file.data(), file.size(), "rb");
    if (!PictureStream)
        return "the input could not be opened as a stream";
    show_opened_picture();
    std::fclose(PictureStream);
    PictureStream = nullptr;

    // Every text of the viewers ends its line: the comment, the block of /I
    // and each message.
    if (console.empty() || console.back() != '\n')
        return "the viewer's text did not end its line";
    if (MagFlagBuffer || mki_buffer)
        return "a viewer kept its buffer";
    // Nothing else is allocated between pictures, so all of memory is free.
    void* whole = far_alloc(DOS_ARENA_BYTES - 16);
    if (!whole)
        return "far memory was not all given back";
    far_free(whole);
    if (scroll_state.area2_lines != 0)
        return "the screen did not come to rest";
    for (const FarPtr& cursor : PlaneCursors)
        if (cursor.offset > PLANE_BYTES)
            return "a plane cursor went past its plane";
    return nullptr;
}

inline const char* fuzz_mag_input(const uint8_t* data, size_t size)
{
    return fuzz_show_picture("MAKI02  ", data, size);
}

inline const char* fuzz_mki_input(const uint8_t* data, size_t size)
{
    return fuzz_show_picture(size && (data[0] & FUZZ_FOUR_LINES) ? "MAKI01B " : "MAKI01A ", data, size);
}
