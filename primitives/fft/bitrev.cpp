// Bit-reversal tables and the permutations that reorder 2^o elements by them. Elements are moved
// as raw bytes, so any bit pattern survives.
#include <cstring>

#include "primitives/fft/fft_internal.h"

namespace DSP_NS {

namespace {

// Steps a reversed counter over c values (c a power of two).
inline uint32_t next_reversed(uint32_t j, uint32_t c) {
    uint32_t h = c / 2;
    // Adds one at the top bit and carries downwards: each set bit is cleared until a clear one is
    // found. For c = 8, j = 6 loses 4 and 2 and gains 1, so the count runs 0, 4, 2, 6, 1, 5, 3, 7
    // and then wraps to 0.
    while (h != 0 && h <= j) {
        j -= h;
        h /= 2;
    }
    return j + h;
}

inline uint8_t* end_of(uint32_t* table, int64_t entries) {
    return fft_align32(reinterpret_cast<uint8_t*>(table + entries));
}

template <int S>
struct element {
    uint8_t b[S];
};

// The pair scheme: block m holds A[t][b] = element t*n/2 + 2m + b.
template <int S>
struct pair_blocks {
    element<S>* d;
    int64_t half;
    element<S>& at(int64_t m, int t, int b) const { return d[t * half + 2 * m + b]; }
    // Swaps two different blocks and transposes both, because reversing an index exchanges its top
    // bit t with its bottom bit b. With m equal to mp the off-diagonal pair would be swapped twice
    // and end up unchanged, so self-paired blocks go to transpose.
    void exchange(int64_t m, int64_t mp) const {
        for (int t = 0; t < 2; ++t)
            for (int b = 0; b < 2; ++b) {
                element<S> tmp = at(m, t, b);
                at(m, t, b) = at(mp, b, t);
                at(mp, b, t) = tmp;
            }
    }
    void transpose(int64_t m) const {
        element<S> tmp = at(m, 0, 1);
        at(m, 0, 1) = at(m, 1, 0);
        at(m, 1, 0) = tmp;
    }
};

template <int S>
void pairs_inplace(void* data, int64_t n, const uint32_t* pairs) {
    // Below four elements the reversal changes nothing, and the builder writes no table for those
    // orders, so pairs must not be read.
    if (n < 4) return;
    pair_blocks<S> blk{static_cast<element<S>*>(data), n / 2};
    const uint32_t* e = pairs;
    for (; e[0] != 0; e += 2) blk.exchange(e[0] / 4, e[1] / 4);
    // Block 0 maps to itself but cannot be listed, because a zero entry ends each list.
    blk.transpose(0);
    // The increment steps over the zero that closes the swap list and lands on the first
    // self-paired block.
    for (++e; e[0] != 0; ++e) blk.transpose(e[0] / 4);
}

template <int S>
void pairs_copy(const void* src, void* dst, int64_t n, const uint32_t* pairs) {
    const element<S>* s = static_cast<const element<S>*>(src);
    element<S>* d = static_cast<element<S>*>(dst);
    if (n < 8) {
        if (n == 4) {
            d[0] = s[0], d[1] = s[2], d[2] = s[1], d[3] = s[3];
        } else {
            for (int64_t i = 0; i < n; ++i) d[i] = s[i];
        }
        return;
    }
    int64_t half = n / 2;
    // Fills one destination block from one source block, transposing on the way. It works directly
    // from s to d without a buffer, so the two arrays must not overlap.
    auto write = [&](int64_t to, int64_t from) {
        for (int t = 0; t < 2; ++t)
            for (int b = 0; b < 2; ++b) d[b * half + 2 * to + t] = s[t * half + 2 * from + b];
    };
    const uint32_t* e = pairs;
    for (; e[0] != 0; e += 2) {
        write(e[1] / 4, e[0] / 4);
        write(e[0] / 4, e[1] / 4);
    }
    write(0, 0);
    for (++e; e[0] != 0; ++e) write(e[0] / 4, e[0] / 4);
}

// The four-by-four scheme: block m holds A[T][B] = element T*n/4 + 4m + B; A[T][B] goes to
// [r(B)][r(T)] of block rev(m), whose first element is t[m]/2.
constexpr int rev2[4] = {0, 2, 1, 3};

template <int S>
void quads_inplace(void* data, int64_t n, const uint32_t* table) {
    element<S>* d = static_cast<element<S>*>(data);
    if (n == 8) {
        element<S> t = d[1];
        d[1] = d[4], d[4] = t;
        t = d[3];
        d[3] = d[6], d[6] = t;
        return;
    }
    int64_t quarter = n / 4;
    for (int64_t m = n / 16 - 1; m >= 0; --m) {
        // Entry m is twice the reversal of m over log2 n - 2 bits. As m is below n/16, that equals
        // eight times its reversal among the blocks. For n = 64, table[1] is 16, so block 1 pairs
        // with block 2.
        int64_t mp = int32_t(table[m]) / 8;
        // A pair is handled once, at its smaller block number; doing it again would undo the swap.
        // Self-paired blocks pass this test because their elements still have to move.
        if (mp < m) continue;
        // Both blocks are read in full before either is written, since each one's results land in
        // the other's place.
        element<S> a[16], b[16];
        for (int t = 0; t < 4; ++t)
            for (int c = 0; c < 4; ++c) {
                a[4 * t + c] = d[t * quarter + 4 * m + c];
                b[4 * t + c] = d[t * quarter + 4 * mp + c];
            }
        for (int t = 0; t < 4; ++t)
            for (int c = 0; c < 4; ++c) {
                d[rev2[c] * quarter + 4 * mp + rev2[t]] = a[4 * t + c];
                if (mp != m) d[rev2[c] * quarter + 4 * m + rev2[t]] = b[4 * t + c];
            }
    }
}

template <int S>
void quads_copy(const void* src, void* dst, int64_t n, const uint32_t* table, int64_t threshold) {
    const element<S>* s = static_cast<const element<S>*>(src);
    element<S>* d = static_cast<element<S>*>(dst);
    if (n == 8) {
        static constexpr int order3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        for (int i = 0; i < 8; ++i) d[i] = s[order3[i]];
        return;
    }
    int64_t quarter = n / 4;
    auto move = [&](int64_t from, int64_t to) {
        for (int t = 0; t < 4; ++t)
            for (int c = 0; c < 4; ++c) d[rev2[c] * quarter + 4 * to + rev2[t]] = s[t * quarter + 4 * from + c];
    };
    // Both branches give the same result because the reversal is its own inverse. The threshold,
    // counted in elements, only decides whether the source or the destination is walked in
    // sequence.
    if (n <= threshold) {
        for (int64_t m = n / 16 - 1; m >= 0; --m) move(m, int32_t(table[m]) / 8);
    } else {
        // Destination order: block m of the destination comes from block rev(m) of the source.
        for (int64_t m = 0; m < n / 16; ++m) move(int32_t(table[m]) / 8, m);
    }
}

}  // namespace

uint8_t* dsp_fft_make_bitrev_table(int32_t order, uint32_t* table) {
    if (order < 2) return reinterpret_cast<uint8_t*>(table);
    uint32_t count = uint32_t(1) << (order - 2);
    table[0] = 0;
    uint32_t j = 0;
    for (uint32_t i = 1; i < count; ++i) {
        // j follows i in step, so it must advance once per entry. For order 4 the entries are 0,
        // 4, 2, 6 and a final 0.
        j = next_reversed(j, count);
        table[i] = 2 * j;
    }
    table[count] = 0;
    return end_of(table, int64_t(count) + 1);
}

uint8_t* dsp_fft_make_bitrev_pairs(int32_t order, uint32_t* table) {
    if (order < 2) return reinterpret_cast<uint8_t*>(table);
    uint32_t count = uint32_t(1) << (order - 2);
    // Swap pairs grow from the front while self-paired blocks fill from the back. Blocks 1 to
    // count - 1 take one entry each, so exactly one slot stays free between the lists for the zero
    // that separates them.
    uint32_t pair_end = 0, fixed = count - 1, j = 0;
    for (uint32_t m = 1; m < count; ++m) {
        j = next_reversed(j, count);
        if (m < j) {
            table[pair_end++] = 4 * m;
            table[pair_end++] = 4 * j;
        } else if (m == j) {
            table[fixed--] = 4 * m;
        }
    }
    table[pair_end] = 0;
    // Closes the self-paired list. For order 5 the table reads 4, 16, 12, 24, 0, 28, 20, 8, 0.
    table[count] = 0;
    return end_of(table, int64_t(count) + 1);
}

// Lays two tables end to end: 2^(order - 2k) reversed indices scaled by 2^k, then the pair table
// of order 2k. The order must be at least 2k. Order 20 with k = 6 gives 256 indices followed by
// 1025 pair entries.
uint8_t* dsp_fft_make_block_bitrev(int32_t order, int32_t k, uint32_t* table) {
    uint32_t count = uint32_t(1) << (order - 2 * k);
    table[0] = 0;
    uint32_t j = 0;
    for (uint32_t i = 1; i < count; ++i) {
        j = next_reversed(j, count);
        table[i] = j << k;
    }
    return dsp_fft_make_bitrev_pairs(2 * k, table + count);
}

// These take the table from dsp_fft_make_bitrev_table, and the number in the name is the element
// size in bytes. A c32 element is two floats moved together as 8 bytes.
void dsp_bitrev_index4_inplace(void* data, int64_t n, const uint32_t* table) { quads_inplace<4>(data, n, table); }
void dsp_bitrev_index8_inplace(void* data, int64_t n, const uint32_t* table) { quads_inplace<8>(data, n, table); }
void dsp_bitrev_index16_inplace(void* data, int64_t n, const uint32_t* table) { quads_inplace<16>(data, n, table); }
void dsp_bitrev_c32_inplace(float* data, int64_t n, const uint32_t* table) { quads_inplace<8>(data, n, table); }

void dsp_bitrev_index4(const void* src, void* dst, int64_t n, const uint32_t* table) {
    quads_copy<4>(src, dst, n, table, 131072);
}
void dsp_bitrev_index8(const void* src, void* dst, int64_t n, const uint32_t* table) {
    quads_copy<8>(src, dst, n, table, 65536);
}
void dsp_bitrev_index16(const void* src, void* dst, int64_t n, const uint32_t* table) {
    quads_copy<16>(src, dst, n, table, 65536);
}
void dsp_bitrev_c32(const float* src, float* dst, int64_t n, const uint32_t* table) {
    quads_copy<8>(src, dst, n, table, 65536);
}

// The pairs routines and the block routine need the zero-terminated lists of
// dsp_fft_make_bitrev_pairs. The index tables have another layout and cannot stand in for them.
void dsp_bitrev_pairs4_inplace(void* data, int64_t n, const uint32_t* pairs) { pairs_inplace<4>(data, n, pairs); }
void dsp_bitrev_pairs4_inplace_alt(void* data, int64_t n, const uint32_t* pairs) { pairs_inplace<4>(data, n, pairs); }
void dsp_bitrev_pairs8_inplace(void* data, int64_t n, const uint32_t* pairs) { pairs_inplace<8>(data, n, pairs); }
void dsp_bitrev_pairs8_inplace_alt(void* data, int64_t n, const uint32_t* pairs) { pairs_inplace<8>(data, n, pairs); }
void dsp_bitrev_pairs16_inplace(void* data, int64_t n, const uint32_t* pairs) { pairs_inplace<16>(data, n, pairs); }
void dsp_bitrev_block_inplace(float* data, int64_t n, const uint32_t* pairs) { pairs_inplace<8>(data, n, pairs); }
void dsp_bitrev_pairs4(const void* src, void* dst, int64_t n, const uint32_t* pairs) { pairs_copy<4>(src, dst, n, pairs); }
void dsp_bitrev_pairs8(const void* src, void* dst, int64_t n, const uint32_t* pairs) { pairs_copy<8>(src, dst, n, pairs); }

}  // namespace DSP_NS
