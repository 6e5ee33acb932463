// Set-up and release of a complex-FFT specification record: header, scale, sine and twiddle tables.
#include <cmath>
#include <xmmintrin.h>

#include "primitives/fft/fft_build.h"
#include "primitives/fft/fft_internal.h"

namespace DSP_NS {

namespace {

// sin(2*pi*a/2^q) (or its negative) read from a quarter-wave table by symmetry; negatives are
// formed as 0 - S[i] so that a zero is always +0.
inline float table_sine(const float* s, int32_t q, int64_t a, bool negate) {
    int64_t quarter = (int64_t(1) << q) / 4;
    // The mask folds a into 0 to 2^q - 1, negative values included. With q = 3 and a = 5, quarter
    // is 2 and the third branch returns -s[1], the sine of 225 degrees. The table needs quarter +
    // 1 entries, because s[quarter] is read for the peak.
    a &= 4 * quarter - 1;
    float v;
    bool neg = false;
    if (a <= quarter) {
        v = s[a];
    } else if (a <= 2 * quarter) {
        v = s[2 * quarter - a];
    } else if (a <= 3 * quarter) {
        v = s[a - 2 * quarter];
        neg = true;
    } else {
        v = s[4 * quarter - a];
        neg = true;
    }
    return neg != negate ? 0.0f - v : v;
}

inline float table_cosine(const float* s, int32_t q, int64_t a) {
    // A quarter turn added to the index makes the sine a cosine; the sum may pass 2^q because
    // table_sine wraps it.
    return table_sine(s, q, a + (int64_t(1) << q) / 4, false);
}

// The G cosines, then the G negated sines, of angles 2*pi*a_l/2^q, a_l = step * (first + l).
inline float* put_lane_group(float* out, const float* s, int32_t q, int64_t first, int64_t step, int lanes) {
    // This is the layout blk<G>::load reads when G equals lanes, and the negated sine makes each
    // value the forward factor cos - i*sin.
    for (int l = 0; l < lanes; ++l) *out++ = table_cosine(s, q, step * (first + l));
    for (int l = 0; l < lanes; ++l) *out++ = table_sine(s, q, step * (first + l), true);
    return out;
}

// Column twiddles of one split level of order o (read by the large-order column passes).
void make_column_twiddles(int32_t o, const float* s, int32_t q, float* out) {
    int32_t levels = dsp_fft_split_levels[o];
    int64_t rows = int64_t(1) << (o - levels);
    int64_t width = int64_t(1) << (dsp_fft_split_width[o] - levels);
    int lanes = fft_build.lanes_late;
    int radix[4];
    int passes = 0;
    // blocked_step repeats this choice of radix and walks the table with a running pointer, so the
    // two must change together. Five levels give radix 8, then 4.
    for (int left = levels; left > 0;) {
        int r = (left == 2 || left == 4 || left == 6) ? 4 : 8;
        radix[passes++] = r;
        left -= r == 4 ? 2 : 3;
    }
    for (int64_t c0 = 0; c0 < rows; c0 += width) {
        int64_t before = 1;
        for (int i = 0; i < passes; ++i) {
            bool last = i == passes - 1;
            int64_t d = rows * before * radix[i];
            int64_t scale = (int64_t(1) << q) / d;
            // column_last4 derives the second half of its span and W^3k, so the last radix-4 pass
            // stores only p = 1 and 2 for half the t values. With five levels, before is 8 here, t
            // runs to 4 and each column gets 8 complex values.
            int64_t t_count = last ? before / 2 : before;
            int p_max = last ? 2 : radix[i] - 1;
            for (int64_t t = 0; t < t_count; ++t)
                for (int64_t c = c0; c < c0 + width; c += lanes)
                    for (int p = 1; p <= p_max; ++p) out = put_lane_group(out, s, q, c + rows * t, p * scale, lanes);
            before *= radix[i];
        }
    }
}

inline int32_t r32(int64_t x) { return int32_t((x + 31) & ~int64_t(31)); }

}  // namespace

uint8_t* dsp_fft_make_sine_table(int32_t n, float* table) {
    int64_t quarter = (int64_t(1) << n) / 4;
    if (n <= 10) {
        // Smaller tables are thinned from the order-10 one: n = 8 takes every fourth entry.
        for (int64_t k = 0; k < quarter; ++k) table[k] = dsp_fft_sine_table[k << (10 - n)];
    } else {
        double step = 6.283185307179586 / double(int64_t(1) << n);
        int64_t eighth = (int64_t(1) << n) / 8;
        for (int64_t k = 0; k <= eighth; ++k) table[k] = float(std::sin(double(k) * step));
        // Past an eighth of a turn the value comes from the cosine of the complement, which keeps
        // the argument below pi/4.
        for (int64_t k = eighth + 1; k <= quarter; ++k) table[k] = float(std::cos(double(quarter - k) * step));
    }
    table[quarter] = 1.0f;
    return fft_align32(reinterpret_cast<uint8_t*>(table + quarter + 1));
}

uint8_t* dsp_fft_make_twiddles(int32_t order, const float* s, int32_t q, float* table) {
    if (order <= 3) return reinterpret_cast<uint8_t*>(table);
    int radix[16];
    int passes = fft_pass_plan(order, radix);
    float* out = table;
    int64_t span = 4;
    for (int i = 0; i < passes; ++i) {
        int lanes = fft_twiddle_lanes(span);
        // Converts steps of 1/(radix * span) turn into table units, which is exact only while 2^q
        // is a multiple of radix * span. With q = 10, radix 4 and span 4, scale is 64, so k = 3, p
        // = 1 reads index 192, or 3/16 of a turn.
        int64_t scale = (int64_t(1) << q) / (radix[i] * span);
        for (int64_t k = 0; k < span; k += lanes)
            for (int p = 1; p < radix[i]; ++p) out = put_lane_group(out, s, q, k, p * scale, lanes);
        span *= radix[i];
    }
    return fft_align32(reinterpret_cast<uint8_t*>(table) + 8 * (int64_t(1) << order));
}

// Recursion goes on until a row fits the radix kernel, so the row twiddles come first in area and
// the column tables follow from the deepest level outwards. The innermost call sets work_size and
// each level can then only raise it, leaving the largest need.
uint8_t* dsp_fft_init_level(dsp_fft_spec* spec, int32_t o, const float* s, int32_t q, int32_t level, uint8_t* area,
                            uint8_t* init_next) {
    int32_t m = o - dsp_fft_split_levels[o];
    uint8_t* next;
    if (m <= fft_build.row_limit) {
        spec->twiddles = reinterpret_cast<const float*>(area);
        next = dsp_fft_make_twiddles(m, s, q, reinterpret_cast<float*>(area));
        spec->work_size = r32(8 * (int64_t(1) << m));
    } else {
        next = dsp_fft_init_level(spec, m, s, q, level + 1, area, init_next);
    }
    spec->column[level] = reinterpret_cast<const float*>(next);
    make_column_twiddles(o, s, q, reinterpret_cast<float*>(next));
    int32_t block = 8 << dsp_fft_split_width[o];
    if (spec->work_size < block) spec->work_size = block;
    // Reserves 4 bytes per point. Five levels use 14 + 16 floats per column, 120 bytes for its 32
    // points, within the 128 reserved.
    return next + 4 * (int64_t(1) << o);
}

uint8_t* dsp_fft_init_large(dsp_fft_spec* spec, int32_t o, const float* s, int32_t q, uint8_t* area,
                            uint8_t* init_next) {
    uint32_t* table = reinterpret_cast<uint32_t*>(area);
    // bit_reverse_into makes the same block_from test to decide how to read this table, so both
    // sides must agree.
    bool blocked = o >= fft_build.block_from;
    uint8_t* next = blocked ? dsp_fft_make_block_bitrev(o, fft_build.block_k, table) : dsp_fft_make_bitrev_table(o, table);
    next = dsp_fft_init_level(spec, o, s, q, 0, next, init_next);
    // The blocked permutation can hold two gathered squares in work at once, a need that the row
    // and column sizes do not cover.
    if (blocked && spec->work_size < fft_build.large_work_min) spec->work_size = fft_build.large_work_min;
    return next;
}

// The record keeps absolute pointers into buffer, so buffer must outlive it and must not be moved.
// init_buffer is needed from order 11 on, and only during this call, since the twiddles are
// written into the record's own area.
dsp_status dsp_fft_init(dsp_fft_spec** spec_out, int32_t order, int32_t flag, uint32_t reserved, uint8_t* buffer,
                        uint8_t* init_buffer) {
    if (!spec_out) return dsp_err_null_ptr;
    if (order < 0 || order > 28) return dsp_err_fft_order;
    if (!buffer) return dsp_err_null_ptr;

    dsp_fft_spec* spec = reinterpret_cast<dsp_fft_spec*>(fft_align32(buffer));
    DSP_NS::dsp_zero_bytes(reinterpret_cast<uint8_t*>(spec), int32_t(sizeof(dsp_fft_spec)));
    spec->reserved = reserved;
    spec->order = order;
    spec->owned = 0;

    // The tag is written last: a set-up that fails on the way never leaves a record that passes.
    float x = float(int64_t(1) << order);
    switch (flag) {
    case 8:
        break;
    case 1:
        spec->scale = 1.0f / x;
        spec->fwd_scale = 1;
        break;
    case 2:
        spec->scale = 1.0f / x;
        spec->inv_scale = 1;
        break;
    case 4: {
        float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
        // One Newton step refines the estimate r of 1/sqrt(x) as -0.5 * r * (x * r * r - 3). For x
        // = 4, a seed of 0.49 would become about 0.4997.
        float y = x * r;
        y = y * r;
        y = y - 3.0f;
        float z = r * y;
        spec->scale = z * -0.5f;
        spec->fwd_scale = 1;
        spec->inv_scale = 1;
        break;
    }
    default:
        return dsp_err_fft_flag;
    }

    // Small orders keep the zeroed table pointers and work_size, which the forward call does not
    // read for them.
    if (order > fft_build.small_max) {
        const float* sine = dsp_fft_sine_table;
        int32_t sine_order = 10;
        uint8_t* init_next = nullptr;
        if (order >= 11) {
            if (!init_buffer) return dsp_err_null_ptr;
            float* table = reinterpret_cast<float*>(fft_align32(init_buffer));
            init_next = dsp_fft_make_sine_table(order, table);
            sine = table;
            sine_order = order;
        }
        uint8_t* area = reinterpret_cast<uint8_t*>(spec) + sizeof(dsp_fft_spec);
        spec->bitrev = reinterpret_cast<const uint32_t*>(area);
        if (order <= fft_build.row_limit) {
            uint8_t* tw = dsp_fft_make_bitrev_table(order, reinterpret_cast<uint32_t*>(area));
            spec->twiddles = reinterpret_cast<const float*>(tw);
            dsp_fft_make_twiddles(order, sine, sine_order, reinterpret_cast<float*>(tw));
            spec->work_size = r32(8 * (int64_t(1) << order));
        } else {
            dsp_fft_init_large(spec, order, sine, sine_order, area, init_next);
        }
    }
    spec->tag = dsp_fft_tag;
    *spec_out = spec;
    return dsp_ok;
}

dsp_status dsp_fft_free(dsp_fft_spec* spec) {
    if (!spec) return dsp_err_null_ptr;
    if (spec->tag != dsp_fft_tag) return dsp_err_context;
    // Clearing the tag first makes a second release of a record in caller-owned memory return a
    // context error, as long as that memory is untouched.
    spec->tag = 0;
    if (spec->owned == 1) DSP_NS::dsp_free(spec);
    return dsp_ok;
}

}  // namespace DSP_NS
