// CC=clang CXX=clang++ cmake -S . -B build-fuzz -DHINOKI_FUZZ=ON -DHINOKI_TESTS=OFF && cmake --build build-fuzz --target fuzz_mki
// An MKI file through the viewer; bit 6 of the mode byte picks "MAKI01B ".
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (const char* fault = fuzz_mki_input(data, size)) {
        std::fprintf(stderr, "fuzz_mki: %s\n", fault);
        std::abort();
    }
    return 0;
}
