// One step of an ISAAC block, shared by the plain generator and the one
// that computes the next block ahead.
#pragma once
#include <cstdint>

namespace isaac_detail {

// m[(v >> 2) & 255] and m[(v >> 10) & 255], read through byte offsets.
inline uint32_t atLow(const uint32_t* m, uint32_t v) {
    return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(m) + (v & 0x3fc));
}
inline uint32_t atHigh(const uint32_t* m, uint32_t v) {
    return atLow(m, v >> 8);
}

// Step j of a round at mi = m + i; the four steps of a round differ only in
// how the accumulator is mixed. oi is m + (i ^ 128), ri results + i.
template <int j>
inline void step(uint32_t* __restrict m, uint32_t* mi, const uint32_t* oi, uint32_t* __restrict ri,
                 uint32_t& a, uint32_t& b) {
    uint32_t x = mi[j];
    if constexpr (j == 0) a ^= a << 13;
    if constexpr (j == 1) a ^= a >> 6;
    if constexpr (j == 2) a ^= a << 2;
    if constexpr (j == 3) a ^= a >> 16;
    a += oi[j];
    uint32_t y = atLow(m, x) + a + b;
    mi[j] = y;
    b = atHigh(m, y) + x;
    ri[j] = b;
}

// Steps i to i + 3 (i a multiple of four).
inline void fourSteps(uint32_t* __restrict m, uint32_t* __restrict results, int i, uint32_t& a,
                      uint32_t& b) {
    uint32_t* mi = m + i;
    const uint32_t* oi = m + (i ^ 128);
    uint32_t* ri = results + i;
    step<0>(m, mi, oi, ri, a, b);
    step<1>(m, mi, oi, ri, a, b);
    step<2>(m, mi, oi, ri, a, b);
    step<3>(m, mi, oi, ri, a, b);
}

} // namespace isaac_detail
