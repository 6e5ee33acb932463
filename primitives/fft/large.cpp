// The large orders: bit reversal into the destination (64 x 64 or 32 x 32 squares through the work
// buffer from the build's threshold on), then rows by the radix kernel and the remaining levels
// down the columns, one gathered block of columns at a time. Also the block moves and column passes.
#include <xmmintrin.h>

#include "primitives/fft/fft_internal.h"
#include "primitives/fft/fft_passes.h"

namespace DSP_NS {

namespace {

using namespace fftv;

struct large_params {
    int32_t second_buffer;   // bytes from the first block buffer to the second
    int32_t copy_from;       // out of place in the blocked range: copy first from this order
    int64_t copy_piece;      // bytes per copy call
    int32_t oop_permute_max; // below the blocked range, orders up to this one permute out of place
};

#if defined(DSP_VARIANT_A)
constexpr large_params kLarge = {32768, 20, int64_t(8) << 20, 17};
#elif defined(DSP_VARIANT_B)
constexpr large_params kLarge = {8192, 19, int64_t(4) << 20, 0};
#elif defined(DSP_VARIANT_C)
constexpr large_params kLarge = {32768, 23, int64_t(64) << 20, 18};
#else
constexpr large_params kLarge = {32768, 23, int64_t(64) << 20, 0};
#endif

// The last column level (one group): twiddles W^k and W^2k are stored for the first half of the
// span only; the second half derives them as W^k * (c - ic) and -i * W^2k.
template <int G>
void column_last4(float* w, uint64_t s, const float* sub) {
    const vec<G> c = vec<G>::splat(kc_column);
    for (uint64_t k = 0; k < s / 2; k += G, sub += 4 * G) {
        blk<G> w1 = blk<G>::load(sub), w2 = blk<G>::load(sub + 2 * G);
        for (int half = 0; half < 2; ++half) {
            if (half == 1) {
                w1 = {c * (w1.re + w1.im), c * (w1.im - w1.re)};
                w2 = {w2.im, -w2.re};
            }
            float* p = w + 2 * (k + half * s / 2);
            blk<G> x0 = blk<G>::load(p), x1 = blk<G>::load(p + 2 * s), x2 = blk<G>::load(p + 4 * s),
                   x3 = blk<G>::load(p + 6 * s);
            blk<G> t2 = twiddled<false>(x1, w2.re, w2.im), t3 = twiddled<false>(x3, w2.re, w2.im);
            blk<G> e = twiddled<false>(x2 + t3, w1.re, w1.im), f = twiddled<false>(x2 - t3, w1.re, w1.im);
            // e and f are already the sum and the difference of the twiddled t = 1 and t = 3 values.
            blk<G> a = x0 + t2, b = x0 - t2;
            (a + e).store(p);
            blk<G>{b.re + f.im, b.im - f.re}.store(p + 2 * s);
            (a - e).store(p + 4 * s);
            blk<G>{b.re - f.im, b.im + f.re}.store(p + 6 * s);
        }
    }
}

template <int G>
void column_radix4(float* data, int32_t s, int32_t groups, const float* tw) {
    if (groups < 1) return;
    if (groups == 1)
        column_last4<G>(data, uint64_t(s), tw);
    else
        pass<fly::fwd, 4, G>(data, uint64_t(4) * s * groups, uint64_t(s), tw, to_blocks{data});
}

template <int G>
void column_radix8(float* data, int32_t s, int32_t groups, const float* tw) {
    if (groups < 1) return;
    pass<fly::column, 8, G>(data, uint64_t(8) * s * groups, uint64_t(s), tw, to_blocks{data});
}

// Steps 2 and 3 of the four-step transform on the 2^o bit-reversed values at data.
void blocked_step(const dsp_fft_spec* spec, float* data, int32_t o, int32_t level, uint8_t* work) {
    const int32_t levels = dsp_fft_split_levels[o], width = dsp_fft_split_width[o];
    const int32_t m = o - levels;
    const int64_t row = int64_t(1) << m, rows = int64_t(1) << levels;
    for (int64_t i = 0; i < rows; ++i) {
        float* r = data + 2 * i * row;
        if (m > fft_build.row_limit && level < 2) {  // rows are split once more at most
            blocked_step(spec, r, m, level + 1, work);
        } else {
            dsp_fft_radix_fwd_inplace(r, uint64_t(row), spec->twiddles, work, 0);
            if (spec->fwd_scale) DSP_NS::dsp_scale_f32_inplace(spec->scale, r, int32_t(2 * row));
        }
    }
    const int32_t cw = int32_t(1) << (width - levels);
    const float* tw = spec->column[level];
    float* block = reinterpret_cast<float*>(work);
    for (int64_t c0 = 0; c0 < row; c0 += cw) {
        dsp_fft_block_gather(data + 2 * c0, block, int32_t(row), int32_t(rows), cw);
        int32_t groups = int32_t(rows), s = cw;
        for (int32_t left = levels; left > 0;) {
            if (left == 2 || left == 4 || left == 6) {
                groups /= 4;
                dsp_fft_column_radix4(block, block, s, groups, tw);
                tw += groups == 1 ? 2 * s : 6 * s;
                s *= 4;
                left -= 2;
            } else {
                groups /= 8;
                dsp_fft_column_radix8(block, block, s, groups, tw);
                tw += 14 * s;
                s *= 8;
                left -= 3;
            }
        }
        dsp_fft_block_scatter(data + 2 * c0, block, int32_t(row), int32_t(rows), cw, level == 0 ? 1 : 0);
    }
}

// Permutes one gathered square of 2^k x 2^k values (index h * 2^k + l to rev(l) * 2^k + rev(h)).
inline void permute_square(float* buffer, int32_t k, const uint32_t* pairs) {
    dsp_bitrev_block_inplace(buffer, int64_t(1) << (2 * k), pairs);
}

void bit_reverse_into(const float* src, float* dst, int32_t order, const dsp_fft_spec* spec, uint8_t* work) {
    const int64_t n = int64_t(1) << order;
    if (order < fft_build.block_from) {
        if (src == dst) {
            dsp_bitrev_c32_inplace(dst, n, spec->bitrev);
        } else if (order <= kLarge.oop_permute_max) {
            dsp_bitrev_c32(src, dst, n, spec->bitrev);
        } else {
            DSP_NS::dsp_copy_bytes(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst),
                                   int32_t(8 * n));
            dsp_bitrev_c32_inplace(dst, n, spec->bitrev);
        }
        return;
    }
    const int32_t k = fft_build.block_k, side = int32_t(1) << k;
    const int64_t blocks = n >> (2 * k);
    const int32_t stride = int32_t(n >> k);
    const uint32_t* index = spec->bitrev;
    const uint32_t* pairs = index + blocks;
    float* first = reinterpret_cast<float*>(work);
    float* second = reinterpret_cast<float*>(work + kLarge.second_buffer);
    if (src == dst || order >= kLarge.copy_from) {
        if (src != dst) {
            const int64_t bytes = 8 * n, piece = bytes < kLarge.copy_piece ? bytes : kLarge.copy_piece;
            for (int64_t done = 0; done < bytes; done += piece)
                DSP_NS::dsp_copy_bytes(reinterpret_cast<const uint8_t*>(src) + done,
                                       reinterpret_cast<uint8_t*>(dst) + done, int32_t(piece));
        }
        for (int64_t i = 0; i < blocks; ++i) {
            const int64_t p = int64_t(side) * i, j = index[i];
            if (p > j) continue;
            dsp_fft_block_gather(dst + 2 * p, first, stride, side, side);
            permute_square(first, k, pairs);
            if (p < j) {
                dsp_fft_block_gather(dst + 2 * j, second, stride, side, side);
                permute_square(second, k, pairs);
                dsp_fft_block_scatter(dst + 2 * p, second, stride, side, side, 0);
            }
            dsp_fft_block_scatter(dst + 2 * j, first, stride, side, side, 0);
        }
    } else {
        // Straight from the source: every destination square is written once.
        for (int64_t i = 0; i < blocks; ++i) {
            dsp_fft_block_gather(src + 2 * int64_t(index[i]), first, stride, side, side);
            permute_square(first, k, pairs);
            dsp_fft_block_scatter(dst + 2 * int64_t(side) * i, first, stride, side, side, 0);
        }
    }
}

}  // namespace

