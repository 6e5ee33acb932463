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

// The long-block window of a block type repeated for all 32 subbands, so that one call
// windows every transformed subband of a granule; built once.
const float* RepeatedWindow(int32_t type) {
    struct Table {
        float w[4][32 * 36];
        Table() {
            for (int32_t t = 0; t < 4; ++t)
                for (int32_t b = 0; b < 32; ++b)
                    std::memcpy(w[t] + 36 * b, kLayer3Window[t], sizeof(float) * 36);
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
    float* overlap = l3.overlap[channel];
    const int32_t n = l3.nonzero[channel];
    int32_t active = (n + 17) / 18;
    if (active > 32)
        active = 32;
    const int32_t count = active > l3.prevSubbands[channel] ? active : l3.prevSubbands[channel];
    l3.prevSubbands[channel] = active;
    const int32_t longSubbands = LongLines(s, i) / 18;
    const int32_t longType = Layer3IsShort(si, i) ? 0 : si.blockType[i];

    // Each subband's 18 outputs in a row of its own (padded to 20 for whole 4-float quads), moved
    // into the slot-major subband layout four subbands at a time afterwards.
    alignas(16) float outs[32][20];
    // The transforms side by side, 36 values per subband (a long one, or three short ones of 12),
    // each kind windowed by one call over all of its subbands.
    alignas(16) float y[32 * 36];
    const int32_t transformed = active < longSubbands ? active : longSubbands;
    for (int32_t b = 0; b < transformed; ++b)
        dsp_imdct(x + 18 * b, y + 36 * b, l3.imdct36, l3.imdctWork);
    if (transformed > 0)
        dsp_mul_f32_inplace(RepeatedWindow(longType), y, 36 * transformed);
    for (int32_t b = transformed; b < active; ++b) {
        for (int32_t w = 0; w < 3; ++w) {
            float in[6];
            for (int32_t j = 0; j < 6; ++j)
                in[j] = x[18 * b + w + 3 * j];
            dsp_imdct(in, y + 36 * b + 12 * w, l3.imdct12, l3.imdctWork);
        }
    }
    if (active > transformed)  // row 2 is the short window three times
        dsp_mul_f32_inplace(RepeatedWindow(2) + 36 * transformed, y + 36 * transformed, 36 * (active - transformed));
    for (int32_t b = 0; b < count; ++b) {
        float* o = overlap + 18 * b;
        float* out = outs[b];
        if (b >= active) {
            std::memcpy(out, o, sizeof(float) * 18);
            std::memset(o, 0, sizeof(float) * 18);
        } else if (b < longSubbands) {
            // Overlap-add and the new overlap inline: two calls per subband cost more than the
            // 18 additions they do.
            const float* z = y + 36 * b;
            for (int32_t t = 0; t < 16; t += 4)
                _mm_store_ps(out + t, _mm_add_ps(_mm_loadu_ps(o + t), _mm_load_ps(z + t)));
            _mm_storel_pi(reinterpret_cast<__m64*>(out + 16),
                          _mm_add_ps(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(o + 16)),
                                     _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(z + 16))));
            for (int32_t t = 0; t < 16; t += 4)
                _mm_storeu_ps(o + t, _mm_loadu_ps(z + 18 + t));
            _mm_storel_pi(reinterpret_cast<__m64*>(o + 16),
                          _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(z + 34)));
        } else {
            const float* z0 = y + 36 * b;
            const float* z1 = z0 + 12;
            const float* z2 = z0 + 24;
            for (int32_t j = 0; j < 6; ++j) {
                out[j] = o[j];
                out[6 + j] = o[6 + j] + z0[j];
                out[12 + j] = o[12 + j] + z0[6 + j] + z1[j];
                o[j] = z1[6 + j] + z2[j];
                o[6 + j] = z2[6 + j];
                o[12 + j] = 0.0f;
            }
        }
        if (b & 1) {
            // Frequency inversion: the odd samples' sign bits flipped, which is their negation.
            const __m128 odd = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
            for (int32_t t = 0; t < 20; t += 4)
                _mm_store_ps(out + t, _mm_xor_ps(_mm_load_ps(out + t), odd));
        }
    }
    // Subbands count..31 output 0.
    for (int32_t b = count; b < 32; ++b)
        std::memset(outs[b], 0, sizeof(float) * 18);
    for (int32_t b = 0; b < 32; b += 4) {
        for (int32_t t = 0; t < 18; t += 4) {
            __m128 r0 = _mm_load_ps(outs[b] + t), r1 = _mm_load_ps(outs[b + 1] + t);
            __m128 r2 = _mm_load_ps(outs[b + 2] + t), r3 = _mm_load_ps(outs[b + 3] + t);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(sub + 32 * t + b, r0);
            _mm_storeu_ps(sub + 32 * (t + 1) + b, r1);
            if (t + 2 < 18) {
                _mm_storeu_ps(sub + 32 * (t + 2) + b, r2);
                _mm_storeu_ps(sub + 32 * (t + 3) + b, r3);
            }
        }
    }
    return 1;
}

}  // namespace mp3dec
