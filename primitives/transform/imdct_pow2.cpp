// The inverse MDCT of power-of-two lengths N >= 32: pre-rotation into N/4 complex values, an
// N/4-point complex FFT in place, post-rotation and unfolding into the N outputs.
#include <cmath>

#include "primitives/fft/fft_spec.h"
#include "primitives/transform/imdct_pow2.h"
#include "primitives/transform/imdct_twiddle.h"

namespace DSP_NS {

namespace {

inline uint8_t* align32(uint8_t* p) {
    // Rounds up to the next multiple of 32: an address ending in 0x04 moves to 0x20, an aligned
    // one stays, and at most 31 bytes are lost.
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t(31));
}

// Smallest b with 2^b >= n, exact for powers of two; the 64-bit shift cannot overflow for any
// int32_t n.
int32_t log2_of(int32_t n) {
    int32_t b = 0;
    while ((int64_t(1) << b) < n) ++b;
    return b;
}

// Sizes in 64 bits; lengths whose sizes pass 2^31 - 1 are refused rather than wrapped.
dsp_status pow2_sizes(int32_t n, uint64_t* spec, uint64_t* init, uint64_t* work) {
    uint32_t fs, fi, fw;
    // The FFT has n/4 points, hence the order less 2: n = 32 gives order 3, 8 points.
    dsp_status st = DSP_NS::dsp_fft_get_size(log2_of(n) - 2, 8, 0, &fs, &fi, &fw);
    if (st != dsp_ok) return st;
    *spec = uint64_t(fs) + 32 + 2 * uint64_t(n) + 104;
    *init = fi;
    *work = uint64_t(fw) + 32 + 4 * uint64_t(n) + 64;
    const uint64_t limit = 0x7FFFFFFF;
    return *spec > limit || *init > limit || *work > limit ? dsp_err_size : dsp_ok;
}

// Twiddle block j: sines and cosines of k = 4j..4j+3, then of k = Q-4-4j..Q-1-4j.
inline const float* twiddle_of(const float* table, int32_t q, int32_t k, bool cosine) {
    // Back blocks count down from the end while lanes still ascend. With q = 16, k = 9 gives j = 1
    // and lane 1, so its sine is at 16 + 8 + 1 = 25 and its cosine at 29.
    int32_t j = k < q / 2 ? k / 4 : (q - 1 - k) / 4;
    int32_t lane = k < q / 2 ? k - 4 * j : k - (q - 4 - 4 * j);
    return table + 16 * j + (k < q / 2 ? 0 : 8) + (cosine ? 4 : 0) + lane;
}

}  // namespace

dsp_status imdct_pow2_get_size(int32_t n, uint32_t* spec_size, uint32_t* init_size, uint32_t* work_size) {
    uint64_t s, i, w;
    dsp_status st = pow2_sizes(n, &s, &i, &w);
    if (st != dsp_ok) return st;
    *spec_size = uint32_t(s);
    *init_size = uint32_t(i);
    *work_size = uint32_t(w);
    return dsp_ok;
}

dsp_status imdct_pow2_init(dsp_imdct_spec** spec_out, int32_t n, uint8_t* buffer, uint8_t* init_buffer) {
    uint64_t s, i, w;
    // Runs before the null checks, so a refused length reports a size error even when pointers are
    // null.
    if (pow2_sizes(n, &s, &i, &w) != dsp_ok) return dsp_err_size;
    if (!spec_out || !buffer || !init_buffer) return dsp_err_null_ptr;

    uint8_t* base = align32(buffer);
    DSP_NS::dsp_zero_bytes(base, int32_t(sizeof(dsp_imdct_spec)));
    dsp_imdct_spec* spec = reinterpret_cast<dsp_imdct_spec*>(base);
    spec->n = uint32_t(n);
    spec->fft_order = uint32_t(log2_of(n) - 2);
    spec->twiddle = reinterpret_cast<float*>(base + 64);
    // The table's n/2 floats are rounded up to a multiple of 32, which keeps the FFT area 32-byte
    // aligned: n = 64 puts it at base + 192.
    uint8_t* fft_area = base + 64 + 4 * ((uint64_t(n) / 2 + 31) & ~uint64_t(31));
    dsp_status st = DSP_NS::dsp_fft_init(&spec->fft, int32_t(spec->fft_order), 8, 0, fft_area, init_buffer);
    uint32_t fft_work = 0;
    if (st == dsp_ok) st = DSP_NS::dsp_fft_get_work_size(spec->fft, &fft_work);
    if (st != dsp_ok) return st;  // the tag is still 0
    spec->work_size = 4 * uint32_t(n) + 32 + fft_work;

    const int32_t q = n / 4;
    // Both rotations carry this factor, so together they contribute 2/n: for n = 32, 1/4 twice
    // makes 1/16.
    const double scale = 1.0 / std::sqrt(double(n) / 2.0);
    const double step = 2.0 * 3.14159265358979323846 / double(n);
    for (int32_t k = 0; k < q; ++k) {
        double t = (double(k) + 0.125) * step;
        *const_cast<float*>(twiddle_of(spec->twiddle, q, k, false)) = float(std::sin(t) * scale);
        *const_cast<float*>(twiddle_of(spec->twiddle, q, k, true)) = float(std::cos(t) * scale);
    }
    // Set last, since dsp_imdct() accepts a record by its tag alone.
    spec->tag = dsp_imdct_tag;
    *spec_out = spec;
    return dsp_ok;
}

dsp_status imdct_pow2_apply(const float* src, float* dst, const dsp_imdct_spec* spec, uint8_t* work) {
    const int32_t n = int32_t(spec->n), q = n / 4;
    const float* tw = spec->twiddle;
    float* z = reinterpret_cast<float*>(work);

    // All of src is read into z before dst is written, and a failing FFT leaves dst untouched.
    dsp_imdct_pre_twiddle(src, z, tw, n);
    // The FFT's scratch follows the q complex values of 8 bytes each; q >= 8 makes that offset a
    // multiple of 64, preserving work's alignment.
    dsp_status st = DSP_NS::dsp_fft_forward(z, z, spec->fft, work + 8 * size_t(q));
    if (st != dsp_ok) return st;
    dsp_imdct_post_twiddle(z, dst, tw, n);
    return dsp_ok;
}

}  // namespace DSP_NS
