// CC=clang CXX=clang++ cmake -S . -B build-fuzz -DHINOKI_FUZZ=ON -DHINOKI_TESTS=OFF && cmake --build build-fuzz --target fuzz_terminal
// What a terminal answers to the queries, and the size it claims.
#include <chafa.h>

#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_terminal.h"

// libchafa's blocks on one thread: libFuzzer's leak check of each input
// stops in GLib's thread pool (an input of a second took 15 there).
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    chafa_set_n_threads(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (const char* fault = fuzz_terminal_input(data, size)) {
        std::fprintf(stderr, "fuzz_terminal: %s\n", fault);
        std::abort();
    }
    return 0;
}
