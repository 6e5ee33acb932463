// Test seam of the processor routines: tests put a pretend processor behind CPUID and XGETBV and
// forget the once-computed caches between cases. Nothing in the library calls these.
#pragma once

#include <cstdint>

typedef void (*dsp_cpuid_fn)(uint32_t* regs, uint32_t leaf, uint32_t subleaf);
typedef uint64_t (*dsp_xgetbv_fn)(uint32_t xcr);

extern "C" {

// Null puts the processor's own instruction back.
void dsp_seam_set_cpuid(dsp_cpuid_fn fn);
void dsp_seam_set_xgetbv(dsp_xgetbv_fn fn);
// Pretend that CPUID does not exist (0) or does (1, the truth on x86-64).
void dsp_seam_set_cpuid_supported(int32_t supported);
// Let a test refuse the AVX class (nothing in the library clears the permission).
void dsp_seam_set_avx_allowed(int32_t allowed);
// Forget the feature word and the cache size so that the next use computes them again.
void dsp_seam_reset_caches(void);
// Everything back as at load: own CPUID/XGETBV, caches forgotten, class 0, mask 7, MOVBE flag 0,
// AVX allowed.
void dsp_seam_reset_all(void);

}  // extern "C"
