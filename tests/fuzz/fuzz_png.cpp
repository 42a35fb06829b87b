// CC=clang CXX=clang++ cmake -S . -B build-fuzz -DHINOKI_FUZZ=ON -DHINOKI_TESTS=OFF -DHINOKI_FUZZ_SOURCES=build-fuzz/sources && cmake --build build-fuzz --target fuzz_png
// A PNG file through hinoki-pack's reading and its colour rules, against
// libpng and zlib built from Debian's sources with the fuzzer's
// instrumentation (tests/fuzz/run fetches them).
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (const char* fault = fuzz_png_input(data, size)) {
        std::fprintf(stderr, "fuzz_png: %s\n", fault);
        std::abort();
    }
    return 0;
}
