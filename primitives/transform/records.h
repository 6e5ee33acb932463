// Layouts of the records the transform primitives lay into caller buffers. They are the same in
// every build, so a record built by one build serves all of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/core/types.h"

struct dsp_synth_state {
    uint32_t tag;       // dsp_synth_tag
    uint32_t ring;      // history block that takes the next call's values, 15 after init
    uint32_t reserved;
    float* history;     // 16 blocks of 32 values, just after this header
    uint8_t pad[8];
};
static_assert(sizeof(dsp_synth_state) == 32 && offsetof(dsp_synth_state, history) == 16);

struct dsp_imdct_spec {
    uint32_t tag;       // dsp_imdct_tag, 0 after a failed init
    uint32_t n;
    uint32_t work_size; // bytes dsp_imdct allocates when the caller passes no work buffer
    uint32_t fft_order;
    uint32_t owned;     // always 0: the caller owns the buffer
    float* twiddle;
    dsp_fft_spec* fft;
};
static_assert(offsetof(dsp_imdct_spec, twiddle) == 24 && sizeof(dsp_imdct_spec) == 40);

struct dsp_huff_spec {
    uint32_t tag;       // dsp_huff_tag
    uint32_t reserved;
    uint32_t max_len;   // M, the bits the decoders peek
    void* table;        // first table entry, 32 bytes into the record
    uint32_t entry_bits;   // E: 8, 16 or 32
    uint32_t len_bits;     // F: width of a leaf's length field
};
static_assert(offsetof(dsp_huff_spec, table) == 16 && sizeof(dsp_huff_spec) == 32);

constexpr uint32_t dsp_synth_tag = 0x434D4167u;
constexpr uint32_t dsp_imdct_tag = 56u;
constexpr uint32_t dsp_huff_tag = 0x434D4160u;