void dsp_fft_block_gather(const float* src, float* dst, int32_t stride, int32_t rows, int32_t cols) {
    // Bytes unchanged, whatever layout the rows have; 8 values (build D: 16) per step.
    for (int64_t r = 0; r < rows; ++r) {
        const float* s = src + 2 * r * stride;
        float* d = dst + 2 * r * cols;
        for (int64_t v = 0; v < 2 * int64_t(cols); v += kLate) vec<kLate>::load(s + v).store(d + v);
    }
}

void dsp_fft_block_scatter(float* dst, const float* src, int32_t stride, int32_t rows, int32_t cols,
                           int32_t reinterleave) {
    const bool convert = kLate == 8 ? reinterleave != 0 : reinterleave == 1;
    for (int64_t r = 0; r < rows; ++r) {
        float* d = dst + 2 * r * stride;
        const float* s = src + 2 * r * cols;
        for (int32_t c = 0; c < cols; c += kLate) {
            blk<kLate> b = blk<kLate>::load(s + 2 * c);
            if (convert)
                store_interleaved(d + 2 * c, b.re, b.im);
            else
                b.store(d + 2 * c);
        }
    }
}

#if !defined(DSP_VARIANT_D)
void dsp_fft_block_split_gather(const float* re, const float* im, float* dst, int32_t stride, int32_t rows,
                                int32_t cols) {
    for (int64_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; c += 4) {
            const int64_t at = r * stride + c;
            blk<4>{vec<4>::load(re + at), vec<4>::load(im + at)}.store(dst + 2 * (r * cols + c));
        }
}

