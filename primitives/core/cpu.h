// Processor knowledge: the feature word, the class routines that set the processor-class index,
// the feature mask, the largest data-cache size and small CPUID / time-stamp / FP-control probes.
// Declarations only: variant sources include this, so nothing here may be inline code.
#pragma once

#include <atomic>
#include <cstdint>

#include "primitives/core/types.h"

// 1 after class 3 was selected, else 0. Nothing reads it; kept for hosts.
extern std::atomic<int32_t> dsp_movbe_flag;

// Bits of the feature word and of the feature mask.
enum : uint64_t {
    dsp_feature_mmx = 1u << 0,
    dsp_feature_sse = 1u << 1,
    dsp_feature_sse2 = 1u << 2,
    dsp_feature_sse3 = 1u << 3,
    dsp_feature_ssse3 = 1u << 4,
    dsp_feature_movbe = 1u << 5,
    dsp_feature_sse41 = 1u << 6,
    dsp_feature_sse42 = 1u << 7,
    dsp_feature_avx = 1u << 8,
    dsp_feature_os_avx = 1u << 9,
    dsp_feature_aes = 1u << 10,
    dsp_feature_pclmulqdq = 1u << 11,
    dsp_feature_k1om = 1u << 12,
};

// One row of the leaf-2 descriptor table: only the descriptor's low byte is compared.
struct dsp_cache_descriptor {
    uint32_t descriptor;
    uint32_t size;
};
// Largest size first, ended by a zero pair.
extern const dsp_cache_descriptor dsp_cache_descriptor_table[];

// Filled by dsp_cpu_info; yes/no fields hold 1 or 0.
struct dsp_cpu_info_record {
    int32_t family;
    int32_t stepping;
    int32_t model;
    int32_t type;
    uint32_t features_edx;
    uint32_t leaf2_eax;
    uint32_t leaf2_edx;
    int32_t mmx;
    int32_t unused;  // left as the caller set it
    int32_t sse;
    int32_t sse2;
    int32_t htt;
    int32_t sse3;
    int32_t long_mode;
    int32_t ssse3;
    int32_t cores_per_package;
    int32_t sse41;
    int32_t sse42;
    int32_t ext_family;
    int32_t ext_model;
    int32_t movbe;
    int32_t avx;
    int32_t osxsave;
};

extern "C" {

// Class routines.
dsp_status dsp_init_cpu_class(int32_t code);
dsp_status dsp_select_cpu_class(int32_t code);
dsp_status dsp_init_cpu_class_auto(void);
dsp_status dsp_detect_cpu_class(void);

// Feature word and mask.
dsp_status dsp_query_cpu_features(uint64_t* features, uint32_t* regs);
int32_t dsp_get_cpu_features(uint64_t* features);
void dsp_cpuid(uint32_t* regs, uint32_t leaf, uint32_t subleaf);
int32_t dsp_set_feature_mask(uint64_t mask);
int32_t dsp_store_feature_mask(uint64_t mask);
uint64_t dsp_get_feature_mask(void);
int32_t dsp_has_features(uint64_t requested);
int32_t dsp_feature_allowed(int32_t code);
int32_t dsp_allow_feature(int32_t code);

// Largest data or unified cache in bytes, computed once.
dsp_status dsp_get_cache_size(int32_t* size);
int32_t dsp_cache_size_leaf2(const dsp_cache_descriptor* table);

// CPUID probes.
int32_t dsp_cpuid_supported(void);
uint32_t dsp_cpuid_max_leaf(void);
int32_t dsp_os_avx_enabled(void);
int32_t dsp_cpu_is_genuine_intel(void);
int32_t dsp_has_tsc(void);
int32_t dsp_has_mmx(void);
int32_t dsp_has_sse(void);
int32_t dsp_has_sse2(void);
int32_t dsp_has_htt(void);
int32_t dsp_has_sse3(void);
int32_t dsp_has_long_mode(void);
int32_t dsp_has_ssse3(void);
int32_t dsp_has_sse41(void);
int32_t dsp_has_sse42(void);
int32_t dsp_has_movbe(void);
int32_t dsp_cores_per_package(void);
void dsp_cpu_info(dsp_cpu_info_record* info);
uint64_t dsp_read_tsc(void);

// MXCSR probes.
uint32_t dsp_reset_mxcsr(void);
uint32_t dsp_set_mxcsr_masked(uint32_t value, uint32_t mask);
uint32_t dsp_get_mxcsr(void);
void dsp_set_mxcsr(uint32_t value);
uint32_t dsp_set_mxcsr_rounding(uint32_t rc);
int32_t dsp_has_daz(void);

// x87 probes.
uint32_t dsp_get_x87_cw(void);
uint32_t dsp_set_x87_cw_masked(uint32_t value, uint32_t mask);
void dsp_update_x87_cw(uint32_t value, uint32_t mask);
void dsp_set_x87_cw(uint32_t value);
uint32_t dsp_get_x87_sw(void);
uint32_t dsp_get_clear_x87_sw(void);

// Portable FP control word (x87 side): masks, rounding, precision, infinity control.
enum : uint32_t {
    dsp_fp_inexact = 0x1,
    dsp_fp_underflow = 0x2,
    dsp_fp_overflow = 0x4,
    dsp_fp_zerodivide = 0x8,
    dsp_fp_invalid = 0x10,
    dsp_fp_denormal = 0x80000,
    dsp_fp_round_mask = 0x300,
    dsp_fp_round_down = 0x100,
    dsp_fp_round_up = 0x200,
    dsp_fp_round_chop = 0x300,
    dsp_fp_precision_mask = 0x30000,
    dsp_fp_precision_24 = 0x20000,
    dsp_fp_precision_53 = 0x10000,
    dsp_fp_infinity_affine = 0x40000,
};
uint32_t dsp_control_fp(uint32_t value, uint32_t mask);
uint32_t dsp_status_fp(void);
uint32_t dsp_clear_fp(void);

int32_t dsp_is_nan_f64(double x);
int32_t dsp_is_finite_f64(double x);

}  // extern "C"
