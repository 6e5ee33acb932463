// The forward transform entry: argument checks, work buffer, and the path by order.
#include "primitives/fft/fft_build.h"
#include "primitives/fft/fft_internal.h"

namespace DSP_NS {

// The tag is tested before src and dst, so a released record reports a context error even when the
// data pointers are null too. Small orders return straight from their fixed kernel and never look
// at work.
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
            // Aligning can move the pointer forward by up to 31 bytes, and work_size does not
            // count them, so the caller's work needs that much slack.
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
        dsp_fft_blocked_fwd(spec, src, dst, order, buffer);  // scales its rows itself
    }
    // Orders above row_limit take the blocked path, which scales row by row; scaling them here too
    // would apply the factor twice.
    if (spec->fwd_scale && order <= fft_build.row_limit) {
        // 2N floats, in pieces that keep each count within 32 bits.
        const uint64_t floats = 2 * n, piece = uint64_t(1) << 30;
        // Order 28, the highest that init accepts, gives 2^29 floats and so a single piece.
        for (uint64_t done = 0; done < floats; done += piece) {
            uint64_t count = floats - done < piece ? floats - done : piece;
            DSP_NS::dsp_scale_f32_inplace(spec->scale, dst + done, int32_t(count));
        }
    }
    if (allocated) DSP_NS::dsp_free(buffer);
    return dsp_ok;
}

}  // namespace DSP_NS
