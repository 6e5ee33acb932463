// The inverse MDCT of power-of-two lengths (through the complex FFT), kept apart from the
// fixed 12- and 36-point networks of imdct.cpp. Variant sources only.
#pragma once

#include "primitives/transform/internal.h"

namespace DSP_NS {

// Sizes for a power of two n >= 32 (n already classified by the caller).
dsp_status imdct_pow2_get_size(int32_t n, uint32_t* spec_size, uint32_t* init_size, uint32_t* work_size);
// Builds the record for a power of two n >= 32; every argument check past the length is its own.
dsp_status imdct_pow2_init(dsp_imdct_spec** spec_out, int32_t n, uint8_t* buffer, uint8_t* init_buffer);
// Transforms with a record whose tag is valid and whose length is neither 12 nor 36; work is
// non-null and 32-byte aligned, of the record's work size.
dsp_status imdct_pow2_apply(const float* src, float* dst, const dsp_imdct_spec* spec, uint8_t* work);

}  // namespace DSP_NS
