// Shifts: the entry point's order of checks and its zero path, and the 14 kernels of every build
// against plain shifts.
#include "vector_test.h"

namespace {

using vt::Buf;
using ShiftFn = dsp_status (*)(int32_t, int32_t*, int32_t);
const ShiftFn kShift[5] = VT_BUILDS(dsp_shift_left_i32_inplace);

TEST(ShiftLeftI32, OrderOfChecksAndTheZeroPath) {
    vt::for_each_build(kShift, [&](ShiftFn f, int) {
        Buf<int32_t> x(5, 0);
        const std::vector<int32_t> v = {1, -1, 7, INT32_MIN, 12345};
        // Counts above 31 are a zero fill, whose own checks give -8 and -6.
        EXPECT_EQ(f(40, nullptr, 5), dsp_err_null_ptr);
        // When both the pointer and the count are bad, the pointer error wins, on the zero path
        // too.
        EXPECT_EQ(f(40, nullptr, 0), dsp_err_null_ptr);
        x.load(v);
        EXPECT_EQ(f(40, x.data(), 0), dsp_err_size);
        // A refused count must not have started the fill.
        EXPECT_EQ(x.values(), v);
        // 32 is the first count that moves out every bit. C++ leaves a shift by the full width
        // undefined, so the routine has to handle these counts apart from the ordinary shift.
        for (int32_t s : {32, 33, 1000, INT32_MAX}) {
            x.load(v);
            EXPECT_EQ(f(s, x.data(), 5), dsp_ok);
            EXPECT_EQ(x.values(), std::vector<int32_t>(5, 0));
        }
        // Negative counts: pointer and count are tested first.
        EXPECT_EQ(f(-1, nullptr, 0), dsp_err_null_ptr);
        // The loop above left x zeroed; v is put back so that the check at the end can tell
        // whether the refused calls wrote anything.
        x.load(v);
        EXPECT_EQ(f(-1, x.data(), 0), dsp_err_size);
        // The shift error appears only once the pointer and the count have passed.
        EXPECT_EQ(f(-1, x.data(), 5), dsp_err_shift);
        EXPECT_EQ(f(INT32_MIN, x.data(), 5), dsp_err_shift);
        // Zero is a valid count that changes nothing, so the comparison below covers this call and
        // the refusals before it.
        EXPECT_EQ(f(0, x.data(), 5), dsp_ok);
        EXPECT_EQ(x.values(), v);
        EXPECT_TRUE(x.guards_intact());
    });
}

TEST(ShiftLeftI32, BitsLeaveAtTheTopAndNothingSaturates) {
    vt::for_each_build(kShift, [&](ShiftFn f, int) {
        Buf<int32_t> x(4, 4);
        // By 31 only bit 0 survives, as the sign bit: 1, -1 and 3 become INT32_MIN, while 2 has
        // that bit clear and becomes 0.
        x.load({1, -1, 2, 3});
        ASSERT_EQ(f(31, x.data(), 4), dsp_ok);
        EXPECT_EQ(x.values(), (std::vector<int32_t>{INT32_MIN, INT32_MIN, 0, INT32_MIN}));
        // By 16, 65537 (0x00010001) loses its upper one and gives 65536, -32768 (0xFFFF8000) gives
        // 0x80000000, and 0x7FFFFFFF gives 0xFFFF0000, which is negative rather than clamped to
        // the maximum.
        x.load({65537, -32768, 0x7FFFFFFF, 1});
        ASSERT_EQ(f(16, x.data(), 4), dsp_ok);
        EXPECT_EQ(x.values(), (std::vector<int32_t>{65536, INT32_MIN, int32_t(0xFFFF0000u), 65536}));
    });
}

// Counts 1 to 40 at every address within 16 bytes (also off the 4-byte grid): every word shifted once.
TEST(ShiftLeftI32, EveryLengthAndAddress) {
    std::mt19937 rng(12);
    for (size_t n = 1; n <= 40; ++n) {
        std::vector<int32_t> v(n);
        for (auto& w : v) w = int32_t(rng());
        for (size_t off = 0; off < 16; ++off) {
            // Limited to 1 to 31, so the plain shift that computes want stays defined.
            for (int32_t s : {1, 5, 13, 24, 31}) {
                std::vector<int32_t> want(n);
                // Shifted as unsigned because a left shift of a negative signed value was
                // undefined before C++20.
                for (size_t i = 0; i < n; ++i) want[i] = int32_t(uint32_t(v[i]) << s);
                vt::for_each_build(kShift, [&](ShiftFn f, int) {
                    // Each build gets its own buffer with fresh guards, so one build's result
                    // cannot feed the next.
                    Buf<int32_t> x(n, off);
                    x.load(v);
                    ASSERT_EQ(f(s, x.data(), int32_t(n)), dsp_ok);
                    ASSERT_EQ(x.values(), want) << n << "@" << off << " by " << s;
                    ASSERT_TRUE(x.guards_intact());
                });
            }
        }
    }
}

// Build B's own zero routine makes the zero primitive's checks.
TEST(ShiftLeftI32, BuildBZeroRoutine) {
    // Offset 2 puts the words off their natural 4-byte alignment.
    Buf<int32_t> x(9, 2);
    for (size_t i = 0; i < 9; ++i) x.set(i, int32_t(i + 1));
    EXPECT_EQ(dsp_vB::dsp_shift_zero_i32(nullptr, 9), dsp_err_null_ptr);
    EXPECT_EQ(dsp_vB::dsp_shift_zero_i32(x.data(), 0), dsp_err_size);
    // The refused call must leave the data alone; the next call is the first that may write.
    EXPECT_EQ(x.get(0), 1);
    EXPECT_EQ(dsp_vB::dsp_shift_zero_i32(x.data(), 9), dsp_ok);
    EXPECT_EQ(x.values(), std::vector<int32_t>(9, 0));
    EXPECT_TRUE(x.guards_intact());
}

// Chooses the branch of plain. It has to agree with the kernel name handed to VT_SHIFT_ALL, as
// nothing ties the two together.
enum class Kind { left, logical, arith };

// Both forms of one shift in one build. VT_SHIFT_SET fills the members by position, so their order
// matters.
template <typename T>
struct ShiftSet {
    void (*inplace)(uint32_t, T*, uint32_t);
    void (*to_dst)(const T*, uint32_t, T*, uint32_t);
    int build;
};

// The plain shift; counts at or above the width give 0, or the sign fill for arithmetic shifts.
template <typename T>
T plain(Kind k, T x, uint32_t s) {
    using U = typename std::make_unsigned<T>::type;
    const uint32_t w = 8 * sizeof(T);
    // The width test comes first because x is promoted to int, where shifting by 32 or 40 would be
    // undefined. A 16-bit -32768 shifted by 20 therefore gives -1, and 32767 gives 0.
    if (k == Kind::arith) return s >= w ? T(x < 0 ? -1 : 0) : T(x >> s);
    if (s >= w) return T(0);
    // The inner cast stops sign extension before a logical right shift, and the outer one drops
    // the bits that promotion to int kept: for a byte, 0xFF << 3 is 0x7F8, cut to 0xF8.
    return k == Kind::left ? T(U(U(x) << s)) : T(U(U(x) >> s));
}

// name carries both direction and element type, so left_i8 becomes
// dsp_shift_left_i8_inplace_kernel and dsp_shift_left_i8_kernel.
#define VT_SHIFT_SET(ns, name, b) {&ns::dsp_shift_##name##_inplace_kernel, &ns::dsp_shift_##name##_kernel, b}
#define VT_SHIFT_ALL(name) \
    {VT_SHIFT_SET(dsp_vA, name, 0), VT_SHIFT_SET(dsp_vB, name, 1), VT_SHIFT_SET(dsp_vC, name, 2), VT_SHIFT_SET(dsp_vD, name, 3)}

template <typename T>
void check_shift(Kind kind, const std::vector<ShiftSet<T>>& sets) {
    std::mt19937 rng(7 + sizeof(T));
    std::vector<size_t> ns = {0};
    for (size_t n : vt::lengths()) ns.push_back(n);
    for (const ShiftSet<T>& k : sets) {
        if (!vt::build_runs(k.build)) continue;
        SCOPED_TRACE(std::string("build ") + vt::build_name(k.build));
        for (size_t n : ns) {
            std::vector<T> x(n);
            for (auto& v : x) v = T(rng());
            // Forces the sign edges into the data: the minimum and -1 for signed types, 0 and all
            // ones for unsigned ones.
            if (n > 2) {
                x[0] = std::numeric_limits<T>::min();
                x[1] = T(-1);
            }
            // The counts sit on both sides of the widths 8, 16 and 32, so each element type meets
            // its last real shift, its own width and counts beyond it.
            for (uint32_t s : {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 40u}) {
                std::vector<T> want(n);
                for (size_t i = 0; i < n; ++i) want[i] = plain(kind, x[i], s);
                // Up to 48 elements all 18 offsets are tried; longer vectors use only 0, 5, 10 and
                // 15 to limit the run time.
                for (size_t off = 0; off < 18; off += (n > 48 ? 5 : 1)) {
                    SCOPED_TRACE("n=" + std::to_string(n) + " offset " + std::to_string(off) + " by " + std::to_string(s));
                    // Sets the source apart from the destination: offsets 0, 1 and 4 give 5, 8 and
                    // 0.
                    Buf<T> d(n, off), src(n, (off * 3 + 5) % 17);
                    d.load(x);
                    k.inplace(s, d.data(), uint32_t(n));
                    ASSERT_EQ(d.values(), want);
                    src.load(x);
                    k.to_dst(src.data(), s, d.data(), uint32_t(n));
                    ASSERT_EQ(d.values(), want);
                    ASSERT_TRUE(d.guards_intact() && src.guards_intact());
                }
            }
        }
    }
}

TEST(ShiftKernels, LeftBytes) { check_shift<int8_t>(Kind::left, VT_SHIFT_ALL(left_i8)); }
TEST(ShiftKernels, LeftHalfwords) { check_shift<int16_t>(Kind::left, VT_SHIFT_ALL(left_i16)); }
TEST(ShiftKernels, LeftWords) { check_shift<int32_t>(Kind::left, VT_SHIFT_ALL(left_i32)); }
// Unsigned elements, so zeros enter at the top: 0x80 shifted by 7 is 1.
TEST(ShiftKernels, LogicalRightBytes) { check_shift<uint8_t>(Kind::logical, VT_SHIFT_ALL(right_u8)); }
TEST(ShiftKernels, LogicalRightHalfwords) { check_shift<uint16_t>(Kind::logical, VT_SHIFT_ALL(right_u16)); }
// Signed elements, so copies of the sign bit enter instead.
TEST(ShiftKernels, ArithmeticRightHalfwords) { check_shift<int16_t>(Kind::arith, VT_SHIFT_ALL(right_i16)); }
TEST(ShiftKernels, ArithmeticRightWords) { check_shift<int32_t>(Kind::arith, VT_SHIFT_ALL(right_i32)); }

TEST(ShiftKernels, StatedValues) {
    uint8_t b[2] = {0xFF, 0xFF};
    // A count of 1 keeps this call to b[0], leaving b[1] at 0xFF for the right shift. The cast is
    // needed because the left-shift byte kernel takes signed elements.
    dsp_vA::dsp_shift_left_i8_inplace_kernel(3, reinterpret_cast<int8_t*>(b), 1);
    dsp_vA::dsp_shift_right_u8_inplace_kernel(3, b + 1, 1);
    EXPECT_EQ(b[0], 0xF8);
    EXPECT_EQ(b[1], 0x1F);
    int16_t h[2] = {int16_t(0x8000), 0x7FFF};
    // 20 is more than the 16 bits of an element, so only the sign is left: -1 for 0x8000 and 0 for
    // 0x7FFF.
    dsp_vA::dsp_shift_right_i16_inplace_kernel(20, h, 2);
    EXPECT_EQ(h[0], -1);
    EXPECT_EQ(h[1], 0);
    int32_t w[2] = {-5, 5};
    // 31 is the largest count below the width and leaves just the sign bit, repeated: -5 gives -1
    // and 5 gives 0.
    dsp_vA::dsp_shift_right_i32_inplace_kernel(31, w, 2);
    EXPECT_EQ(w[0], -1);
    EXPECT_EQ(w[1], 0);
}

}  // namespace
