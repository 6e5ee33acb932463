// Builds B and C: an 8m-point transform cut into eight m-point transforms of the stride-8
// decimated input (four per decim8 call, quad-split quarters) and one combining radix-8 pass.
#include <xmmintrin.h>

#include "primitives/fft/fft_internal.h"
#include "primitives/fft/fft_passes.h"

namespace DSP_NS {

#if defined(DSP_VARIANT_B) || defined(DSP_VARIANT_C)

namespace {

using namespace fftv;

// First pass of all four quarters: step k reads values r .. r + 3 (r = 8 rev(k)) at r, r + 2m,
// r + 4m and r + 6m; lane q feeds the butterfly of quarter q, stored as block k of that quarter.
// load(at, re, im) gives the four values starting at value at.
template <bool Inv, class Load>
void quarters_first(const Load& load, float* w, uint64_t m, const uint32_t* t) {
    for (uint64_t k = 0; k < m / 4; ++k) {
        const uint64_t r = k ? 4 * uint64_t(t[k]) : 0;
        blk<4> p[4];
        load(r, p[0].re, p[0].im);
        load(r + 4 * m, p[1].re, p[1].im);
        load(r + 2 * m, p[2].re, p[2].im);
        load(r + 6 * m, p[3].re, p[3].im);
        blk<4> y[4];
        radix4<Inv>(p[0], p[1], p[2], p[3], y);
        _MM_TRANSPOSE4_PS(y[0].re.m, y[1].re.m, y[2].re.m, y[3].re.m);
        _MM_TRANSPOSE4_PS(y[0].im.m, y[1].im.m, y[2].im.m, y[3].im.m);
        for (int q = 0; q < 4; ++q) y[q].store(w + 2 * (q * m + 4 * k));
    }
}

// The twiddled passes of each quarter; the last pass writes quarter q of dst (quad-split).
template <bool Inv>
void quarters_passes(float* w, float* dst, uint64_t m, const float* tw) {
    const plan_t p = make_plan(m, tw);
    for (uint64_t q = 0; q < 4; ++q) run_passes<Inv>(w + 2 * q * m, m, p, 0, p.count, to_blocks{dst + 2 * q * m});
}

template <bool Inv>
void decim8(const float* src, float* dst, uint64_t m, const float* tw, const uint32_t* t, uint8_t* work) {
    float* w = src != dst && aligned_to(dst, 16) ? dst : reinterpret_cast<float*>(work);
    quarters_first<Inv>([&](uint64_t at, vec<4>& re, vec<4>& im) { load_interleaved(src + 2 * at, re, im); }, w, m, t);
    quarters_passes<Inv>(w, dst, m, tw);
}

template <bool Inv>
void split_decim8(const float* re, const float* im, float* dst, uint64_t m, const float* tw, const uint32_t* t) {
    quarters_first<Inv>(
        [&](uint64_t at, vec<4>& r, vec<4>& i) {
            r = vec<4>::load(re + at);
            i = vec<4>::load(im + at);
        },
        dst, m, t);
    quarters_passes<Inv>(dst, dst, m, tw);
}

// Lane k of sequence t is S_t[k] (quad-split at value t * stride + k); output q goes to position
// q * stride + k of the sink. Reads all eight blocks of a step before writing.
template <bool Inv, class Sink>
void combine8(const float* src, uint64_t stride, int64_t count, const float* sub, const Sink& out) {
    const uint64_t lanes = (uint64_t(count) + 3) & ~uint64_t(3);
    for (uint64_t k = 0; k < lanes; k += 4, sub += 56) {
        blk<4> t[8];
        t[0] = blk<4>::load(src + 2 * k);
        for (int j = 1; j < 8; ++j)
            t[j] = twiddled<Inv>(blk<4>::load(src + 2 * (j * stride + k)), vec<4>::load(sub + 8 * (j - 1)),
                                 vec<4>::load(sub + 8 * (j - 1) + 4));
        blk<4> y[8];
        radix8<Inv>(t, y);
        for (int q = 0; q < 8; ++q) out.put(q * stride + k, y[q]);
    }
}

}  // namespace

void dsp_fft_decim8_fwd(const float* src, float* dst, uint64_t m, const float* tw, const uint32_t* t, uint8_t* work) {
    decim8<false>(src, dst, m, tw, t, work);
}
void dsp_fft_decim8_inv(const float* src, float* dst, uint64_t m, const float* tw, const uint32_t* t, uint8_t* work) {
    decim8<true>(src, dst, m, tw, t, work);
}
void dsp_fft_split_decim8_fwd(const float* re, const float* im, float* dst, uint64_t m, const float* tw,
                              const uint32_t* t) {
    split_decim8<false>(re, im, dst, m, tw, t);
}
void dsp_fft_split_decim8_inv(const float* re, const float* im, float* dst, uint64_t m, const float* tw,
                              const uint32_t* t) {
    split_decim8<true>(re, im, dst, m, tw, t);
}
void dsp_fft_combine8_fwd(const float* src, float* dst, uint64_t stride, int64_t count, const float* sub) {
    combine8<false>(src, stride, count, sub, to_interleaved{dst});
}
void dsp_fft_combine8_inv(const float* src, float* dst, uint64_t stride, int64_t count, const float* sub) {
    combine8<true>(src, stride, count, sub, to_interleaved{dst});
}
void dsp_fft_split_combine8_fwd(const float* src, float* re, float* im, uint64_t stride, int32_t count,
                                const float* sub) {
    combine8<false>(src, stride, count, sub, to_split{re, im});
}
void dsp_fft_split_combine8_inv(const float* src, float* re, float* im, uint64_t stride, int32_t count,
                                const float* sub) {
    combine8<true>(src, stride, count, sub, to_split{re, im});
}

#endif

}  // namespace DSP_NS
