// A MAG file through the viewer.
#include "tests/fuzz/fuzz_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_show_picture("MAKI02  ", data, size);
    return 0;
}
