// CC=clang CXX=clang++ cmake -S . -B build-fuzz -DHINOKI_FUZZ=ON -DHINOKI_TESTS=OFF && cmake --build build-fuzz --target fuzz_command_line
// A command line through the option parser and the path operations.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (const char* fault = fuzz_command_line_input(data, size)) {
        std::fprintf(stderr, "fuzz_command_line: %s\n", fault);
        std::abort();
    }
    return 0;
}
