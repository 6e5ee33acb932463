#pragma once

#include <cstdint>

typedef int32_t dsp_status;

enum : dsp_status {
    dsp_ok = 0,
    dsp_err_mode = -5,
    dsp_err_size = -6,
    dsp_err_null_ptr = -8,
    dsp_err_no_memory = -9,
    dsp_err_fft_order = -15,
    dsp_err_fft_flag = -16,
    dsp_err_context = -17,
    dsp_err_channel = -30,
    dsp_err_num_channels = -31,
    dsp_err_shift = -32,
    dsp_err_huff_decode = -127,
    dsp_err_huff_codes = -129,
    dsp_err_bit_offset = -193,
    dsp_warn_vendor = 20,
    dsp_warn_cpu_code = 21,
    dsp_warn_no_feature = 36,
    dsp_warn_cache_size = 37,
};

// Records laid by the primitives in caller-owned buffers; callers hold them only by address.
struct dsp_imdct_spec;
struct dsp_synth_state;
struct dsp_huff_spec;
struct dsp_fft_spec;

// Input record of the Huffman table builders: the code is right-aligned in its word.
struct dsp_huff_code {
    int32_t value;
    uint32_t code;
    uint32_t length;
};
