// Layout of the complex-FFT specification record: a 136-byte header at the first 32-byte boundary
// of the caller's buffer, followed by the record's tables.
#pragma once

#include <cstddef>
#include <cstdint>

struct dsp_fft_spec {
    uint32_t tag;           // 4 while valid
    int32_t order;
    uint32_t fwd_scale;     // forward transforms multiply by scale
    uint32_t inv_scale;     // kept for the inverse direction; nothing reads it
    float scale;
    uint32_t reserved;      // the init call's reserved argument
    int32_t work_size;      // bytes of work a transform needs, without alignment slack
    uint32_t owned;         // when 1, release also frees the record's block
    uint64_t reserved1;
    const uint32_t* bitrev;  // bit-reversal table, or block-index table + swap pairs
    const float* twiddles;   // radix-kernel twiddles of the order (or of the row order)
    void* reserved2[7];
    const float* column[3];  // column twiddles per split level, level 0 first
};

static_assert(sizeof(dsp_fft_spec) == 136, "the sizes assume a 136-byte header");
static_assert(offsetof(dsp_fft_spec, bitrev) == 40 && offsetof(dsp_fft_spec, column) == 112, "header layout");

constexpr uint32_t dsp_fft_tag = 4;
