// Multichannel extension of Layer II: the driver's extension step, the LFE channel and the synthesis
// and interleaving of every Layer II frame.
#include <cmath>
#include <utility>

#include "umc/mp3dec/mc.h"
#include "umc/mp3dec/mp3dec.h"
#include "umc/mp3dec/mp3dec_tables.h"

namespace mp3dec {

namespace {

// The LFE interpolation kernel is a Kaiser-windowed sinc,
//   K[n] = g sin(2 pi fc t) / (pi t) I0(beta sqrt(1 - (t/L)^2)) / I0(beta),  t = n - 239.5,
// with g = 9.79999, fc = 0.00584720 (cycles per output sample), beta = 3.92477 and L = 240.838,
// shaped by a slowly varying factor, a polynomial of degree 5 in u = (t/239.5)^2, so that six taps
// take their fixed values exactly: T[0], T[48], T[96], T[122] (the smallest), T[192] and the peak
// T[239] = T[240] (the factor lies in 0.92..1.02, its largest departures on the small outer taps).
// Measured: sign changes after n = 68, 153, 325 and 410; the 96 phase sums lie in
// 0.101107..0.102153; the response is 0.68 of DC at the LFE Nyquist frequency (1/192) and below
// 0.0038 of DC from the LFE rate (1/96) up. The test of the LFE checks these figures.
double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-18 * sum)
            break;
    }
    return sum;
}

struct LfeKernel {
    float t[480];
    LfeKernel() {
        const double pi = 3.14159265358979323846;
        const double g = 9.79999, fc = 0.00584720, beta = 3.92477, half = 240.838;
        const double i0b = BesselI0(beta);
        double k[480];
        for (int n = 0; n < 480; ++n) {
            const double x = n - 239.5, r = x / half;
            const double w = BesselI0(beta * std::sqrt(1.0 - r * r)) / i0b;
            k[n] = g * std::sin(2.0 * pi * fc * x) / (pi * x) * w;
        }
        // The factor's coefficients: k[n] x sum c[j] u^j equals the fixed value at each pinned tap.
        constexpr int kPins = 6;
        static const int kAt[kPins] = {0, 48, 96, 122, 192, 239};
        static const double kValue[kPins] = {0.000750919688, 0.0031655028, -0.0096327979,
                                             -0.0159002468,  0.0605392046, 0.1141468063};
        auto u = [](int n) { return (n - 239.5) * (n - 239.5) / (239.5 * 239.5); };
        double a[kPins][kPins + 1];
        for (int i = 0; i < kPins; ++i) {
            double p = k[kAt[i]];
            for (int j = 0; j < kPins; ++j, p *= u(kAt[i]))
                a[i][j] = p;
            a[i][kPins] = kValue[i];
        }
        for (int col = 0; col < kPins; ++col) {
            int pivot = col;
            for (int r = col + 1; r < kPins; ++r)
                if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                    pivot = r;
            for (int j = 0; j <= kPins; ++j)
                std::swap(a[col][j], a[pivot][j]);
            for (int r = 0; r < kPins; ++r) {
                if (r == col)
                    continue;
                const double f = a[r][col] / a[col][col];
                for (int j = col; j <= kPins; ++j)
                    a[r][j] -= f * a[col][j];
            }
        }
        double c[kPins];
        for (int i = 0; i < kPins; ++i)
            c[i] = a[i][kPins] / a[i][i];
        for (int n = 0; n < 480; ++n) {
            double factor = 0.0;
            for (int j = kPins - 1; j >= 0; --j)
                factor = factor * u(n) + c[j];
            t[n] = static_cast<float>(k[n] * factor);
        }
        // The pinned taps exactly as given (the solve leaves them within rounding of the values).
        for (int i = 0; i < kPins; ++i)
            t[kAt[i]] = t[479 - kAt[i]] = static_cast<float>(kValue[i]);
    }
};

const LfeKernel& Kernel() {
    static const LfeKernel k;
    return k;
}

void UpsampleLfe(FrameDecoderState* s, const float* lfe, float* plane) {
    if (s->lfeUpsampleMode == 1) {
        int32_t length = 0;
        const int32_t channel = 0;
        dsp_copy_to_channel_f32(lfe, 12, plane, &length, 96, &channel);
        return;
    }
    float* b = s->mc.lfeWindow;
    dsp_copy_f32(b + 12, b, 5);
    dsp_copy_f32(lfe, b + 5, 12);
    const float* T = Kernel().t;
    for (int32_t i = 0; i < kSamplesMax; ++i) {
        const int32_t m = (i + 95) / 96, p = 96 * m - i;
        plane[i] = b[m] * T[p] + b[m + 1] * T[p + 96] + b[m + 2] * T[p + 192] + b[m + 3] * T[p + 288] +
                   b[m + 4] * T[p + 384];
    }
}

