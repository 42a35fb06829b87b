// The program with a tap on its trace, for tools/compare-builds. Each time
// the trace gets the display controller's SCROLL command, the first write of
// a scroll step, a digest of the four graphics planes as they stand then
// goes to the file that COMPARE_PLANES names, one line per step: so two
// builds can be shown to leave the same planes at every step, not only at
// the captures. Where the machine keeps a cycle clock, the file that
// COMPARE_CYCLES names gets its count at each step and its total at the
// end: a faster decoder must charge the machine what the byte-wise one
// did. Linked with -Wl,--wrap=fopen,--wrap=setvbuf (probe.cmake); the
// trace file itself is written as the program writes it.
//
// It knows the machine only by the symbols it reads, so that it builds
// against old revisions too: the planes, and the clock if there is one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern uint8_t machine_planes[4][0x8000];
extern uint64_t machine_cycles __attribute__((weak));

extern "C" {
FILE* __real_fopen(const char* path, const char* mode);
int __real_setvbuf(FILE* stream, char* buffer, int mode, size_t size);
}

namespace {

struct Tap {
    FILE* trace;
    FILE* planes;
    FILE* cycles; // nullptr without a clock
    std::string line;
};

FILE* tapped;

uint64_t planes_digest()
{
    // Four lanes, so that the multiplications overlap.
    const auto* words = reinterpret_cast<const uint64_t*>(machine_planes);
    uint64_t lane[4] = {1, 2, 3, 4};
    for (size_t i = 0; i < sizeof machine_planes / 8; i += 4)
        for (int j = 0; j < 4; ++j) {
            lane[j] = (lane[j] ^ words[i + size_t(j)]) * 0x9E3779B97F4A7C15ull;
            lane[j] ^= lane[j] >> 29;
        }
    return lane[0] ^ (lane[1] * 3) ^ (lane[2] * 5) ^ (lane[3] * 7);
}

ssize_t tap_write(void* cookie, const char* bytes, size_t size)
{
    Tap& tap = *static_cast<Tap*>(cookie);
    if (std::fwrite(bytes, 1, size, tap.trace) != size)
        return -1;
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != '\n') {
            if (tap.line.size() < 64)
                tap.line += bytes[i];
            continue;
        }
        if (tap.line == "out a2 70") {
            std::fprintf(tap.planes, "%016llx\n", static_cast<unsigned long long>(planes_digest()));
            if (tap.cycles)
                std::fprintf(tap.cycles, "%llu\n", static_cast<unsigned long long>(machine_cycles));
        }
        tap.line.clear();
    }
    return ssize_t(size);
}

int tap_close(void* cookie)
{
    Tap* tap = static_cast<Tap*>(cookie);
    int status = std::fclose(tap->trace) | std::fclose(tap->planes);
    if (tap->cycles) {
        std::fprintf(tap->cycles, "total %llu\n", static_cast<unsigned long long>(machine_cycles));
        status |= std::fclose(tap->cycles);
    }
    delete tap;
    tapped = nullptr;
    return status;
}

} // namespace

extern "C" FILE* __wrap_fopen(const char* path, const char* mode)
{
    const char* trace = std::getenv("PC98_TRACE");
    const char* planes = std::getenv("COMPARE_PLANES");
    if (!trace || !planes || tapped || std::strcmp(path, trace) != 0)
        return __real_fopen(path, mode);
    FILE* trace_file = __real_fopen(path, mode);
    FILE* planes_file = trace_file ? __real_fopen(planes, "w") : nullptr;
    if (!planes_file) {
        if (trace_file)
            std::fclose(trace_file);
        return nullptr;
    }
    const char* cycles = std::getenv("COMPARE_CYCLES");
    FILE* cycles_file = cycles && &machine_cycles ? __real_fopen(cycles, "w") : nullptr;
    auto* tap = new Tap{trace_file, planes_file, cycles_file, {}};
    tapped = fopencookie(tap, "w", {nullptr, tap_write, nullptr, tap_close});
    // Line by line, so that each step's digest is taken while the step's
    // command is being written.
    if (tapped)
        __real_setvbuf(tapped, nullptr, _IOLBF, 4096);
    return tapped;
}

extern "C" int __wrap_setvbuf(FILE* stream, char* buffer, int mode, size_t size)
{
    if (stream && stream == tapped)
        return 0;
    return __real_setvbuf(stream, buffer, mode, size);
}
