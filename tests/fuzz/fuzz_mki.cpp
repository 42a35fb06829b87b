// An MKI file through the viewer; the first byte's bit 6 picks "MAKI01B ".
#include "tests/fuzz/fuzz_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_show_picture(size && (data[0] & 0x40) ? "MAKI01B " : "MAKI01A ", data, size);
    return 0;
}
