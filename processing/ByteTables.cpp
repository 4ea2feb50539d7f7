/*
 * Maps bytes through a 256-entry table, either across a whole buffer or on one channel of packed
 * 3-byte pixels. The choice between plain loops and an AVX-512 VBMI path is made once, in kVbmi,
 * during static initialisation. map and mapChannel dispatch on kVbmi, and vectorised reports it.
 * The vector routines handle whole 64- or 192-byte blocks and pass the remainder to the plain
 * loops, so every length is covered.
 */
#include "ByteTables.h"

#if defined(__GNUC__) && defined(__x86_64__)
// Defined only for GCC-compatible x86-64 builds; elsewhere only the plain loops are compiled.
#define ORVIK_BYTE_TABLES_VBMI 1
#include <immintrin.h>
#endif

namespace ByteTables {

namespace {

void mapPlain(const std::uint8_t *src, std::uint8_t *dst, std::size_t n, const Table &table)
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = table[src[i]];
}

void mapChannelPlain(std::uint8_t *pixels, std::size_t n, int channel, const Table &table)
{
    // Starts at the channel's byte and steps one pixel at a time; for channel 2 and n = 2 it maps
    // bytes 2 and 5.
    std::uint8_t *p = pixels + channel;
    std::uint8_t *const end = pixels + 3 * n;
    for (; p < end; p += 3)
        *p = table[*p];
}

#ifdef ORVIK_BYTE_TABLES_VBMI

bool cpuHasVbmi()
{
    // Needed before __builtin_cpu_supports when the check runs during static initialisation.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}

struct Lanes
{
    __m512i t0, t1, t2, t3;
};

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline Lanes loadTable(const Table &table)
{
    return {_mm512_loadu_si512(table.data()), _mm512_loadu_si512(table.data() + 64),
            _mm512_loadu_si512(table.data() + 128), _mm512_loadu_si512(table.data() + 192)};
}

// Two 128-entry permutes cover the table; the index's top bit picks between them.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i lookup(const Lanes &t,
                                                                             __m512i x)
{
    // Each permute picks by the index's low seven bits from 128 table bytes: t0 and t1 hold
    // entries 0 to 127, t2 and t3 hold entries 128 to 255.
    const __m512i low = _mm512_permutex2var_epi8(t.t0, x, t.t1);
    const __m512i high = _mm512_permutex2var_epi8(t.t2, x, t.t3);
    // For index 200 the low bits are 72; the top bit is set, so the blend takes the high lookup,
    // which is entry 128 + 72 = 200.
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void
mapVbmi(const std::uint8_t *src, std::uint8_t *dst, std::size_t n, const Table &table)
{
    const Lanes t = loadTable(table);
    std::size_t i = 0;
    // Each block is loaded before it is stored, which is what lets src and dst be the same buffer.
    for (; i + 64 <= n; i += 64)
        _mm512_storeu_si512(dst + i, lookup(t, _mm512_loadu_si512(src + i)));
    mapPlain(src + i, dst + i, n - i, table);
}

// 192 bytes are 64 pixels: three vectors whose channel positions repeat.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void
mapChannelVbmi(std::uint8_t *pixels, std::size_t n, int channel, const Table &table)
{
    const Lanes t = loadTable(table);
    __mmask64 masks[3] = {0, 0, 0};
    // Because 192 is a multiple of 3, the pattern is the same for every block and is built once.
    // For channel 1, byte 64 (vector 1, bit 0) is selected because 64 % 3 == 1.
    for (int bit = 0; bit < 192; ++bit) {
        if (bit % 3 == channel)
            masks[bit / 64] |= __mmask64(1) << (bit % 64);
    }
    const std::size_t bytes = 3 * n;
    std::size_t i = 0;
    for (; i + 192 <= bytes; i += 192) {
        for (int v = 0; v < 3; ++v) {
            std::uint8_t *p = pixels + i + 64 * v;
            const __m512i x = _mm512_loadu_si512(p);
            // The blend keeps the other channels' bytes as loaded, so they are written back
            // unchanged.
            _mm512_storeu_si512(p, _mm512_mask_blend_epi8(masks[v], x, lookup(t, x)));
        }
    }
    // i is a multiple of 192 bytes, so pixels + i starts a pixel, and i / 3 pixels are already
    // done.
    mapChannelPlain(pixels + i, n - i / 3, channel, table);
}

const bool kVbmi = cpuHasVbmi();

#endif

} // namespace

void map(const std::uint8_t *src, std::uint8_t *dst, std::size_t n, const Table &table)
{
#ifdef ORVIK_BYTE_TABLES_VBMI
    if (kVbmi)
        return mapVbmi(src, dst, n, table);
#endif
    mapPlain(src, dst, n, table);
}

void mapChannel(std::uint8_t *pixels, std::size_t n, int channel, const Table &table)
{
#ifdef ORVIK_BYTE_TABLES_VBMI
    if (kVbmi)
        return mapChannelVbmi(pixels, n, channel, table);
#endif
    mapChannelPlain(pixels, n, channel, table);
}

bool vectorised()
{
#ifdef ORVIK_BYTE_TABLES_VBMI
    return kVbmi;
#else
    return false;
#endif
}

} // namespace ByteTables
