// The twiddled passes of the radix kernels and the column passes, over blocks of G lanes (4 in
// builds A to C, 8 from span 16 on in build D), with the sinks that the last pass writes to.
#pragma once

#include <cstdint>

#include "primitives/fft/fft_build.h"
#include "primitives/fft/fft_vec.h"

namespace DSP_NS {
namespace fftv {

// Lanes of a block after the pass at span 4: 4 (quad-split) or 8 (octet-split, build D).
constexpr int kLate = fft_build.lanes_late;

// Blocks of G values at out (quad-split for G = 4, octet-split for G = 8).
struct to_blocks {
    float* out;
    bool into(const float* w) const { return out == w; }
    template <int G>
    void put(uint64_t v, const blk<G>& y) const {
        y.store(out + 2 * v);
    }
};

// Quad-split results written as octet-split runs (build D's pass at span 4).
struct to_octet {
    float* out;
    void put(uint64_t v, const blk<4>& y) const {
        float* p = out + 16 * (v / 8) + 4 * ((v / 4) & 1);
        y.re.store(p);
        y.im.store(p + 8);
    }
};

struct to_interleaved {
    float* out;
    bool into(const float* w) const { return out == w; }
    template <int G>
    void put(uint64_t v, const blk<G>& y) const {
        store_interleaved(out + 2 * v, y.re, y.im);
    }
};

struct to_split {
    float *re, *im;
    bool into(const float*) const { return false; }
    template <int G>
    void put(uint64_t v, const blk<G>& y) const {
        y.re.store(re + v);
        y.im.store(im + v);
    }
};

constexpr int kRev4[4] = {0, 2, 1, 3};
constexpr int kRev8[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Butterfly kinds: the radix kernels' (forward or inverse) and the column passes'.
enum class fly { fwd, inv, column };

// One twiddled pass of radix R over n values at w, span s: block j of a group holds sub-transform
// rev_R(j); blocks j >= 1 are multiplied by their twiddle; the sub-table restarts per group.
// Every butterfly reads all its blocks before it writes, so the sink may write over w.
template <fly F, int R, int G, class Sink>
void pass(const float* w, uint64_t n, uint64_t s, const float* sub, const Sink& out) {
    constexpr bool inv = F == fly::inv;
    for (uint64_t g0 = 0; g0 < n; g0 += R * s) {
        const float* tw = sub;
        for (uint64_t k = 0; k < s; k += G, tw += 2 * (R - 1) * G) {
            blk<G> t[R];
            t[0] = blk<G>::load(w + 2 * (g0 + k));
            for (int j = 1; j < R; ++j) {
                const int p = R == 4 ? kRev4[j] : kRev8[j];
                const float* wt = tw + 2 * G * (p - 1);
                t[p] = twiddled<inv>(blk<G>::load(w + 2 * (g0 + j * s + k)), vec<G>::load(wt), vec<G>::load(wt + G));
            }
            blk<G> y[R];
            if constexpr (R == 4)
                radix4<inv>(t[0], t[2], t[1], t[3], y);
            else if constexpr (F == fly::column)
                radix8_column(t, y);
            else
                radix8<inv>(t, y);
            for (int q = 0; q < R; ++q) out.put(g0 + q * s + k, y[q]);
        }
    }
}

template <fly F, int G, class Sink>
inline void pass_r(int r, const float* w, uint64_t n, uint64_t s, const float* sub, const Sink& out) {
    if (r == 8)
        pass<F, 8, G>(w, n, s, sub, out);
    else
        pass<F, 4, G>(w, n, s, sub, out);
}

#if defined(DSP_VARIANT_D)
// Build D's radix-4 pass at span 4: two neighbouring groups of 16 positions side by side (the
// first in the low halves of the vectors, the second in the high halves), quad-split in,
// octet-split out, its twiddles loaded once for the whole pass.
template <bool Inv>
void fixed_pass(float* w, uint64_t n, const float* sub) {
    vec<8> wr[4], wi[4];
    for (int t = 1; t < 4; ++t) {
        wr[t] = {_mm256_broadcast_ps(reinterpret_cast<const __m128*>(sub + 8 * (t - 1)))};
        wi[t] = {_mm256_broadcast_ps(reinterpret_cast<const __m128*>(sub + 8 * (t - 1) + 4))};
    }
    for (uint64_t g0 = 0; g0 < n; g0 += 32) {
        float* a = w + 2 * g0;
        float* b = a + 32;
        blk<8> t[4];
        for (int j = 0; j < 4; ++j) {
            __m256 la = _mm256_loadu_ps(a + 8 * j), lb = _mm256_loadu_ps(b + 8 * j);
            blk<8> x = {{_mm256_permute2f128_ps(la, lb, 0x20)}, {_mm256_permute2f128_ps(la, lb, 0x31)}};
            const int p = kRev4[j];
            t[p] = j == 0 ? x : twiddled<Inv>(x, wr[p], wi[p]);
        }
        blk<8> y[4];
        radix4<Inv>(t[0], t[2], t[1], t[3], y);
        // Runs of 8: Y0 and Y1, then Y2 and Y3, of the first group (low halves) and the second.
        for (int r = 0; r < 2; ++r) {
            const blk<8>&lo = y[2 * r], &hi = y[2 * r + 1];
            _mm256_storeu_ps(a + 16 * r, _mm256_permute2f128_ps(lo.re.m, hi.re.m, 0x20));
            _mm256_storeu_ps(a + 16 * r + 8, _mm256_permute2f128_ps(lo.im.m, hi.im.m, 0x20));
            _mm256_storeu_ps(b + 16 * r, _mm256_permute2f128_ps(lo.re.m, hi.re.m, 0x31));
            _mm256_storeu_ps(b + 16 * r + 8, _mm256_permute2f128_ps(lo.im.m, hi.im.m, 0x31));
        }
    }
}
#endif

// The twiddled passes of the build's plan for n values, with their spans and sub-tables.
struct plan_t {
    int count;
    int radix[16];
    uint64_t span[16];
    const float* sub[16];
};

inline plan_t make_plan(uint64_t n, const float* tw) {
    int order = 0;
    while ((uint64_t(1) << order) < n) ++order;
    plan_t p;
    p.count = fft_pass_plan(order, p.radix);
    uint64_t s = 4;
    for (int i = 0; i < p.count; ++i) {
        p.span[i] = s;
        p.sub[i] = tw;
        tw += 2 * (p.radix[i] - 1) * s;
        s *= p.radix[i];
    }
    return p;
}

// Passes i0 .. i1 - 1 of the plan on the n values at w (quad-split in); every pass but the plan's
// last leaves blocks in w, the last writes to fin.
template <bool Inv, class Fin>
void run_passes(float* w, uint64_t n, const plan_t& p, int i0, int i1, const Fin& fin) {
    constexpr fly F = Inv ? fly::inv : fly::fwd;
    for (int i = i0; i < i1; ++i) {
        const bool last = i == p.count - 1;
        const uint64_t s = p.span[i];
        const int r = p.radix[i];
        if (kLate == 4 || s < 8) {
            if (last)
                pass_r<F, 4>(r, w, n, s, p.sub[i], fin);
#if defined(DSP_VARIANT_D)
            else if (r == 4 && n % 32 == 0)
                fixed_pass<Inv>(w, n, p.sub[i]);
#endif
            else if constexpr (kLate == 8)
                pass_r<F, 4>(r, w, n, s, p.sub[i], to_octet{w});
            else
                pass_r<F, 4>(r, w, n, s, p.sub[i], to_blocks{w});
        } else {
#if defined(DSP_VARIANT_D)
            if (last)
                pass_r<F, 8>(r, w, n, s, p.sub[i], fin);
            else
                pass_r<F, 8>(r, w, n, s, p.sub[i], to_blocks{w});
#endif
        }
    }
}

// The whole transform after (or with) its first pass. first(v0, count) fills W with the first
// pass of positions v0 .. v0 + count - 1. Build D runs the passes up to span 2048 block by block
// over blocks of 2048 positions above 2048 points; first_in_blocks puts the first pass there too.
template <bool Inv, class First, class Fin>
void transform_to(float* w, uint64_t n, const plan_t& p, const First& first, bool first_in_blocks, const Fin& fin) {
    constexpr uint64_t block = 2048;
    if (kLate == 8 && n > block) {
        if (!first_in_blocks) first(uint64_t(0), n);
        int inside = 0;
        while (inside < p.count && p.span[inside] * p.radix[inside] <= block) ++inside;
        for (uint64_t v0 = 0; v0 < n; v0 += block) {
            if (first_in_blocks) first(v0, block);
            run_passes<Inv>(w + 2 * v0, block, p, 0, inside, fin);
        }
        run_passes<Inv>(w, n, p, inside, p.count, fin);
    } else {
        first(uint64_t(0), n);
        run_passes<Inv>(w, n, p, 0, p.count, fin);
    }
}

// The whole transform after (or with) its first pass. first(v0, count) fills W with the first
// pass of positions v0 .. v0 + count - 1. Build D runs the passes up to span 2048 block by block
// over blocks of 2048 positions above 2048 points; first_in_blocks puts the first pass there too.
// A last pass that would write another array than W, with its power-of-two strides, runs in W
// and one sequential sweep then moves the blocks out: the same values, far fewer cache conflicts.
template <bool Inv, class First, class Fin>
void transform(float* w, uint64_t n, const float* tw, const First& first, bool first_in_blocks, const Fin& fin) {
    const plan_t p = make_plan(n, tw);
    const bool sweep = !fin.into(w) && p.count > 0 && (kLate == 4 || p.span[p.count - 1] >= 8);
    if (!sweep) return transform_to<Inv>(w, n, p, first, first_in_blocks, fin);
    transform_to<Inv>(w, n, p, first, first_in_blocks, to_blocks{w});
    for (uint64_t v = 0; v < n; v += kLate) fin.put(v, blk<kLate>::load(w + 2 * v));
}

inline bool aligned_to(const void* p, uintptr_t a) { return (reinterpret_cast<uintptr_t>(p) & (a - 1)) == 0; }
// The alignment that lets an array serve as the working array: 16 bytes, build D 32.
constexpr uintptr_t kWorkAlign = kLate == 8 ? 32 : 16;

}  // namespace fftv
}  // namespace DSP_NS
