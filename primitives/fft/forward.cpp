// The forward transform entry: argument checks, work buffer, and the path by order.
#include <cmath>

#include "primitives/fft/fft_build.h"
#include "primitives/fft/fft_internal.h"

namespace DSP_NS {

namespace {

uint64_t reverse_bits(uint64_t i, int bits) {
    uint64_t r = 0;
    for (int b = 0; b < bits; ++b, i >>= 1) r = (r << 1) | (i & 1);
    return r;
}

// Rows of the large orders: the radix kernel on contiguous bit-reversed rows of the row order,
// then the split levels as radix-2 steps across the rows. A plain stand-in for the blocked driver.
void large_rows(float* data, int32_t order, const dsp_fft_spec* spec, uint8_t* work) {
    int32_t m = order - dsp_fft_split_levels[order];
    uint64_t row = uint64_t(1) << m, n = uint64_t(1) << order;
    for (uint64_t r = 0; r < n; r += row) {
        if (m <= fft_build.row_limit)
            dsp_fft_radix_fwd_inplace(data + 2 * r, row, spec->twiddles, work, 1);
        else
            large_rows(data + 2 * r, m, spec, work);
    }
    for (uint64_t half = row; half < n; half *= 2) {
        double step = -3.141592653589793 / double(half);
        for (uint64_t k = 0; k < half; ++k) {
            float wr = float(std::cos(step * double(k))), wi = float(std::sin(step * double(k)));
            for (uint64_t base = 0; base < n; base += 2 * half) {
                float* a = data + 2 * (base + k);
                float* b = a + 2 * half;
                float tr = b[0] * wr - b[1] * wi, ti = b[0] * wi + b[1] * wr;
                float ar = a[0], ai = a[1];
                a[0] = ar + tr, a[1] = ai + ti;
                b[0] = ar - tr, b[1] = ai - ti;
            }
        }
    }
}

void large_forward(const float* src, float* dst, const dsp_fft_spec* spec, uint8_t* work) {
    int32_t order = spec->order;
    uint64_t n = uint64_t(1) << order;
    if (src != dst) {
        for (uint64_t i = 0; i < n; ++i) {
            uint64_t j = reverse_bits(i, order);
            dst[2 * j] = src[2 * i];
            dst[2 * j + 1] = src[2 * i + 1];
        }
    } else {
        for (uint64_t i = 0; i < n; ++i) {
            uint64_t j = reverse_bits(i, order);
            if (i < j) {
                float re = dst[2 * i], im = dst[2 * i + 1];
                dst[2 * i] = dst[2 * j], dst[2 * i + 1] = dst[2 * j + 1];
                dst[2 * j] = re, dst[2 * j + 1] = im;
            }
        }
    }
    large_rows(dst, order, spec, work);
}

}  // namespace

dsp_status dsp_fft_forward(const float* src, float* dst, const dsp_fft_spec* spec, uint8_t* work) {
    if (!spec) return dsp_err_null_ptr;
    if (spec->tag != dsp_fft_tag) return dsp_err_context;
    if (!src || !dst) return dsp_err_null_ptr;

    int32_t order = spec->order;
    if (order <= fft_build.small_max) {
        if (spec->fwd_scale)
            dsp_fft_kernel_table.scaled[order](src, dst, spec->scale);
        else
            dsp_fft_kernel_table.plain[order](src, dst);
        return dsp_ok;
    }

    uint8_t* buffer = nullptr;
    bool allocated = false;
    if (spec->work_size > 0) {
        if (work) {
            buffer = fft_align32(work);
        } else {
            buffer = static_cast<uint8_t*>(DSP_NS::dsp_malloc(spec->work_size));
            if (!buffer) return dsp_err_no_memory;
            allocated = true;
        }
    }

    uint64_t n = uint64_t(1) << order;
    if (order <= fft_build.radix_max) {
        dsp_fft_radix_fwd(src, dst, n, spec->twiddles, spec->bitrev, buffer);
    } else if (order == fft_build.permute_order) {
        if (src == dst)
            dsp_bitrev_c32_inplace(dst, int64_t(n), spec->bitrev);
        else
            dsp_bitrev_c32(src, dst, int64_t(n), spec->bitrev);
        dsp_fft_radix_fwd_inplace(dst, n, spec->twiddles, buffer, 1);
    } else {
        large_forward(src, dst, spec, buffer);
    }
    if (spec->fwd_scale) {
        // 2N floats, in pieces that keep each count within 32 bits.
        const uint64_t floats = 2 * n, piece = uint64_t(1) << 30;
        for (uint64_t done = 0; done < floats; done += piece) {
            uint64_t count = floats - done < piece ? floats - done : piece;
            DSP_NS::dsp_scale_f32_inplace(spec->scale, dst + done, int32_t(count));
        }
    }
    if (allocated) DSP_NS::dsp_free(buffer);
    return dsp_ok;
}

}  // namespace DSP_NS
