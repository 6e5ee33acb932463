// The rotation kernels of the power-of-two MDCT pair, with the twiddle table of dsp_imdct_spec:
// block j of 16 floats holds the sines of k = 4j..4j+3, their cosines, then the sines and cosines
// of k = Q-4-4j..Q-1-4j (Q = N/4), each scaled by 1/sqrt(N/2). Each step of a kernel takes those
// four k from the front and four from the back. N is a power of two >= 32; z holds Q interleaved
// complex values and is apart from the real arrays. Each build has its own members (namespace
// DSP_NS). No include guard: a program may declare several builds' members by including this once
// per value of DSP_NS.

#include <cstdint>

namespace DSP_NS {

// Inverse: Z[k] = (X[2k] + i X[N/2-1-2k]) (cos t(k) - i sin t(k)) / sqrt(N/2) from N/2 inputs.
void dsp_imdct_pre_twiddle(const float* src, float* z, const float* twiddle, int32_t n);
// Inverse: y[k] = z[k] (cos t(k) - i sin t(k)) / sqrt(N/2), unfolded into the N outputs.
void dsp_imdct_post_twiddle(const float* z, float* dst, const float* twiddle, int32_t n);
// Forward: folds the N inputs into Q complex values and rotates them, ready for the forward FFT.
void dsp_mdct_pre_twiddle(const float* src, float* z, const float* twiddle, int32_t n);
// Forward: rotates the FFT's output into the N/2 values X[k] = (2/N) sum_i x[i]
// cos(pi/(2N) (2i + 1 + N/2)(2k + 1)), the transform that dsp_imdct inverts up to its 2/N.
void dsp_mdct_post_twiddle(const float* z, float* dst, const float* twiddle, int32_t n);

}  // namespace DSP_NS
