// CC=clang CXX=clang++ cmake -S . -B build-fuzz -DHINOKI_FUZZ=ON -DHINOKI_TESTS=OFF && cmake --build build-fuzz --target fuzz_walk
// A folder built from the input, walked by the file search and the run.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (const char* fault = fuzz_walk_input(data, size)) {
        std::fprintf(stderr, "fuzz_walk: %s\n", fault);
        std::abort();
    }
    return 0;
}