void dsp_fft_block_split_scatter(float* re, float* im, const float* src, int32_t stride, int32_t rows, int32_t cols) {
    for (int64_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; c += 4) {
            const int64_t at = r * stride + c;
            blk<4> b = blk<4>::load(src + 2 * (r * cols + c));
            b.re.store(re + at);
            b.im.store(im + at);
        }
}
#endif

void dsp_fft_column_radix8(float* data, float*, int32_t s, int32_t groups, const float* tw) {
    column_radix8<kLate>(data, s, groups, tw);
}

void dsp_fft_column_radix4(float* data, float*, int32_t s, int32_t groups, const float* tw) {
    column_radix4<kLate>(data, s, groups, tw);
}

void dsp_fft_blocked_step(const dsp_fft_spec* spec, float* data, int32_t order, int32_t level, uint8_t* work) {
    blocked_step(spec, data, order, level, work);
}

void dsp_fft_blocked_fwd(const dsp_fft_spec* spec, const float* src, float* dst, int32_t order, uint8_t* work) {
    bit_reverse_into(src, dst, order, spec, work);
    blocked_step(spec, dst, order, 0, work);
}

int32_t dsp_fft_scalar_passes(float* data, int32_t n, int32_t s, const float* tw, const void*, int32_t w) {
    const int64_t piece = w / 2 > 0 ? w / 2 : 1;
    for (int64_t span = s; span < n; span *= 2) {
        const int64_t stride = int64_t(n) / (2 * span);
        for (int64_t base = 0; base < n; base += 2 * span)
            for (int64_t k0 = 0; k0 < span; k0 += piece)
                for (int64_t k = k0; k < k0 + piece && k < span; ++k) {
                    float wr, wi;
                    if (2 * k < span) {
                        wr = tw[2 * k * stride], wi = tw[2 * k * stride + 1];
                    } else {
                        // -i times the entry of k - span/2.
                        const int64_t e = (k - span / 2) * stride;
                        wr = tw[2 * e + 1], wi = -tw[2 * e];
                    }
                    float* a = data + 2 * (base + k);
                    float* b = a + 2 * span;
                    const float tr = wr * b[0] - b[1] * wi, ti = b[0] * wi + b[1] * wr;
                    const float ar = a[0], ai = a[1];
                    a[0] = ar + tr, a[1] = ai + ti;
                    b[0] = ar - tr, b[1] = ai - ti;
                }
    }
    return 0;
}

}  // namespace DSP_NS
