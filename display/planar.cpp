// Packing 4-bit pixels into the four graphics planes, eight at a time.
#include "display/display.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HINOKI_X86 1
// The C library's header is C with GNU extensions, which clang's C++ refuses.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define HINOKI_LIBC_CPU_FEATURES 1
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
#if defined(HINOKI_LIBC_CPU_FEATURES)
    return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(HINOKI_X86)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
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

// One plane-byte step of a unit: the four pairs of the bit byte's top
// four bits, each the next byte from `from` where its bit is set, else 0
// (the byte that only shifts). The bits are shifted out.
inline uint32_t spread_plane_byte(unsigned& bits, const uint8_t*& from)
{
    if ((bits & 0xF0) == 0) { // no pair has data: the common flat area
        bits = (bits << 4) & 0xFF;
        return 0;
    }
    uint32_t planes = 0;
    for (int pair = 0; pair < 4; ++pair) {
        const bool taken = bits & 0x80;
        bits = (bits << 1) & 0xFF;
        planes = accumulate_pixel_pair(planes, taken ? *from : uint8_t(0));
        from += taken;
    }
    return planes;
}

// A column's four plane bytes, a plane apart.
template <bool Xored>
inline void store_column(uint8_t* to, const uint8_t* source, uint32_t planes)
{
    to[0] = uint8_t(planes ^ (Xored ? source[0] : 0));
    to[PLANE_STRIDE] = uint8_t((planes >> 8) ^ (Xored ? source[PLANE_STRIDE] : 0));
    to[2 * PLANE_STRIDE] = uint8_t((planes >> 16) ^ (Xored ? source[2 * PLANE_STRIDE] : 0));
    to[3 * PLANE_STRIDE] = uint8_t((planes >> 24) ^ (Xored ? source[3 * PLANE_STRIDE] : 0));
}

