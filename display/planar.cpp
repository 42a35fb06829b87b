// Packing 4-bit pixels into the four graphics planes, eight at a time.
#include "display/display.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HINOKI_X86 1
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#endif
#endif

#include <array>
#include <cstring>

uint8_t PlaneAccumulator[4];
const uint16_t plane_segment[4] = {0xA800, 0xB000, 0xB800, 0xE000};
FarPtr PlaneCursors[4] = {{0xA800, 0}, {0xB000, 0}, {0xB800, 0}, {0xE000, 0}};
FarPtr XorSources[4] = {{0xA800, 0}, {0xB000, 0}, {0xB800, 0}, {0xE000, 0}};

void reset_plane_cursors()
{
    for (int k = 0; k < 4; ++k)
        PlaneCursors[k] = {plane_segment[k], 0};
}

namespace {

// Asked of the C library where it can say: it has asked the processor at
// the start already, and each further CPUID costs microseconds in a VM.
bool processor_has_avx2()
{
#if defined(HINOKI_X86) && __has_include(<sys/platform/x86.h>)
    return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(HINOKI_X86)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// A column's four bytes of pixel data, pair after pair.
inline uint32_t pixel_column(const uint8_t* pixels)
{
    uint32_t planes = accumulate_pixel_pair(0, pixels[0]);
    planes = accumulate_pixel_pair(planes, pixels[1]);
    planes = accumulate_pixel_pair(planes, pixels[2]);
    return accumulate_pixel_pair(planes, pixels[3]);
}

// The span positions in locals: stores of bytes could otherwise reach the
// array of them, which would be read again after each store.
void store_plane_columns_portable(const uint32_t* columns, unsigned count, uint8_t* const planes_at[4])
{
    uint8_t* const at[4] = {planes_at[0], planes_at[1], planes_at[2], planes_at[3]};
    for (unsigned i = 0; i < count; ++i)
        store_plane_bytes(at, i, columns[i]);
}

void store_pixel_columns_xor_portable(const uint8_t* pixels, unsigned count, uint8_t* const planes_at[4],
                                      const uint8_t* const sources_at[4])
{
    uint8_t* const at[4] = {planes_at[0], planes_at[1], planes_at[2], planes_at[3]};
    const uint8_t* const from[4] = {sources_at[0], sources_at[1], sources_at[2], sources_at[3]};
    for (unsigned i = 0; i < count; ++i)
        store_plane_bytes_xor(at, from, i, pixel_column(pixels + 4 * i));
}

#ifdef HINOKI_X86 // only the byte shuffle reads it
// Bit byte g's eight bytes: the index of the byte it takes for each set
// bit, 80h (which a byte shuffle reads as 0) for each clear one.
constexpr std::array<std::array<uint8_t, 8>, 256> spread_indexes()
{
    std::array<std::array<uint8_t, 8>, 256> table{};
    for (unsigned g = 0; g < 256; ++g) {
        uint8_t taken = 0;
        for (unsigned i = 0; i < 8; ++i)
            table[g][i] = (g & (0x80u >> i)) ? taken++ : 0x80;
    }
    return table;
}
alignas(8) constexpr std::array<std::array<uint8_t, 8>, 256> SpreadIndexes = spread_indexes();
#endif

unsigned spread_bytes_portable(const uint8_t* bits, unsigned count, const uint8_t* from, uint8_t* to)
{
    const uint8_t* const start = from;
    for (unsigned u = 0; u < count; ++u, to += 8) {
        const unsigned b = bits[u]; // read once: the stores below could reach it
        if (b == 0) { // the common case in both formats
            std::memset(to, 0, 8);
            continue;
        }
        for (unsigned i = 0; i < 8; ++i) { // without a branch: the bits change from byte to byte
            const unsigned taken = (b >> (7 - i)) & 1;
            to[i] = uint8_t(from[0] & (0u - taken));
            from += taken;
        }
    }
    return unsigned(from - start);
}

#ifdef HINOKI_X86

__attribute__((target("avx2,popcnt"))) unsigned spread_bytes_avx2(const uint8_t* bits, unsigned count,
                                                                  const uint8_t* from, uint8_t* to)
{
    const uint8_t* const start = from;
    for (unsigned u = 0; u < count; ++u) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from));
        const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(SpreadIndexes[bits[u]].data()));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 8 * u), _mm_shuffle_epi8(bytes, order));
        from += __builtin_popcount(bits[u]);
    }
    return unsigned(from - start);
}

inline void store8(uint8_t* to, uint64_t bytes) { std::memcpy(to, &bytes, 8); }
inline uint64_t load8(const uint8_t* from)
{
    uint64_t bytes;
    std::memcpy(&bytes, from, 8);
    return bytes;
}

