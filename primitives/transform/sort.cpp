// In-place sort of signed words with no memory beyond a fixed stack of ranges.
#include <utility>

#include "primitives/transform/internal.h"

namespace DSP_NS {

namespace {

inline void swap_words(int32_t* a, int32_t i, int32_t j) {
    const int32_t t = a[i];
    a[i] = a[j];
    a[j] = t;
}

// Short ranges: move the largest (the first of equals) to the end, shrink, repeat.
void selection_sort(int32_t* a, int32_t lo, int32_t hi) {
    for (; hi > lo; --hi) {
        int32_t best = lo;
        for (int32_t k = lo + 1; k <= hi; ++k)
            if (a[k] > a[best]) best = k;
        swap_words(a, best, hi);
    }
}

}  // namespace

dsp_status dsp_sort_i32(int32_t* data, int32_t n) {
    if (!data) return dsp_err_null_ptr;
    if (n < 1) return dsp_err_size;
    if (n == 1) return dsp_ok;
    // The smaller part is always done first, so the stack holds at most log2(n) ranges.
    struct range { int32_t lo, hi; };
    range stack[64];
    int depth = 0;
    int32_t lo = 0, hi = n - 1;
    for (;;) {
        if (hi - lo + 1 <= 9) {
            selection_sort(data, lo, hi);
            if (depth == 0) break;
            --depth;
            lo = stack[depth].lo;
            hi = stack[depth].hi;
            continue;
        }
        const int32_t count = hi - lo + 1;
        const int32_t mid = lo + count / 2;
        if (data[lo] < data[lo + 1]) swap_words(data, lo, lo + 1);
        // Median of three: smallest to lo, median to mid, largest to hi.
        if (data[mid] < data[lo]) swap_words(data, mid, lo);
        if (data[hi] < data[lo]) swap_words(data, hi, lo);
        if (data[hi] < data[mid]) swap_words(data, hi, mid);
        const int32_t pivot = data[mid];
        int32_t i = lo + 1, j = hi;
        for (;;) {
            while (i <= hi && data[i] <= pivot) ++i;
            while (j > lo && data[j] > pivot) --j;
            if (i >= j) break;
            swap_words(data, i, j);
        }
        // [lo, i-1] <= pivot < [i, hi]; trailing copies of the pivot are already in place.
        int32_t left_hi = i - 1;
        while (left_hi > lo && data[left_hi] == pivot) --left_hi;
        const int32_t left_n = left_hi - lo + 1, right_n = hi - i + 1;
        range small{lo, left_hi}, large{i, hi};
        if (left_n > right_n) std::swap(small, large);
        const int32_t large_n = large.hi - large.lo + 1;
        if (large_n > 1) stack[depth++] = large;
        if (small.hi - small.lo + 1 > 1) {
            lo = small.lo;
            hi = small.hi;
        } else {
            if (depth == 0) break;
            --depth;
            lo = stack[depth].lo;
            hi = stack[depth].hi;
        }
    }
    return dsp_ok;
}

}  // namespace DSP_NS