// Unit by unit, two plane-byte steps each.
template <bool Xored>
unsigned store_spread_pixel_columns_portable(const uint8_t* bits, unsigned count, const uint8_t* from, uint8_t* to,
                                             const uint8_t* source)
{
    const uint8_t* const start = from;
    for (unsigned u = 0; u < count; ++u, to += 2, source += Xored ? 2 : 0) {
        unsigned b = bits[u];
        store_column<Xored>(to, source, spread_plane_byte(b, from));
        store_column<Xored>(to + 1, Xored ? source + 1 : nullptr, spread_plane_byte(b, from));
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

// SpreadIndexes with each column's four bytes from the last to the first,
// as the packing takes them; in the second table each index 8 on, for the
// second bit byte of a lane, which takes from the lane's upper eight bytes
// (a clear bit's 80h stays above 7Fh, which the shuffle reads as 0).
constexpr std::array<std::array<std::array<uint8_t, 8>, 256>, 2> spread_indexes_backwards()
{
    std::array<std::array<std::array<uint8_t, 8>, 256>, 2> table{};
    for (unsigned g = 0; g < 256; ++g)
        for (unsigned i = 0; i < 8; ++i) {
            table[0][g][i] = SpreadIndexes[g][(i & 4) + 3 - (i & 3)];
            table[1][g][i] = uint8_t(table[0][g][i] | 8);
        }
    return table;
}
alignas(8) constexpr std::array<std::array<std::array<uint8_t, 8>, 256>, 2> SpreadIndexesBackwards =
    spread_indexes_backwards();

inline __m128i two_halves(const uint8_t* low, const uint8_t* high)
{
    return _mm_set_epi64x(int64_t(load8(high)), int64_t(load8(low)));
}

// Eight columns of pixel data as the packing takes them: columns 0, 1, 4,
// 5 in the first lane, 2, 3, 6, 7 in the second, each column's four bytes
// from the last to the first. Packed, XORed with the sources where Xored
// and stored at to, plane k's bytes k planes on. The pixels are spread one
// to a byte, each column's eight from the last to the first, so that a
// byte mask of colour bit k, moved to bit 7, gives the column's plane k
// byte with its first pixel in bit 7: the right pixel of a pair is its
// byte shifted left by a nibble, the left one the byte as it is (the low
// nibbles never reach bit 7). Then each byte added to itself brings the
// next lower bit there: three additions, of which the processor runs more
// at a time than of shifts.
template <bool Xored>
__attribute__((target("avx2"))) inline void store_eight_columns_avx2(__m256i bytes, uint8_t* to,
                                                                      const uint8_t* source)
{
    const __m256i right = _mm256_slli_epi16(bytes, 4);
    __m256i first = _mm256_unpacklo_epi8(right, bytes);  // columns 0-3, a pixel a byte
    __m256i second = _mm256_unpackhi_epi8(right, bytes); // columns 4-7
#define HINOKI_PLANE(k)                                                                                            \
    store8(to + k * PLANE_STRIDE, (uint32_t(_mm256_movemask_epi8(first)) |                                        \
                                   uint64_t(uint32_t(_mm256_movemask_epi8(second))) << 32) ^                      \
                                      (Xored ? load8(source + k * PLANE_STRIDE) : 0))
    HINOKI_PLANE(3);
    first = _mm256_add_epi8(first, first);
    second = _mm256_add_epi8(second, second);
    HINOKI_PLANE(2);
    first = _mm256_add_epi8(first, first);
    second = _mm256_add_epi8(second, second);
    HINOKI_PLANE(1);
    first = _mm256_add_epi8(first, first);
    second = _mm256_add_epi8(second, second);
    HINOKI_PLANE(0);
#undef HINOKI_PLANE
}

// Four bit bytes (eight columns) at a time: their pixel pairs are spread
// straight into the register that the packing takes, so they never pass
// through memory; the rest as the portable form does it.
template <bool Xored>
__attribute__((target("avx2,popcnt"))) unsigned store_spread_pixel_columns_avx2(
    const uint8_t* bits, unsigned count, const uint8_t* from, uint8_t* to, const uint8_t* source)
{
    const uint8_t* const start = from;
    const uint8_t* const end = bits + (count & ~3u);
    for (; bits != end; bits += 4, to += 8, source += Xored ? 8 : 0) {
        const unsigned b0 = bits[0], b1 = bits[1], b2 = bits[2], b3 = bits[3];
        const uint8_t* const from1 = from + __builtin_popcount(b0);
        const uint8_t* const from2 = from1 + __builtin_popcount(b1);
        const uint8_t* const from3 = from2 + __builtin_popcount(b2);
        const __m256i bytes = _mm256_setr_m128i(two_halves(from, from2), two_halves(from1, from3));
        const __m256i order =
            _mm256_setr_m128i(two_halves(SpreadIndexesBackwards[0][b0].data(), SpreadIndexesBackwards[1][b2].data()),
                              two_halves(SpreadIndexesBackwards[0][b1].data(), SpreadIndexesBackwards[1][b3].data()));
        from = from3 + __builtin_popcount(b3);
        store_eight_columns_avx2<Xored>(_mm256_shuffle_epi8(bytes, order), to, source);
    }
    if (count % 4 != 0)
        from += store_spread_pixel_columns_portable<Xored>(bits, count % 4, from, to, source);
    return unsigned(from - start);
}

#endif

} // namespace

bool planar_avx2 = processor_has_avx2();

unsigned store_spread_pixel_columns(const uint8_t* bits, unsigned count, const uint8_t* from, uint8_t* to,
                                    const uint8_t* source)
{
#ifdef HINOKI_X86
    if (planar_avx2)
        return source ? store_spread_pixel_columns_avx2<true>(bits, count, from, to, source)
                      : store_spread_pixel_columns_avx2<false>(bits, count, from, to, nullptr);
#endif
    return source ? store_spread_pixel_columns_portable<true>(bits, count, from, to, source)
                  : store_spread_pixel_columns_portable<false>(bits, count, from, to, nullptr);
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

// Eight bytes at a time, by halves, quarters and eighths; then one by one.
unsigned bits_set_portable(const uint8_t* bytes, unsigned count)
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

#ifdef HINOKI_X86
// The processor counts eight bytes' bits at once; the last few bytes of
// eight or more are the top of the last eight.
__attribute__((target("popcnt"))) unsigned bits_set_popcnt(const uint8_t* bytes, unsigned count)
{
    if (count < 8)
        return bits_set_portable(bytes, count);
    unsigned total = 0, i = 0;
    for (; i + 8 <= count; i += 8)
        total += unsigned(__builtin_popcountll(load8(bytes + i)));
    if (i < count)
        total += unsigned(__builtin_popcountll(load8(bytes + count - 8) >> (8 * (8 - (count - i)))));
    return total;
}
#endif

} // namespace

unsigned bits_set(const uint8_t* bytes, unsigned count)
{
#ifdef HINOKI_X86
    if (planar_avx2)
        return bits_set_popcnt(bytes, count);
#endif
    return bits_set_portable(bytes, count);
}
