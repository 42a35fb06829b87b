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
#include <bit>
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

constexpr std::array<uint8_t, 256> bits_in_bytes()
{
    std::array<uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        table[b] = uint8_t((b & 1) + (b >> 1 & 1) + (b >> 2 & 1) + (b >> 3 & 1) + (b >> 4 & 1) + (b >> 5 & 1) +
                           (b >> 6 & 1) + (b >> 7));
    return table;
}
constexpr std::array<uint8_t, 256> BitsInByte = bits_in_bytes();

// Eight bytes as a word, the first lowest, on any processor.
inline uint64_t load8(const uint8_t* from)
{
    uint64_t bytes;
    std::memcpy(&bytes, from, 8);
    if constexpr (std::endian::native == std::endian::big)
        bytes = __builtin_bswap64(bytes);
    return bytes;
}
inline void store8(uint8_t* to, uint64_t bytes)
{
    if constexpr (std::endian::native == std::endian::big)
        bytes = __builtin_bswap64(bytes);
    std::memcpy(to, &bytes, 8);
}
inline uint16_t load2(const uint8_t* from) { return uint16_t(from[0] | from[1] << 8); }
inline void store2(uint8_t* to, unsigned bytes)
{
    const uint8_t pair[2] = {uint8_t(bytes), uint8_t(bytes >> 8)};
    std::memcpy(to, pair, 2);
}

// Bit byte b's pixel pairs in one word, pair i in byte i: the j-th byte
// taken goes to the j-th pair whose bit is set, as far up as the clear
// bits before it. It moves by four, two and one bytes, the parts of that
// distance, in that order, so that no two bytes ever meet; the table gives
// the bytes that move in each step, and the bytes taken (the others of the
// eight read are cleared first).
struct SpreadMoves {
    uint64_t taken, by4, by2, by1;
};
constexpr std::array<SpreadMoves, 256> spread_moves()
{
    std::array<SpreadMoves, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        SpreadMoves& moves = table[b];
        unsigned j = 0;
        for (unsigned pair = 0; pair < 8; ++pair) {
            if (!(b & (0x80u >> pair)))
                continue;
            const unsigned distance = pair - j;
            unsigned at = j++;
            moves.taken |= 0xFFull << (8 * (j - 1));
            if (distance & 4)
                moves.by4 |= 0xFFull << (8 * at), at += 4;
            if (distance & 2)
                moves.by2 |= 0xFFull << (8 * at), at += 2;
            if (distance & 1)
                moves.by1 |= 0xFFull << (8 * at);
        }
    }
    return table;
}
alignas(32) constexpr std::array<SpreadMoves, 256> SpreadMovesOf = spread_moves();

inline uint64_t spread_unit(unsigned b, const uint8_t* from)
{
    const SpreadMoves& moves = SpreadMovesOf[b];
    uint64_t pairs = load8(from) & moves.taken, moving = pairs & moves.by4;
    pairs = (pairs ^ moving) | moving << 32;
    moving = pairs & moves.by2;
    pairs = (pairs ^ moving) | moving << 16;
    moving = pairs & moves.by1;
    return (pairs ^ moving) | moving << 8;
}

// Two words in one register where the processor has vectors (SSE2 on any
// x86-64, NEON on ARM), as two words where it has not: the compiler's
// vectors, the same code for all.
typedef uint64_t WordPair __attribute__((vector_size(16)));
typedef uint16_t PieceOctet __attribute__((vector_size(16)));

// spread_unit of two bit bytes at once, from0 and from1 the first bytes
// that each takes.
inline WordPair spread_two_units(unsigned b0, const uint8_t* from0, unsigned b1, const uint8_t* from1)
{
    const SpreadMoves &moves0 = SpreadMovesOf[b0], &moves1 = SpreadMovesOf[b1];
    WordPair pairs = WordPair{load8(from0), load8(from1)} & WordPair{moves0.taken, moves1.taken};
    WordPair moving = pairs & WordPair{moves0.by4, moves1.by4};
    pairs = (pairs ^ moving) | moving << 32;
    moving = pairs & WordPair{moves0.by2, moves1.by2};
    pairs = (pairs ^ moving) | moving << 16;
    moving = pairs & WordPair{moves0.by1, moves1.by1};
    return (pairs ^ moving) | moving << 8;
}

// Two bit bytes at a time where the words are the processor's own (a
// little endian one), else and for the rest one by one.
unsigned spread_bytes_portable(const uint8_t* bits, unsigned count, const uint8_t* from, uint8_t* to)
{
    const uint8_t* const start = from;
    unsigned u = 0;
    if constexpr (std::endian::native == std::endian::little)
        for (; u + 2 <= count; u += 2) {
            const unsigned b0 = bits[u], b1 = bits[u + 1];
            const uint8_t* const from1 = from + BitsInByte[b0];
            const WordPair pairs = spread_two_units(b0, from, b1, from1);
            std::memcpy(to + 8 * u, &pairs, sizeof pairs);
            from = from1 + BitsInByte[b1];
        }
    for (; u < count; ++u) {
        const unsigned b = bits[u];
        store8(to + 8 * u, spread_unit(b, from));
        from += BitsInByte[b];
    }
    return unsigned(from - start);
}