// Eight columns at a time: the 32 plane-word bytes sorted by plane.
__attribute__((target("avx2"))) void store_plane_columns_avx2(const uint32_t* columns, unsigned count,
                                                               uint8_t* const planes_at[4])
{
    // In each lane of four columns: the four plane 0 bytes, then plane 1, ...
    const __m256i by_plane = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12,
                                              1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    // Then each plane's four bytes of the first lane beside those of the second.
    const __m256i lanes_together = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    unsigned i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + i));
        __m256i planes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, by_plane), lanes_together);
        store8(planes_at[0] + i, uint64_t(_mm256_extract_epi64(planes, 0)));
        store8(planes_at[1] + i, uint64_t(_mm256_extract_epi64(planes, 1)));
        store8(planes_at[2] + i, uint64_t(_mm256_extract_epi64(planes, 2)));
        store8(planes_at[3] + i, uint64_t(_mm256_extract_epi64(planes, 3)));
    }
    uint8_t* const rest_at[4] = {planes_at[0] + i, planes_at[1] + i, planes_at[2] + i, planes_at[3] + i};
    store_plane_columns_portable(columns + i, count - i, rest_at);
}

// Eight columns (32 bytes, 64 pixels) at a time. The pixels are spread
// one to a byte, each column's eight from the last to the first, so that
// a byte mask of colour bit k gives the column's plane k byte with its
// first pixel in bit 7.
__attribute__((target("avx2"))) void store_pixel_columns_xor_avx2(const uint8_t* pixels, unsigned count,
                                                                   uint8_t* const planes_at[4],
                                                                   const uint8_t* const sources_at[4])
{
    const __m256i backwards = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7,
                                               6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    unsigned i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 4 * i));
        // Columns 0, 1, 4, 5 in the first lane, 2, 3, 6, 7 in the second,
        // so that the unpacking below gives columns 0-3 and 4-7.
        bytes = _mm256_permute4x64_epi64(bytes, 0xD8);
        bytes = _mm256_shuffle_epi8(bytes, backwards);
        // The right pixel of a byte in its low nibble, the left pixel in
        // the low nibble of the shifted copy; the high nibbles are not used.
        __m256i left = _mm256_srli_epi16(bytes, 4);
        __m256i first = _mm256_unpacklo_epi8(bytes, left);  // columns 0-3, a pixel a byte
        __m256i second = _mm256_unpackhi_epi8(bytes, left); // columns 4-7
#define HINOKI_PLANE(k)                                                                                            \
    store8(planes_at[k] + i,                                                                                       \
           (uint32_t(_mm256_movemask_epi8(_mm256_slli_epi16(first, 7 - k))) |                                     \
            uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_slli_epi16(second, 7 - k)))) << 32) ^                   \
               load8(sources_at[k] + i))
        HINOKI_PLANE(0);
        HINOKI_PLANE(1);
        HINOKI_PLANE(2);
        HINOKI_PLANE(3);
#undef HINOKI_PLANE
    }
    uint8_t* const rest_at[4] = {planes_at[0] + i, planes_at[1] + i, planes_at[2] + i, planes_at[3] + i};
    const uint8_t* const rest_from[4] = {sources_at[0] + i, sources_at[1] + i, sources_at[2] + i,
                                         sources_at[3] + i};
    store_pixel_columns_xor_portable(pixels + 4 * i, count - i, rest_at, rest_from);
}

#endif

} // namespace

bool planar_avx2 = processor_has_avx2();

void store_plane_columns(const uint32_t* columns, unsigned count, uint8_t* const planes_at[4])
{
#ifdef HINOKI_X86
    if (planar_avx2)
        return store_plane_columns_avx2(columns, count, planes_at);
#endif
    store_plane_columns_portable(columns, count, planes_at);
}

void store_pixel_columns_xor(const uint8_t* pixels, unsigned count, uint8_t* const planes_at[4],
                             const uint8_t* const sources_at[4])
{
#ifdef HINOKI_X86
    if (planar_avx2)
        return store_pixel_columns_xor_avx2(pixels, count, planes_at, sources_at);
#endif
    store_pixel_columns_xor_portable(pixels, count, planes_at, sources_at);
}

unsigned spread_bytes(const uint8_t* bits, unsigned count, const uint8_t* from, uint8_t* to)
{
#ifdef HINOKI_X86
    if (planar_avx2)
        return spread_bytes_avx2(bits, count, from, to);
#endif
    return spread_bytes_portable(bits, count, from, to);
}

namespace {
constexpr std::array<uint8_t, 256> bits_in_bytes()
{
    std::array<uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        table[b] = uint8_t((b & 1) + (b >> 1 & 1) + (b >> 2 & 1) + (b >> 3 & 1) + (b >> 4 & 1) + (b >> 5 & 1) +
                           (b >> 6 & 1) + (b >> 7));
    return table;
}
constexpr std::array<uint8_t, 256> BitsInByte = bits_in_bytes();
} // namespace

// Eight bytes at a time, by halves, quarters and eighths; then one by one.
unsigned bits_set(const uint8_t* bytes, unsigned count)
{
    unsigned total = 0, i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t x;
        std::memcpy(&x, bytes + i, 8);
        x -= (x >> 1) & 0x5555555555555555ull;
        x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        total += unsigned((x * 0x0101010101010101ull) >> 56);
    }
    for (; i < count; ++i)
        total += BitsInByte[bytes[i]];
    return total;
}
