// Bitwise logic: the XOR entry point's checks and the 36 kernels of every build against a plain loop.
#include "vector_test.h"

namespace {

using vt::Buf;
using XorFn = dsp_status (*)(uint32_t, int32_t*, int32_t);
// Index 0 is the dispatched entry point and 1 to 4 are builds A to D; for_each_build passes the
// callback that index minus one, so -1 stands for the entry point.
const XorFn kXor[5] = VT_BUILDS(dsp_xor_const_i32_inplace);

TEST(XorConstI32, RefusalsAndTheZeroConstantTouchNothing) {
    Buf<int32_t> x(4, 0);
    // Nonzero values, so that a stray zero fill would show up in the comparison at the end.
    for (size_t i = 0; i < 4; ++i) x.set(i, int32_t(i * 77 + 5));
    const auto before = x.values();
    vt::for_each_build(kXor, [&](XorFn f, int) {
        for (uint32_t c : {0u, 1u, 0x80000000u}) {
            // A null pointer is reported ahead of a bad count, so n = -3 and n = 0 still give the
            // pointer error, and c = 0 does not skip the test.
            for (int32_t n : {-3, 0, 4}) EXPECT_EQ(f(c, nullptr, n), dsp_err_null_ptr);
            EXPECT_EQ(f(c, x.data(), 0), dsp_err_size);
            EXPECT_EQ(f(c, x.data(), -1), dsp_err_size);
        }
        // x ^ 0 equals x, so this call must succeed and yet leave the snapshot valid.
        EXPECT_EQ(f(0, x.data(), 4), dsp_ok);
    });
    // x is not reloaded between builds, so one comparison after the loop covers the calls of each
    // build that ran.
    EXPECT_EQ(x.values(), before);
}

// The decoder's use: one bit flipped in every word of 12 or 36, undone by a second call; and the
// awkward addresses (2 mod 4, 4 mod 16) with counts around the head.
TEST(XorConstI32, FlipsExactlyTheBitsAsked) {
    // Seeded once outside the build loop: the run is repeatable, but each build sees different
    // words.
    std::mt19937 rng(6);
    vt::for_each_build(kXor, [&](XorFn f, int) {
        struct Shape {
            size_t n, off;
        };
        // With off = 4, three words (12 bytes) lead up to the next 16-byte boundary, so counts 2,
        // 3 and 19 end before it, exactly on it and 16 words past it. From offsets 2 and 3 no
        // number of whole words reaches such a boundary.
        for (Shape s : {Shape{1, 0}, Shape{12, 0}, Shape{36, 8}, Shape{3, 2}, Shape{2, 4}, Shape{3, 4},
                        Shape{19, 4}, Shape{37, 3}, Shape{40, 12}}) {
            Buf<int32_t> x(s.n, s.off);
            std::vector<int32_t> v(s.n);
            for (auto& w : v) w = int32_t(rng());
            x.load(v);
            for (uint32_t c : {1u, 1u << 15, 0x80000000u, 0xDEADBEEFu}) {
                // ASSERT in a lambda leaves only that lambda, so after a failure the remaining
                // builds are still tried.
                ASSERT_EQ(f(c, x.data(), int32_t(s.n)), dsp_ok);
                for (size_t i = 0; i < s.n; ++i) ASSERT_EQ(uint32_t(x.get(i)), uint32_t(v[i]) ^ c) << s.n << "@" << s.off;
                // The second call with the same c puts v back, which is also the starting state
                // the next constant relies on; x is loaded only once per shape.
                ASSERT_EQ(f(c, x.data(), int32_t(s.n)), dsp_ok);
                ASSERT_EQ(x.values(), v);
                ASSERT_TRUE(x.guards_intact());
            }
        }
    });
}

// The four forms of one operation in one build. The kernels return no status, so results can be
// judged only from the buffers. op picks the matching branch of apply, and build is the index
// given to build_runs before a pointer is called.
template <typename T>
struct LogicSet {
    void (*const_inplace)(uint32_t, T*, uint32_t);
    void (*const_dst)(const T*, uint32_t, T*, uint32_t);
    // The first pointer is the read-only operand; the second is both the other operand and the
    // destination.
    void (*vec_inplace)(const T*, T*, uint32_t);
    void (*vec_dst)(const T*, const T*, T*, uint32_t);
    char op;
    int build;
};

// Pastes the kernel names, so (dsp_vA, and, 8, '&', 0) starts with
// dsp_vA::dsp_and_const_i8_inplace_kernel. The initializers are positional and must keep the
// member order of LogicSet. The words and, or and xor are operator tokens in C++, but ## joins
// them by their spelling.
#define VT_LOGIC_SET(ns, op, w, ch, b)                                                                   \
    LogicSet<int##w##_t>{&ns::dsp_##op##_const_i##w##_inplace_kernel, &ns::dsp_##op##_const_i##w##_kernel, \
                         &ns::dsp_##op##_i##w##_inplace_kernel, &ns::dsp_##op##_i##w##_kernel, ch, b}
#define VT_LOGIC_OPS(ns, w, b) \
    VT_LOGIC_SET(ns, and, w, '&', b), VT_LOGIC_SET(ns, or, w, '|', b), VT_LOGIC_SET(ns, xor, w, '^', b)
// Twelve sets per width: three operations for each of four builds. The number must match the
// build's place in vt::build_name, or the wrong processor check guards the call.
#define VT_LOGIC_ALL(w) \
    {VT_LOGIC_OPS(dsp_vA, w, 0), VT_LOGIC_OPS(dsp_vB, w, 1), VT_LOGIC_OPS(dsp_vC, w, 2), VT_LOGIC_OPS(dsp_vD, w, 3)}

// The reference result for one element. Working in the unsigned type of the same width keeps sign
// extension out of it: for int8_t, -1 & 15 becomes 0xFF & 0x0F = 15. An op other than '&' or '|'
// is taken as XOR.
template <typename T>
T apply(char op, T x, T y) {
    using U = typename std::make_unsigned<T>::type;
    const U a = U(x), b = U(y);
    return T(op == '&' ? U(a & b) : op == '|' ? U(a | b) : U(a ^ b));
}

// Every form of every kernel, counts 0..48 and longer ones, every destination offset within 18
// bytes and sources at other offsets; the constant forms use only the low bits of c.
template <typename T>
void check_family(const std::vector<LogicSet<T>>& sets) {
    std::mt19937 rng(sizeof(T));
    // vt::lengths() starts at 1, so the empty count is added here; for it the guard check is what
    // shows that nothing was written.
    std::vector<size_t> ns = {0};
    for (size_t n : vt::lengths()) ns.push_back(n);
    for (const LogicSet<T>& k : sets) {
        // Must come before the calls below, since a build may use instructions this processor
        // lacks.
        if (!vt::build_runs(k.build)) continue;
        SCOPED_TRACE(std::string("build ") + vt::build_name(k.build) + " op " + k.op);
        for (size_t n : ns) {
            std::vector<T> x(n), y(n);
            for (size_t i = 0; i < n; ++i) {
                x[i] = T(rng());
                y[i] = T(rng());
            }
            const uint32_t c = rng() | 0x100u;  // bits above the element must not count
            // The conversion keeps the low bits: for bytes, c = 0x1A5 gives 0xA5, which is -91.
            const T ct = T(c);
            for (size_t off = 0; off < 18; ++off) {
                SCOPED_TRACE("n=" + std::to_string(n) + " offset " + std::to_string(off));
                // Spreads the three buffers over different alignments: off = 0 puts the sources at
                // 3 and 12, off = 1 puts them at 10 and 3.
                const size_t soff = (off * 7 + 3) % 20;
                Buf<T> d(n, off), s(n, soff), t(n, (soff + 9) % 16);
                std::vector<T> want_c(n), want_v(n);
                for (size_t i = 0; i < n; ++i) {
                    want_c[i] = apply(k.op, x[i], ct);
                    want_v[i] = apply(k.op, x[i], y[i]);
                }
                d.load(x);
                k.const_inplace(c, d.data(), uint32_t(n));
                ASSERT_EQ(d.values(), want_c);
                s.load(x);
                k.const_dst(s.data(), c, d.data(), uint32_t(n));
                ASSERT_EQ(d.values(), want_c);
                // d still holds the constant form's result, so x has to be restored before the
                // in-place vector form reads it.
                d.load(x);
                t.load(y);
                k.vec_inplace(t.data(), d.data(), uint32_t(n));
                ASSERT_EQ(d.values(), want_v);
                k.vec_dst(s.data(), t.data(), d.data(), uint32_t(n));
                ASSERT_EQ(d.values(), want_v);
                // s was the source of both two-buffer forms and must come out unchanged.
                ASSERT_EQ(s.values(), x);
                ASSERT_TRUE(d.guards_intact() && s.guards_intact() && t.guards_intact());
            }
        }
    }
}

// The element type is spelled out because it cannot be deduced from a braced list.
TEST(LogicKernels, BytesInEveryBuild) { check_family<int8_t>(VT_LOGIC_ALL(8)); }
TEST(LogicKernels, HalfwordsInEveryBuild) { check_family<int16_t>(VT_LOGIC_ALL(16)); }
TEST(LogicKernels, WordsInEveryBuild) { check_family<int32_t>(VT_LOGIC_ALL(32)); }

// AND with 0 clears, OR with all ones sets, XOR twice restores; 0x1FF acts on bytes as 0xFF.
TEST(LogicKernels, IdentitiesOfTheFamily) {
    Buf<int8_t> b(33, 1);
    for (size_t i = 0; i < 33; ++i) b.set(i, int8_t(i * 13));
    // The low byte of 0x100 is zero, so on bytes this is an AND with 0 even though the constant is
    // not zero.
    dsp_vA::dsp_and_const_i8_inplace_kernel(0x100, b.data(), 33);
    EXPECT_EQ(b.values(), std::vector<int8_t>(33, 0));
    dsp_vA::dsp_or_const_i8_inplace_kernel(0x1FF, b.data(), 33);
    EXPECT_EQ(b.values(), std::vector<int8_t>(33, -1));
    Buf<int16_t> h(21, 3);
    for (size_t i = 0; i < 21; ++i) h.set(i, int16_t(i * 999));
    const auto before = h.values();
    dsp_vA::dsp_xor_const_i16_inplace_kernel(0xFFFF1234u, h.data(), 21);
    for (size_t i = 0; i < 21; ++i) EXPECT_EQ(uint16_t(h.get(i)), uint16_t(before[i] ^ 0x1234));
    // The upper half differs from the first call's 0xFFFF, but the low 16 bits are the same
    // 0x1234, and that is enough to restore the values.
    dsp_vA::dsp_xor_const_i16_inplace_kernel(0x1234u, h.data(), 21);
    EXPECT_EQ(h.values(), before);
}

}  // namespace
