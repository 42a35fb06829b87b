// CC=clang CXX=clang++ cmake -S . -B build-fuzz -DHINOKI_FUZZ=ON -DHINOKI_TESTS=OFF && cmake --build build-fuzz --target fuzz_mag
// A MAG file through the viewer.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (const char* fault = fuzz_mag_input(data, size)) {
        std::fprintf(stderr, "fuzz_mag: %s\n", fault);
        std::abort();
    }
    return 0;
}
