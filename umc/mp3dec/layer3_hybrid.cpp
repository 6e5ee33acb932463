// Layer III short-block reordering, alias reduction and the windowed inverse MDCT with overlap-add.
#include <emmintrin.h>

#include "umc/mp3dec/layer3_internal.h"

namespace mp3dec {

namespace {

// Lines of the long-block part: the whole spectrum, none for short blocks, the long part of a
// mixed block.
int32_t LongLines(const FrameDecoderState* s, int32_t i) {
    const Layer3SideInfo& si = s->l3.si;
    if (!Layer3IsShort(si, i))
        return 576;
    return si.mixedBlock[i] ? Layer3MixedLongLines(Layer3BandRow(s)) : 0;
}

// The windows with every value in all four lanes of a vector, for four subbands at a time; built
// once.
const __m128* LaneWindow(int32_t type) {
    struct Table {
        __m128 w[4][36];
        Table() {
            for (int32_t t = 0; t < 4; ++t)
                for (int32_t i = 0; i < 36; ++i)
                    w[t][i] = _mm_set1_ps(kLayer3Window[t][i]);
        }
    };
    static const Table table;
    return table.w[type & 3];
}

}  // namespace

int32_t Layer3ReorderShort(FrameDecoderState* s, int32_t granule, int32_t channel) {
    Layer3State& l3 = s->l3;
    const int32_t i = 2 * granule + channel;
    if (!Layer3IsShort(l3.si, i))
        return 1;
    const int32_t* sb = kLayer3ShortBounds[Layer3BandRow(s)];
    const int32_t first = l3.si.mixedBlock[i] ? 3 : 0;
    float* x = Layer3Spectrum(s, channel);
    int32_t n = l3.nonzero[channel];
    float tmp[3 * 192];
    for (int32_t band = first; band < 13; ++band) {
        const int32_t start = 3 * sb[band];
        if (start >= n)
            break;
        const int32_t width = sb[band + 1] - sb[band];
        float* p = x + start;
        for (int32_t w = 0; w < 3; ++w)
            for (int32_t k = 0; k < width; ++k)
                tmp[3 * k + w] = p[w * width + k];
        std::memcpy(p, tmp, sizeof(float) * 3 * width);
        // The band's windows now interleave over its whole width.
        if (n < start + 3 * width)
            n = start + 3 * width;
    }
    l3.nonzero[channel] = n;
    return 1;
}

int32_t Layer3AliasReduce(FrameDecoderState* s, int32_t granule, int32_t channel) {
    Layer3State& l3 = s->l3;
    const int32_t i = 2 * granule + channel;
    // Butterflies between adjacent long-block subbands only: none for short blocks, and for a
    // mixed block those inside its long part.
    const int32_t longSubbands = LongLines(s, i) / 18;
    int32_t n = l3.nonzero[channel];
    int32_t last = longSubbands - 1;
    const int32_t reach = (n + 7) / 18;  // boundaries whose lower lines hold signal
    if (reach < last)
        last = reach;
    if (last < 1)
        return 1;
    float* x = Layer3Spectrum(s, channel);
    // Four butterflies per step: the lines below a boundary run downwards, so their quads are
    // loaded and stored reversed.
    const __m128 cs0 = _mm_loadu_ps(kLayer3AliasCs), cs1 = _mm_loadu_ps(kLayer3AliasCs + 4);
    const __m128 ca0 = _mm_loadu_ps(kLayer3AliasCa), ca1 = _mm_loadu_ps(kLayer3AliasCa + 4);
    for (int32_t k = 1; k <= last; ++k) {
        float* hi = x + 18 * k;
        const __m128 cs[2] = {cs0, cs1}, ca[2] = {ca0, ca1};
        for (int32_t q = 0; q < 2; ++q) {
            float* lo = hi - 4 - 4 * q;  // lines 18k - 4 - 4q .. 18k - 1 - 4q
            const __m128 a = _mm_shuffle_ps(_mm_loadu_ps(lo), _mm_loadu_ps(lo), _MM_SHUFFLE(0, 1, 2, 3));
            const __m128 b = _mm_loadu_ps(hi + 4 * q);
            const __m128 na = _mm_sub_ps(_mm_mul_ps(a, cs[q]), _mm_mul_ps(b, ca[q]));
            const __m128 nb = _mm_add_ps(_mm_mul_ps(b, cs[q]), _mm_mul_ps(a, ca[q]));
            _mm_storeu_ps(lo, _mm_shuffle_ps(na, na, _MM_SHUFFLE(0, 1, 2, 3)));
            _mm_storeu_ps(hi + 4 * q, nb);
        }
    }
    if (n < 18 * last + 8)
        n = 18 * last + 8;
    l3.nonzero[channel] = n;
    return 1;
}

int32_t Layer3Imdct(FrameDecoderState* s, int32_t granule, int32_t channel) {
    Layer3State& l3 = s->l3;
    const Layer3SideInfo& si = l3.si;
    const int32_t i = 2 * granule + channel;
    const float* x = Layer3Spectrum(s, channel);
    float* sub = s->subband[channel];
    float* overlap = l3.overlap[channel];  // slot-major: slot t, subband b at 32 t + b
    const int32_t n = l3.nonzero[channel];
    int32_t active = (n + 17) / 18;
    if (active > 32)
        active = 32;
    const int32_t count = active > l3.prevSubbands[channel] ? active : l3.prevSubbands[channel];
    l3.prevSubbands[channel] = active;
    const int32_t longSubbands = LongLines(s, i) / 18;
    const int32_t longType = Layer3IsShort(si, i) ? 0 : si.blockType[i];
    const int32_t transformed = active < longSubbands ? active : longSubbands;

    // Everything runs on four subbands at a time, one per lane, so that each vector of a group is
    // one time slot of the slot-major output and overlap. Long transforms: one batch over the
    // long subbands, block g holding subbands 4g..4g+3.
    alignas(16) float yl[8 * 4 * 36];
    if (transformed > 0)
        dsp_imdct_batch(x, yl, transformed, l3.imdct36);
    // Short transforms, for every group that holds a short subband: its three windows of all four
    // lanes, block 3 (g - firstShortGroup) + w.
    const int32_t firstShortGroup = transformed / 4;
    const int32_t endShortGroup = active > transformed ? (active + 3) / 4 : firstShortGroup;
    alignas(16) float ys[8 * 3 * 4 * 12];
    if (endShortGroup > firstShortGroup) {
        alignas(16) float in[8 * 3 * 4 * 6];
        float* p = in;
        for (int32_t g = firstShortGroup; g < endShortGroup; ++g)
            for (int32_t w = 0; w < 3; ++w)
                for (int32_t lane = 0; lane < 4; ++lane, p += 6)
                    for (int32_t j = 0; j < 6; ++j)
                        p[j] = x[18 * (4 * g + lane) + w + 3 * j];
        dsp_imdct_batch(in, ys, 12 * (endShortGroup - firstShortGroup), l3.imdct12);
    }

    const __m128* wl = LaneWindow(longType);
    const __m128* ws = LaneWindow(2);
    const __m128 zero = _mm_setzero_ps();
    // Frequency inversion: odd slots of odd subbands negated (their sign bits flipped).
    const __m128 oddLanes = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
    for (int32_t g = 0; g < 8; ++g) {
        const int32_t b0 = 4 * g;
        float* o = overlap + b0;
        float* out = sub + b0;
        if (b0 >= count) {
            // Output 0; the overlap is 0 already.
            for (int32_t t = 0; t < 18; ++t)
                _mm_storeu_ps(out + 32 * t, zero);
            continue;
        }
        const float* y = yl + 4 * 36 * g;
        if (b0 + 4 <= transformed) {
            for (int32_t t = 0; t < 18; t += 2) {
                const __m128 z0 = _mm_mul_ps(_mm_load_ps(y + 4 * t), wl[t]);
                const __m128 z1 = _mm_mul_ps(_mm_load_ps(y + 4 * (t + 1)), wl[t + 1]);
                _mm_storeu_ps(out + 32 * t, _mm_add_ps(_mm_load_ps(o + 32 * t), z0));
                _mm_storeu_ps(out + 32 * (t + 1), _mm_xor_ps(_mm_add_ps(_mm_load_ps(o + 32 * (t + 1)), z1), oddLanes));
                _mm_store_ps(o + 32 * t, _mm_mul_ps(_mm_load_ps(y + 4 * (18 + t)), wl[18 + t]));
                _mm_store_ps(o + 32 * (t + 1), _mm_mul_ps(_mm_load_ps(y + 4 * (19 + t)), wl[19 + t]));
            }
            continue;
        }
        // A group of mixed kinds: each lane takes the result of its kind.
        const __m128i lanes = _mm_add_epi32(_mm_set1_epi32(b0), _mm_set_epi32(3, 2, 1, 0));
        const __m128 isLong = _mm_castsi128_ps(_mm_cmplt_epi32(lanes, _mm_set1_epi32(transformed)));
        const __m128 isActive = _mm_castsi128_ps(_mm_cmplt_epi32(lanes, _mm_set1_epi32(active)));
        const __m128 isShort = _mm_andnot_ps(isLong, isActive);
        const __m128 isCounted = _mm_castsi128_ps(_mm_cmplt_epi32(lanes, _mm_set1_epi32(count)));
        const __m128 negate = _mm_and_ps(oddLanes, isCounted);  // no -0 for the lanes that output 0
        const bool anyLong = b0 < transformed;
        const bool anyShort = g >= firstShortGroup && g < endShortGroup;
        const float* z0 = ys + 3 * 4 * 12 * (g - firstShortGroup);
        const float* z1 = z0 + 4 * 12;
        const float* z2 = z1 + 4 * 12;
        __m128 outs[18], ovs[18];
        for (int32_t t = 0; t < 18; ++t) {
            const __m128 ov = _mm_load_ps(o + 32 * t);
            // Past the active subbands: the overlap out, 0 in; lanes past count keep their 0.
            __m128 v = _mm_and_ps(ov, isCounted);
            __m128 nov = _mm_andnot_ps(isActive, _mm_andnot_ps(isCounted, ov));
            if (anyLong) {
                const __m128 lv = _mm_add_ps(ov, _mm_mul_ps(_mm_load_ps(y + 4 * t), wl[t]));
                const __m128 lo = _mm_mul_ps(_mm_load_ps(y + 4 * (18 + t)), wl[18 + t]);
                v = _mm_or_ps(_mm_and_ps(isLong, lv), _mm_andnot_ps(isLong, v));
                nov = _mm_or_ps(_mm_and_ps(isLong, lo), nov);
            }
            outs[t] = v;
            ovs[t] = nov;
        }
        if (anyShort) {
            for (int32_t j = 0; j < 6; ++j) {
                const __m128 a0 = _mm_mul_ps(_mm_load_ps(z0 + 4 * j), ws[j]);
                const __m128 a1 = _mm_mul_ps(_mm_load_ps(z0 + 4 * (6 + j)), ws[6 + j]);
                const __m128 c0 = _mm_mul_ps(_mm_load_ps(z1 + 4 * j), ws[12 + j]);
                const __m128 c1 = _mm_mul_ps(_mm_load_ps(z1 + 4 * (6 + j)), ws[18 + j]);
                const __m128 d0 = _mm_mul_ps(_mm_load_ps(z2 + 4 * j), ws[24 + j]);
                const __m128 d1 = _mm_mul_ps(_mm_load_ps(z2 + 4 * (6 + j)), ws[30 + j]);
                const __m128 o0 = _mm_load_ps(o + 32 * j);
                const __m128 o1 = _mm_load_ps(o + 32 * (6 + j));
                const __m128 o2 = _mm_load_ps(o + 32 * (12 + j));
                const __m128 s0 = o0;
                const __m128 s1 = _mm_add_ps(o1, a0);
                const __m128 s2 = _mm_add_ps(_mm_add_ps(o2, a1), c0);
                const __m128 n0 = _mm_add_ps(c1, d0);
                const __m128 n1 = d1;
                outs[j] = _mm_or_ps(_mm_and_ps(isShort, s0), _mm_andnot_ps(isShort, outs[j]));
                outs[6 + j] = _mm_or_ps(_mm_and_ps(isShort, s1), _mm_andnot_ps(isShort, outs[6 + j]));
                outs[12 + j] = _mm_or_ps(_mm_and_ps(isShort, s2), _mm_andnot_ps(isShort, outs[12 + j]));
                ovs[j] = _mm_or_ps(_mm_and_ps(isShort, n0), ovs[j]);
                ovs[6 + j] = _mm_or_ps(_mm_and_ps(isShort, n1), ovs[6 + j]);
                // ovs[12 + j] of a short lane stays 0.
            }
        }
        for (int32_t t = 0; t < 18; ++t) {
            _mm_storeu_ps(out + 32 * t, (t & 1) ? _mm_xor_ps(outs[t], negate) : outs[t]);
            _mm_store_ps(o + 32 * t, ovs[t]);
        }
    }
    return 1;
}

}  // namespace mp3dec
