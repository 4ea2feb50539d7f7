#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// 256-entry byte look-ups over long runs of pixels. A look-up is exact by nature, so
// the vector path (AVX-512 VBMI, chosen at run time) and the plain loop give the same
// bytes.
namespace ByteTables {

using Table = std::array<std::uint8_t, 256>;

// dst[i] = table[src[i]] for n bytes; src and dst may be the same buffer.
void map(const std::uint8_t *src, std::uint8_t *dst, std::size_t n, const Table &table);

// Maps one channel of n interleaved 3-byte pixels in place, leaving the other two.
void mapChannel(std::uint8_t *pixels, std::size_t n, int channel, const Table &table);

// Whether the vector path is in use on this machine.
bool vectorised();

} // namespace ByteTables
