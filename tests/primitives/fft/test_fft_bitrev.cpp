// Bit-reversal tables and permutations against a plain bit reversal of the index.
#include "fft_test_support.h"

// Builds the bit-reversal, swap-pair and block index tables of build A and compares them with rev,
// a loop that reverses an index bit by bit. The permutation members then run on byte patterns that
// carry each element's index, and their output is compared with reversed, which moves elements one
// at a time. The table has to suit the member: the pairs flag in kPerms picks the builder, which
// must run before the member reads the table. Table buffers are static, and each case overwrites
// them.
#define DSP_NS dsp_vA
#include "primitives/fft/fft_internal.h"
#undef DSP_NS

namespace {

using namespace fft_test;
namespace A = dsp_vA;

// Bit b of i moves to place bits - 1 - b, so rev(6, 3) turns 110 into 011 and gives 3. With bits =
// 0 the loop is skipped and the result is 0.
uint32_t rev(uint32_t i, int bits) {
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    return r;
}

struct alignas(32) TableBuf {
    // Builders return an end rounded up to 32 bytes, so the alignment lets a test compute it as an
    // offset from v. The largest table here, order 18, takes 2^16 + 1 words.
    uint32_t v[(1 << 17) + 64];
};

TEST(FftBitrevTables, BitReversalTable) {
    static TableBuf t;
    for (int order = 2; order <= 17; ++order) {
        uint32_t m = 1u << (order - 2);
        // The filler makes a word written just past the closing zero visible below.
        std::fill(std::begin(t.v), std::end(t.v), 0xAAAAAAAAu);
        uint8_t* next = A::dsp_fft_make_bitrev_table(order, t.v);
        for (uint32_t i = 0; i < m; ++i) ASSERT_EQ(t.v[i], 2 * rev(i, order - 2)) << order << " " << i;
        EXPECT_EQ(t.v[m], 0u);
        EXPECT_EQ(next, reinterpret_cast<uint8_t*>(t.v) + ((4 * (m + 1) + 31) & ~31u));
        EXPECT_EQ(t.v[m + 1], 0xAAAAAAAAu);
    }
    const uint32_t order5[] = {0, 8, 4, 12, 2, 10, 6, 14, 0};
    A::dsp_fft_make_bitrev_table(5, t.v);
    EXPECT_TRUE(std::equal(std::begin(order5), std::end(order5), t.v));
    EXPECT_EQ(A::dsp_fft_make_bitrev_table(5, t.v), reinterpret_cast<uint8_t*>(t.v) + 64);
    // These orders have no table: the same pointer comes back, even though t.v + 1 is not on a
    // 32-byte boundary.
    for (int order : {0, 1}) {
        EXPECT_EQ(A::dsp_fft_make_bitrev_table(order, t.v + 1), reinterpret_cast<uint8_t*>(t.v + 1));
        EXPECT_EQ(A::dsp_fft_make_bitrev_pairs(order, t.v + 1), reinterpret_cast<uint8_t*>(t.v + 1));
    }
}

TEST(FftBitrevTables, SwapPairTable) {
    static TableBuf t;
    // Values are middle indices times 4. In the last row (4, 16) and (12, 24) swap 1 with 4 and 3
    // with 6, a zero ends the pairs, and the fixed points 7, 5 and 2 follow before the final zero.
    const std::vector<std::vector<uint32_t>> worked = {
        {0, 0}, {0, 4, 0}, {4, 8, 0, 12, 0}, {4, 16, 12, 24, 0, 28, 20, 8, 0}};
    for (int order = 2; order <= 5; ++order) {
        A::dsp_fft_make_bitrev_pairs(order, t.v);
        EXPECT_TRUE(std::equal(worked[order - 2].begin(), worked[order - 2].end(), t.v)) << order;
    }
    // Every middle value m >= 1 exactly once: as a pair when m < rev(m), else as a fixed point.
    for (int order = 6; order <= 16; ++order) {
        uint32_t m = 1u << (order - 2);
        A::dsp_fft_make_bitrev_pairs(order, t.v);
        std::vector<int> seen(m, 0);
        uint32_t i = 0;
        // Zero can end the pairs because middle value 0, its own reverse, is not listed.
        for (; t.v[i] != 0; i += 2) {
            ASSERT_EQ(t.v[i + 1] / 4, rev(t.v[i] / 4, order - 2));
            ASSERT_LT(t.v[i], t.v[i + 1]);
            seen[t.v[i] / 4]++, seen[t.v[i + 1] / 4]++;
        }
        // Pairs and fixed points together cover m - 1 values, so with the separating zero they
        // fill m words and the final zero sits at index m.
        for (++i; i < m; ++i) {
            ASSERT_EQ(rev(t.v[i] / 4, order - 2), t.v[i] / 4);
            seen[t.v[i] / 4]++;
        }
        EXPECT_EQ(t.v[m], 0u);
        for (uint32_t j = 1; j < m; ++j) ASSERT_EQ(seen[j], 1) << order << " " << j;
    }
}

TEST(FftBitrevTables, BlockIndexTable) {
    static TableBuf t, pairs;
    for (auto [order, k] : {std::pair{12, 6}, {17, 5}, {20, 6}, {14, 5}}) {
        uint32_t b = 1u << (order - 2 * k);
        uint8_t* next = A::dsp_fft_make_block_bitrev(order, k, t.v);
        // For order 14 and k = 5 there are 16 blocks, and entry 1 is rev(1, 4) << 5 = 256.
        for (uint32_t i = 0; i < b; ++i) ASSERT_EQ(t.v[i], rev(i, order - 2 * k) << k);
        A::dsp_fft_make_bitrev_pairs(2 * k, pairs.v);
        uint32_t entries = (1u << (2 * k - 2)) + 1;
        EXPECT_TRUE(std::equal(pairs.v, pairs.v + entries, t.v + b)) << order;
        // The pair table follows with no gap; the builder returns its end rounded up to 32.
        uintptr_t end = reinterpret_cast<uintptr_t>(t.v + b + entries);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(next), (end + 31) & ~uintptr_t(31)) << order;
    }
}

