// Buffer sizes of the complex FFT: record, set-up scratch and work, per build and order.
#include "primitives/fft/fft_build.h"
#include "primitives/fft/fft_internal.h"

namespace DSP_NS {

namespace {

// Works out from fft_build's limits how many bytes the record, set-up scratch and work area take,
// without allocating. Small orders get fixed sizes, orders up to row_limit get closed formulas,
// and larger ones go through dsp_fft_large_sizes, where level_sizes recurses down to an order a
// row can hold. The public functions then add 192 bytes to the record and 32 to a nonzero work
// size.
inline uint32_t r32(uint32_t x) { return (x + 31) & ~uint32_t(31); }
// Room of a table of N/4 + 1 entries of 4 bytes.
inline uint32_t quarter_table(int32_t order) { return r32(4 * ((uint32_t(1) << order) / 4) + 4); }

// Steps 1 to 3 of the large-order size procedure, recursing into deeper split levels.
void level_sizes(int32_t o, uint32_t* s, uint32_t* i, uint32_t* w) {
    int32_t l = dsp_fft_split_levels[o];
    int32_t width = dsp_fft_split_width[o];
    int32_t m = o - l;
    if (m <= fft_build.row_limit) {
        *s = r32(8 * (uint32_t(1) << m) + 8);
        *i = 0;
        *w = r32(8 * (uint32_t(1) << m));
    } else {
        // The deeper call fills all three outputs before they are added to below. Each split level
        // entered here must be positive, or the recursion would not end.
        level_sizes(m, s, i, w);
    }
    *s += 4 * (uint32_t(1) << o);
    // Work is the maximum over the levels, not their sum, whereas the table bytes above
    // accumulate.
    uint32_t block = 8 * (uint32_t(1) << width);
    if (*w < block) *w = block;
}

}  // namespace

void dsp_fft_large_sizes(int32_t o, uint32_t* spec_size, uint32_t* init_size, uint32_t* work_size) {
    uint32_t s, i, w;
    level_sizes(o, &s, &i, &w);
    if (o < fft_build.block_from) {
        s += quarter_table(o);
    } else {
        // The shifts need k >= 1 and 2k <= o.
        int32_t k = fft_build.block_k;
        s += 4 * (uint32_t(1) << (o - 2 * k)) + 4 * (uint32_t(1) << (2 * k - 2)) + 32;
        if (w < uint32_t(fft_build.large_work_min)) w = fft_build.large_work_min;
    }
    *spec_size = s;
    *init_size = i;
    *work_size = w;
}

dsp_status dsp_fft_get_size(int32_t order, int32_t flag, int32_t, uint32_t* spec_size, uint32_t* init_size,
                            uint32_t* work_size) {
    // Orders 29 and 30 pass here and are refused only after the pointer and flag checks, so a null
    // pointer or bad flag is reported first.
    if (order < 0 || order > 30) return dsp_err_fft_order;
    if (!spec_size || !init_size || !work_size) return dsp_err_null_ptr;
    if (flag != 1 && flag != 2 && flag != 4 && flag != 8) return dsp_err_fft_flag;
    if (order > 28) return dsp_err_fft_order;

    uint32_t n = uint32_t(1) << order;
    if (order <= fft_build.small_max) {
        *spec_size = 168;
        *init_size = 0;
        *work_size = 0;
    } else if (order <= fft_build.row_limit) {
        *spec_size = r32(8 * n + 8) + quarter_table(order) + 192;
        *init_size = order >= 11 ? quarter_table(order) + 32 : 0;
        *work_size = r32(8 * n) + 32;
    } else {
        uint32_t s, i, w;
        dsp_fft_large_sizes(order, &s, &i, &w);
        *spec_size = s + 192;
        *init_size = i + quarter_table(order) + 32;
        *work_size = w > 0 ? w + 32 : w;
    }
    return dsp_ok;
}

// The record keeps its work size without the extra 32 bytes; zero stays zero, as in
// dsp_fft_get_size.
dsp_status dsp_fft_get_work_size(const dsp_fft_spec* spec, uint32_t* size) {
    if (!size || !spec) return dsp_err_null_ptr;
    if (spec->tag != dsp_fft_tag) return dsp_err_context;
    *size = spec->work_size > 0 ? uint32_t(spec->work_size) + 32 : 0;
    return dsp_ok;
}

}  // namespace DSP_NS