void Synthesize(FrameDecoderState* s, int32_t subbandChannel, int32_t plane) {
    for (int32_t slot = 0; slot < 36; ++slot)
        dsp_synth_filter(s->subband[subbandChannel] + 32 * slot, s->pcm[plane] + 32 * slot,
                         reinterpret_cast<uint8_t*>(s->synth[subbandChannel]), 1);
}

void DropExtension(FrameDecoderState* s) {
    s->extChannelCount = 0;
    s->lfePresent = 0;
}

}  // namespace

const float* LfeInterpolationFilter() { return Kernel().t; }

void McDequantizeLfe(FrameDecoderState* s, float* lfe) {
    const McState& m = s->mc;
    const int32_t a = m.lfeAllocation;
    if (a == 0) {
        dsp_zero_f32(lfe, 12);
        return;
    }
    // The codes were read with a + 1 bits: a uniform quantiser of 2^nb - 1 levels of that width.
    const int32_t nb = a + 1;
    const float c = static_cast<float>(std::ldexp(1.0, nb) / (std::ldexp(1.0, nb) - 1.0) / 65536.0);
    const float d = static_cast<float>(std::ldexp(1.0, 32 - nb));
    int32_t codes[12];
    for (int32_t g = 0; g < 12; ++g)
        codes[g] = static_cast<int32_t>(m.lfeCodes[g]);
    dsp_xor_const_i32_inplace(1u << (nb - 1), codes, 12);
    dsp_shift_left_i32_inplace(32 - nb, codes, 12);
    dsp_convert_i32_to_f32(codes, lfe, 12, 0);
    dsp_add_const_f32_inplace(d, lfe, 12);
    dsp_scale_f32_inplace(Layer12ScaleFactors[m.lfeScalefactor & 63] * c, lfe, 12);
}

int32_t McDecodeExtension(FrameDecoderState* s, int32_t capacity) {
    DropExtension(s);
    // A single-channel base frame carries no extension that the crosstalk and dematrix rules fit
    // (they fix the extension rows at 2 to 4): it is dropped rather than decoded from rows that
    // the allocation loop does not write.
    if (s->channelCount != 2 || BitReaderBitsLeft(&s->main) < 35)
        return kDone;
    const BitReader atStart = s->main;

    Crc16Init(&s->crc);
    CrcMark(s);
    McReadHeader(s);
    {
        BitReader r = s->main;
        r.pos = s->crcMark;
        Crc16UpdateFromReader(&r, s->mc.headerBits, &s->crc);
    }
    CrcMark(s);
    McChannelSetup(s);
    McCompositeStatus(s);
    const bool consistent = McFieldsConsistent(s);
    if (consistent)
        McDecodeAllocation(s);
    CrcUpdateFromMark(s, &s->crc);
    if (!consistent || s->crc != s->crcWord || BitReaderBitsLeft(&s->main) < 0) {
        DropExtension(s);
        s->main = atStart;
        return kDone;
    }

    McDecodeScalefactors(s);
    McDecodeSamples(s);
    // An extension that claims more bits than the frame holds is damaged: the base channels stay.
    if (BitReaderBitsLeft(&s->main) < 0) {
        DropExtension(s);
        s->main = atStart;
        return kDone;
    }
    if (kSamplesMax * (2 + s->extChannelCount + s->lfePresent) > capacity)
        return kOutputTooSmall;
    McDequantizeSamples(s);
    McScaleSubbands(s);
    McPredict(s);
    McDematrix(s);
    return kDone;
}

void McSynthesize(FrameDecoderState* s) {
    const int32_t base = s->channelCount;
    const int32_t ext = s->extChannelCount;
    const int32_t lfe = s->lfePresent;
    const int32_t k = base + (ext > 0 && (s->mcCentre == 1 || s->mcCentre == 3) ? 1 : 0);
    for (int32_t j = 0; j < k; ++j)
        Synthesize(s, j, j);
    if (lfe) {
        float samples[12];
        McDequantizeLfe(s, samples);
        UpsampleLfe(s, samples, s->pcm[k]);
    }
    for (int32_t c = k; c < base + ext; ++c)
        Synthesize(s, c, c + lfe);
    const int32_t total = base + ext + lfe;
    const float* planes[kPlanesMax];
    for (int32_t j = 0; j < total; ++j)
        planes[j] = s->pcm[j];
    dsp_interleave_f32_to_i16(planes, total, kSamplesMax, s->output);
}

void McReset(FrameDecoderState* s) { std::memset(s->mc.history, 0, sizeof(s->mc.history)); }

}  // namespace mp3dec