// The bits under mask exchanged with those shift above them.
template <typename Word> inline Word exchange_bits(Word x, uint64_t mask, unsigned shift)
{
    const Word t = (x ^ (x >> shift)) & mask;
    return x ^ t ^ (t << shift);
}

// A unit's pixel pairs (pair i in byte i, its left pixel in the high
// nibble) as its two columns' bytes of the four planes: plane k's in bits
// 48 - 16k to 63 - 16k (plane 3 lowest), the first column low, each
// column's first pixel in its bit 7. That moves bit k of the pixel in
// nibble n (pixel n ^ 1) to bit n ^ 6 of field 3 - k: the bit's place,
// n3 n2 n1 n0 k1 k0 in binary, becomes ~k1 ~k0 n3 ~n2 ~n1 n0, which four
// exchanges of two digits make (three of them exchange a digit pair 00
// with 11, which also inverts both).
template <typename Word> inline Word unit_planes(Word pairs)
{
    Word x = exchange_bits(pairs, 0x0000000033333333ull, 34); // digits 1 and 5, inverted
    x = exchange_bits(x, 0x0000555500005555ull, 17);          // 0 and 4, inverted
    x = exchange_bits(x, 0x0033003300330033ull, 10);          // 1 and 3, inverted
    return exchange_bits(x, 0x0A0A0A0A0A0A0A0Aull, 3);        // 0 and 2
}

// One unit: spread, turned into plane bits, stored as each plane's two
// bytes.
template <bool Xored> inline void store_unit(uint8_t* to, const uint8_t* source, uint64_t pairs)
{
    const uint64_t planes = unit_planes(pairs);
    for (int k = 0; k < 4; ++k) {
        const ptrdiff_t plane = k * PLANE_STRIDE;
        store2(to + plane, unsigned(planes >> (48 - 16 * k)) ^ (Xored ? load2(source + plane) : 0));
    }
}

// The low and the high word of a pair, eight bytes each, stored apart.
inline void store_words(uint8_t* low, uint8_t* high, WordPair words)
{
    store8(low, words[0]);
    store8(high, words[1]);
}
inline WordPair load_words(const uint8_t* low, const uint8_t* high) { return WordPair{load8(low), load8(high)}; }

// Four units, two to a register; then the sixteen bits of each plane of
// the four units brought together as eight bytes (each plane of two units
// side by side, then the two pairs of units), one store a plane.
template <bool Xored>
inline void store_four_units(uint8_t* to, const uint8_t* source, uint64_t pairs0, uint64_t pairs1, uint64_t pairs2,
                             uint64_t pairs3)
{
    const PieceOctet a = PieceOctet(unit_planes(WordPair{pairs0, pairs1}));
    const PieceOctet b = PieceOctet(unit_planes(WordPair{pairs2, pairs3}));
    const PieceOctet units02 = __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
    const PieceOctet units13 = __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
    WordPair planes32 = WordPair(__builtin_shufflevector(units02, units13, 0, 8, 1, 9, 2, 10, 3, 11));
    WordPair planes10 = WordPair(__builtin_shufflevector(units02, units13, 4, 12, 5, 13, 6, 14, 7, 15));
    if constexpr (Xored) {
        planes32 ^= load_words(source + 3 * PLANE_STRIDE, source + 2 * PLANE_STRIDE);
        planes10 ^= load_words(source + PLANE_STRIDE, source);
    }
    store_words(to + 3 * PLANE_STRIDE, to + 2 * PLANE_STRIDE, planes32);
    store_words(to + PLANE_STRIDE, to, planes10);
}

// Four units at a time where the words are the processor's own (a little
// endian one), else and for the rest unit by unit.
template <bool Xored>
unsigned store_spread_pixel_columns_portable(const uint8_t* bits, unsigned count, const uint8_t* from, uint8_t* to,
                                             const uint8_t* source)
{
    const uint8_t* const start = from;
    unsigned u = 0;
    if constexpr (std::endian::native == std::endian::little)
        for (; u + 4 <= count; u += 4) {
            const unsigned b0 = bits[u], b1 = bits[u + 1], b2 = bits[u + 2], b3 = bits[u + 3];
            const uint8_t* const from1 = from + BitsInByte[b0];
            const uint8_t* const from2 = from1 + BitsInByte[b1];
            const uint8_t* const from3 = from2 + BitsInByte[b2];
            store_four_units<Xored>(to + 2 * u, Xored ? source + 2 * u : nullptr, spread_unit(b0, from),
                                    spread_unit(b1, from1), spread_unit(b2, from2), spread_unit(b3, from3));
            from = from3 + BitsInByte[b3];
        }
    for (; u < count; ++u) {
        const unsigned b = bits[u];
        store_unit<Xored>(to + 2 * u, Xored ? source + 2 * u : nullptr, spread_unit(b, from));
        from += BitsInByte[b];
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