// Elements of s bytes holding distinct patterns.
std::vector<uint8_t> patterned(size_t n, int s) {
    std::vector<uint8_t> v(n * s);
    std::mt19937 rng(uint32_t(n * s));
    for (auto& x : v) x = uint8_t(rng());
    // The index makes elements distinct, so a misplaced one can't match by chance; s must be at
    // least 4. The generator is seeded from the sizes, so equal arguments give equal bytes.
    for (uint32_t i = 0; i < n; ++i) std::memcpy(&v[i * size_t(s)], &i, 4);
    return v;
}

std::vector<uint8_t> reversed(const std::vector<uint8_t>& v, int order, int s) {
    std::vector<uint8_t> r(v.size());
    for (uint32_t i = 0; i < (1u << order); ++i) std::memcpy(&r[rev(i, order) * size_t(s)], &v[i * size_t(s)], s);
    return r;
}

using InPlace = void (*)(void*, int64_t, const uint32_t*);
using OutOfPlace = void (*)(const void*, void*, int64_t, const uint32_t*);

void c32_inplace(void* d, int64_t n, const uint32_t* t) { A::dsp_bitrev_c32_inplace(static_cast<float*>(d), n, t); }
void c32_copy(const void* s, void* d, int64_t n, const uint32_t* t) {
    A::dsp_bitrev_c32(static_cast<const float*>(s), static_cast<float*>(d), n, t);
}
void block_inplace(void* d, int64_t n, const uint32_t* t) { A::dsp_bitrev_block_inplace(static_cast<float*>(d), n, t); }

struct Perm {
    const char* name;
    int bytes;
    bool pairs;  // swap-pair table (else the bit-reversal table)
    InPlace in_place;
    OutOfPlace out_of_place;
};

// A null last entry skips the out-of-place check.
const Perm kPerms[] = {
    {"c32", 8, false, c32_inplace, c32_copy},
    {"index4", 4, false, A::dsp_bitrev_index4_inplace, A::dsp_bitrev_index4},
    {"index8", 8, false, A::dsp_bitrev_index8_inplace, A::dsp_bitrev_index8},
    {"index16", 16, false, A::dsp_bitrev_index16_inplace, A::dsp_bitrev_index16},
    {"pairs4", 4, true, A::dsp_bitrev_pairs4_inplace, A::dsp_bitrev_pairs4},
    {"pairs4_alt", 4, true, A::dsp_bitrev_pairs4_inplace_alt, nullptr},
    {"pairs8", 8, true, A::dsp_bitrev_pairs8_inplace, A::dsp_bitrev_pairs8},
    {"pairs8_alt", 8, true, A::dsp_bitrev_pairs8_inplace_alt, nullptr},
    {"pairs16", 16, true, A::dsp_bitrev_pairs16_inplace, nullptr},
    {"block", 8, true, block_inplace, nullptr},
};

// Every member for every valid size (the out-of-place walks switch at 2^16 or 2^17 elements).
TEST(FftBitrev, PermutationsMatchPlainReversal) {
    static TableBuf table;
    for (const Perm& p : kPerms)
        for (int order = 0; order <= 18; ++order) {
            if (!p.pairs && order < 3) continue;  // the four-by-four members take 8 or 16 and more
            if (p.bytes == 16 && order > 17) continue;
            SCOPED_TRACE(testing::Message() << p.name << " order " << order);
            size_t n = size_t(1) << order;
            if (p.pairs)
                A::dsp_fft_make_bitrev_pairs(order, table.v);
            else
                A::dsp_fft_make_bitrev_table(order, table.v);
            std::vector<uint8_t> v = patterned(n, p.bytes), want = reversed(v, order, p.bytes), work = v;
            p.in_place(work.data(), int64_t(n), table.v);
            ASSERT_TRUE(work == want);
            // Bit reversal is its own inverse, so a second run has to restore the input.
            p.in_place(work.data(), int64_t(n), table.v);
            ASSERT_TRUE(work == v) << "twice is the identity";
            if (p.out_of_place) {
                std::vector<uint8_t> out(v.size(), 0xEE);
                p.out_of_place(v.data(), out.data(), int64_t(n), table.v);
                ASSERT_TRUE(out == want);
            }
        }
}

// n = 8 with the four-by-four members reads no table.
TEST(FftBitrev, EightElementsNeedNoTable) {
    std::vector<uint8_t> v = patterned(8, 8), want = reversed(v, 3, 8), out(64);
    A::dsp_bitrev_c32(reinterpret_cast<const float*>(v.data()), reinterpret_cast<float*>(out.data()), 8, nullptr);
    EXPECT_TRUE(out == want);
    A::dsp_bitrev_index4_inplace(v.data(), 8, nullptr);
    // v has been permuted by now, so the same bytes are generated again. Their first 32 bytes
    // serve as eight 4-byte elements.
    std::vector<uint8_t> v4 = patterned(8, 8);
    EXPECT_TRUE(std::equal(v.begin(), v.begin() + 32, reversed(std::vector<uint8_t>(v4.begin(), v4.begin() + 32), 3, 4).begin()));
}

}  // namespace
