// Multi-level Huffman lookup tables built from (value, code, length) lists.
#include <algorithm>
#include <bit>

#include "primitives/transform/internal.h"

namespace DSP_NS {

namespace {

struct huff_plan {
    uint32_t max_len;     // M
    uint32_t levels;      // L
    uint32_t width[32];   // widths actually used, summing to M
    uint32_t len_bits;    // F
    uint32_t entry_bits;  // E
    uint64_t total;       // entries of all tables
    uint64_t count[32];   // sub-tables at each level below the first
    uint32_t size;        // bytes the caller provides
};

inline uint32_t low_mask(uint32_t k) { return k >= 32 ? 0xFFFFFFFFu : (1u << k) - 1; }

// The code word left-aligned to M bits.
inline uint32_t left_aligned(const dsp_huff_code& c, uint32_t m) {
    return c.length >= 32 ? c.code : (c.code & low_mask(c.length)) << (m - c.length);
}

// Its first `bits` bits (bits <= length).
inline uint32_t prefix_of(const dsp_huff_code& c, uint32_t bits) {
    return (c.code & low_mask(c.length)) >> (c.length - bits);
}

// Smallest b with 2^b - 1 >= x.
inline uint32_t bits_for(uint64_t x) {
    uint32_t b = 0;
    while (b < 64 && ((uint64_t(1) << b) - 1) < x) ++b;
    return b;
}

dsp_status make_plan(const dsp_huff_code* codes, int32_t ncodes, const uint32_t* widths, int32_t nlevels,
                     huff_plan& p) {
    if (!codes || !widths) return dsp_err_null_ptr;
    // One pass over the list: the longest code, the value range, codes per length. Every refusal
    // below is the same status, so the checks may run in any order.
    int32_t m = 0;
    bool zero_length = false;  // below 1, compared as signed
    int64_t largest = 0, largest_positive = 0;
    uint32_t of_length[33] = {};
    for (int32_t i = 0; i < ncodes; ++i) {
        const int32_t len = static_cast<int32_t>(codes[i].length);
        m = std::max(m, len);
        zero_length |= len < 1;
        of_length[len >= 1 && len <= 32 ? len : 0] += 1;
        const int64_t v = codes[i].value;
        largest = std::max(largest, v < 0 ? -v : v);
        largest_positive = std::max(largest_positive, v);
    }
    if (m < 1 || m > 32) return dsp_err_huff_codes;
    p.max_len = static_cast<uint32_t>(m);

    uint64_t sum = 0;
    p.levels = 0;
    for (int32_t l = 0; l < nlevels && sum < p.max_len; ++l) {
        if (widths[l] < 1) return dsp_err_huff_codes;
        const uint64_t w = std::min<uint64_t>(widths[l], p.max_len - sum);
        p.width[p.levels++] = static_cast<uint32_t>(w);
        sum += w;
    }
    if (sum < p.max_len) return dsp_err_huff_codes;

    // Value bits: the field above the length field holds every value in two's complement.
    // A zero-length code would fill beyond its table; longer than M cannot happen.
    if (zero_length) return dsp_err_huff_codes;
    if (largest > (int64_t(1) << 30)) return dsp_err_huff_codes;
    uint32_t vbits = 0;
    if (largest > 1) {
        vbits = 1;
        while ((int64_t(1) << vbits) < largest) ++vbits;
    }
    if (largest_positive >= (int64_t(1) << vbits)) ++vbits;  // +2^V needs one bit more

    uint32_t widest = 0;
    for (uint32_t l = 0; l < p.levels; ++l) widest = std::max(widest, p.width[l]);
    p.len_bits = bits_for(widest);  // floor(log2(widest)) + 1
    if (p.len_bits + vbits + 2 > 32) return dsp_err_huff_codes;

    // Sub-tables per level: distinct C(l)-bit prefixes among the codes longer than C(l).
    // Neighbours in the sorted list share their top C(l) bits when the highest bit in which
    // they differ lies below M - C(l): one pass files each pair under that bit, and every
    // level's pair count is then a sum over those bins.
    const bool sorted_count = ncodes < 1024;
    uint32_t pairs_below[34] = {};  // pairs_below[k]: neighbours that differ in no bit from k - 1 up
    if (sorted_count && p.levels > 1) {
        int32_t words[1024];
        for (int32_t i = 0; i < ncodes; ++i) words[i] = static_cast<int32_t>(left_aligned(codes[i], p.max_len));
        DSP_NS::dsp_sort_i32(words, ncodes);
        uint32_t highest[33] = {};  // by the highest differing bit + 1 (0: equal words)
        for (int32_t i = 0; i + 1 < ncodes; ++i) {
            const uint32_t x = static_cast<uint32_t>(words[i]) ^ static_cast<uint32_t>(words[i + 1]);
            highest[std::bit_width(x)] += 1;
        }
        for (uint32_t k = 1; k <= 33; ++k) pairs_below[k] = pairs_below[k - 1] + highest[k - 1];
    }
    p.total = (uint64_t(1) << p.width[0]) + 1;
    uint32_t cum = 0;
    uint32_t longer = static_cast<uint32_t>(ncodes);  // codes longer than cum
    for (uint32_t l = 0; l + 1 < p.levels; ++l) {
        for (uint32_t k = cum + 1; k <= cum + p.width[l]; ++k) longer -= of_length[k];
        cum += p.width[l];
        int64_t n = 0;
        if (sorted_count) {
            // Neighbours whose highest differing bit lies below M - C(l).
            n = int64_t(longer) - int64_t(pairs_below[p.max_len - cum + 1]);
        } else {
            for (int32_t i = 0; i < ncodes; ++i) {
                if (codes[i].length <= cum) continue;
                const uint32_t pre = prefix_of(codes[i], cum);
                bool seen = false;
                for (int32_t j = 0; j < i && !seen; ++j)
                    seen = codes[j].length > cum && prefix_of(codes[j], cum) == pre;
                n += !seen;
            }
        }
        // Lists that are not prefix codes can drive the pair count below zero; the builder
        // refuses them when they need more sub-tables than planned.
        p.count[l] = n > 0 ? static_cast<uint64_t>(n) : 0;
        p.total += p.count[l] * ((uint64_t(1) << p.width[l + 1]) + 1);
    }
    const uint32_t need = std::max(p.len_bits + vbits + 2, bits_for(p.total + 1) + 1);
    if (need > 32) return dsp_err_huff_codes;
    p.entry_bits = need <= 8 ? 8 : need <= 16 ? 16 : 32;
    const uint64_t bytes = p.total * (p.entry_bits / 8) + 96;
    if (bytes > 0x7FFFFFFFu) return dsp_err_huff_codes;
    p.size = static_cast<uint32_t>(bytes);
    return dsp_ok;
}

template <typename T>
dsp_status fill_tables(const dsp_huff_code* codes, int32_t ncodes, const huff_plan& p, T* t) {
    const T empty = static_cast<T>(~T(1));
    for (uint64_t i = 0; i < p.total; ++i) t[i] = empty;
    t[0] = static_cast<T>(p.width[0]);
    uint64_t next = (uint64_t(1) << p.width[0]) + 1;
    for (int32_t i = 0; i < ncodes; ++i) {
        const uint32_t len = codes[i].length;
        const uint32_t c = codes[i].code & low_mask(len);
        uint64_t b = 0;
        uint32_t cum = 0;
        for (uint32_t l = 0;; ++l) {
            const uint32_t w = p.width[l];
            cum += w;
            if (cum >= len) {
                const uint32_t r = len - (cum - w);
                const uint64_t low = uint64_t(c & low_mask(r)) << (cum - len);
                const T leaf = static_cast<T>((static_cast<uint32_t>(codes[i].value) << (p.len_bits + 1)) | (r << 1) | 1u);
                const uint64_t run = uint64_t(1) << (cum - len);
                T* dst = t + b + 1 + low;
                for (uint64_t k = 0; k < run; ++k) {
                    // Taken by another code word: a repeat with another value, or a longer code
                    // that this one begins.
                    if (dst[k] != empty && dst[k] != leaf) return dsp_err_huff_codes;
                    dst[k] = leaf;
                }
                break;
            }
            const uint64_t idx = (c >> (len - cum)) & low_mask(w);
            const T e = t[b + 1 + idx];
            if (e == empty) {
                const uint64_t span = (uint64_t(1) << p.width[l + 1]) + 1;
                if (next + span > p.total) return dsp_err_huff_codes;  // more sub-tables than planned
                t[b + 1 + idx] = static_cast<T>(2 * next);
                t[next] = static_cast<T>(p.width[l + 1]);
                b = next;
                next += span;
            } else if ((e & 1) || (e >> 1) >= p.total) {
                return dsp_err_huff_codes;  // an earlier, shorter code begins this one
            } else {
                b = e >> 1;
            }
        }
    }
    return dsp_ok;
}

}  // namespace

dsp_status dsp_huff_get_size(const dsp_huff_code* codes, int32_t ncodes, const uint32_t* level_widths,
                             int32_t nlevels, uint32_t* size) {
    if (!codes || !level_widths || !size) return dsp_err_null_ptr;
    huff_plan p;
    const dsp_status st = make_plan(codes, ncodes, level_widths, nlevels, p);
    if (st != dsp_ok) return st;
    *size = p.size;
    return dsp_ok;
}

dsp_status dsp_huff_init(const dsp_huff_code* codes, int32_t ncodes, const uint32_t* level_widths,
                         int32_t nlevels, uint8_t* buffer) {
    if (!codes || !level_widths || !buffer) return dsp_err_null_ptr;
    huff_plan p;
    dsp_status st = make_plan(codes, ncodes, level_widths, nlevels, p);
    if (st != dsp_ok) return st;
    dsp_huff_spec* h = reinterpret_cast<dsp_huff_spec*>(align_up(buffer, 32));
    // The tag goes on last: a half-built table never looks valid.
    h->tag = 0;
    h->reserved = 0;
    h->max_len = p.max_len;
    h->table = reinterpret_cast<uint8_t*>(h) + sizeof(dsp_huff_spec);
    h->entry_bits = p.entry_bits;
    h->len_bits = p.len_bits;
    if (p.entry_bits == 8)
        st = fill_tables(codes, ncodes, p, static_cast<uint8_t*>(h->table));
    else if (p.entry_bits == 16)
        st = fill_tables(codes, ncodes, p, static_cast<uint16_t*>(h->table));
    else
        st = fill_tables(codes, ncodes, p, static_cast<uint32_t*>(h->table));
    if (st != dsp_ok) return st;
    h->tag = dsp_huff_tag;
    return dsp_ok;
}

}  // namespace DSP_NS
