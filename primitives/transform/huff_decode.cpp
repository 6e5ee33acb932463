// Huffman decoding with the tables of huff_build.cpp. The stream is read most significant bit
// first; no byte before the starting byte or at or after `end` is ever read, bits past `end` are
// never taken as data, and a code that runs past `end` or matches no code word is an error.
#include "primitives/transform/internal.h"

namespace DSP_NS {

namespace {

// 2^k - 1 for k = 0..32, so that a 32-bit field gets a full mask.
constexpr uint32_t kMask[33] = {
    0x0u,        0x1u,        0x3u,        0x7u,        0xFu,        0x1Fu,       0x3Fu,       0x7Fu,
    0xFFu,       0x1FFu,      0x3FFu,      0x7FFu,      0xFFFu,      0x1FFFu,     0x3FFFu,     0x7FFFu,
    0xFFFFu,     0x1FFFFu,    0x3FFFFu,    0x7FFFFu,    0xFFFFFu,    0x1FFFFFu,   0x3FFFFFu,   0x7FFFFFu,
    0xFFFFFFu,   0x1FFFFFFu,  0x3FFFFFFu,  0x7FFFFFFu,  0xFFFFFFFu,  0x1FFFFFFFu, 0x3FFFFFFFu, 0x7FFFFFFFu,
    0xFFFFFFFFu};

// A position in the caller's bytes: bit `pos` counted from the most significant bit of `start`.
struct bit_stream {
    const uint8_t* start;
    int64_t limit;  // bits from start to end
    int64_t pos;
    int64_t fast;   // last position from which eight whole bytes can be loaded

    // The next k (1..32) bits, zeros standing in for bits at or after end.
    template <bool Fast>
    inline uint32_t peek(uint32_t k) const {
        const uint8_t* b = start + (pos >> 3);
        uint64_t w;
        if (Fast) {
            std::memcpy(&w, b, 8);
            w = __builtin_bswap64(w);
        } else {
            const int64_t left = (limit >> 3) - (pos >> 3);
            w = 0;
            for (int64_t i = 0; i < left && i < 5; ++i) w |= uint64_t(b[i]) << (56 - 8 * i);
        }
        return static_cast<uint32_t>((w << (pos & 7)) >> (64 - k));
    }
    inline bool near_end() const { return pos > fast; }
    inline bool has(int64_t bits) const { return pos + bits <= limit; }
};

struct table_view {
    const void* table;
    uint32_t max_len;
    uint32_t len_bits;
    uint32_t entry_bits;
};

// Looks up the code word at the front of the M peeked bits p: its value into *value, its length
// as the result, or 0 when the bits begin no code word (an empty entry is never a link).
template <typename T>
inline uint32_t lookup(const table_view& tv, uint32_t p, int32_t* value) {
    const T* t = static_cast<const T*>(tv.table);
    const T empty = static_cast<T>(~T(1));
    const uint32_t m = tv.max_len;
    uint32_t w = t[0];
    T e = t[1 + (p >> (m - w))];
    uint32_t used = 0;
    while (!(e & 1)) {
        if (e == empty) return 0;
        used += w;
        const uint32_t b = static_cast<uint32_t>(e >> 1);
        w = t[b];
        e = t[b + 1 + ((p >> (m - used - w)) & kMask[w])];
    }
    used += (e >> 1) & kMask[tv.len_bits];
    constexpr int shift = 32 - 8 * static_cast<int>(sizeof(T));
    *value = (static_cast<int32_t>(static_cast<uint32_t>(e) << shift) >> shift) >> (tv.len_bits + 1);
    return used;
}

// One symbol near the end of the data: bits past the end read as zeros and a code word that
// needs them is refused (0).
template <typename T>
inline uint32_t decode_near_end(const table_view& tv, const bit_stream& s, int32_t* value) {
    const uint32_t used = lookup<T>(tv, s.peek<false>(tv.max_len), value);
    return used && s.has(used) ? used : 0;
}

// The next bits kept left-aligned in a register, refilled from eight whole bytes, so that a
// symbol costs a shift and its table lookups. Every bit in it is data (it is only refilled
// where eight bytes remain).
struct bit_cache {
    uint64_t bits = 0;
    int32_t count = 0;
    // Makes at least 32 bits available; false near the end, where the careful path takes over.
    inline bool ensure(const bit_stream& s) {
        if (count >= 32) return true;
        if (s.near_end()) return false;
        uint64_t w;
        std::memcpy(&w, s.start + (s.pos >> 3), 8);
        bits = __builtin_bswap64(w) << (s.pos & 7);
        count = 64 - static_cast<int32_t>(s.pos & 7);
        return true;
    }
    inline void drop(bit_stream& s, uint32_t n) {
        bits <<= n;
        count -= static_cast<int32_t>(n);
        s.pos += n;
    }
};

// Common checks and setup; returns the error to give, or 0.
dsp_status open_stream(const uint8_t* const* byte_ptr, const int32_t* bit_offset, const uint8_t* spec,
                       const uint8_t* end, dsp_status offset_err, dsp_status tag_err, table_view& tv,
                       bit_stream& s) {
    if (*bit_offset < 0 || *bit_offset > 7) return offset_err;
    const dsp_huff_spec* h = reinterpret_cast<const dsp_huff_spec*>(align_up(spec, 32));
    if (h->tag != dsp_huff_tag) return tag_err;
    // The entries follow the header (where the stored table address points in a record that was
    // not moved); taken from the record itself so that a copied record never reads elsewhere.
    tv = {reinterpret_cast<const uint8_t*>(h) + sizeof(dsp_huff_spec), h->max_len, h->len_bits, h->entry_bits};
    if (tv.max_len < 1 || tv.max_len > 32 || tv.len_bits > 6 || (tv.entry_bits != 8 && tv.entry_bits != 16 && tv.entry_bits != 32))
        return tag_err;
    s.start = *byte_ptr;
    const intptr_t bytes = reinterpret_cast<uintptr_t>(end) >= reinterpret_cast<uintptr_t>(*byte_ptr)
                               ? static_cast<intptr_t>(end - *byte_ptr)
                               : -1;
    s.limit = bytes < 0 ? -1 : static_cast<int64_t>(bytes) * 8;
    s.pos = *bit_offset;
    s.fast = s.limit - 64;
    return dsp_ok;
}

void store_position(const bit_stream& s, const uint8_t** byte_ptr, int32_t* bit_offset) {
    *byte_ptr = s.start + (s.pos >> 3);
    *bit_offset = static_cast<int32_t>(s.pos & 7);
}

// lookup() with what stays the same over a call worked out once: a code word that the first
// level resolves takes one load from the top bits of the cache; the others go through lookup().
template <typename T>
struct cached_lookup {
    const T* t;
    uint32_t first_shift;  // 64 - the first level's width, or 0 when the cache cannot index it
    uint32_t drop_to_peek;
    uint32_t len_mask;
    uint32_t value_shift;

    explicit cached_lookup(const table_view& tv)
        : t(static_cast<const T*>(tv.table)), drop_to_peek(64 - tv.max_len), len_mask(kMask[tv.len_bits]),
          value_shift(tv.len_bits + 1) {
        const uint32_t w = t[0];
        first_shift = w >= 1 && w <= tv.max_len ? 64 - w : 0;
    }
    // The length of the code word at the front of the cache (0 as lookup() refuses), its value
    // into *value.
    inline uint32_t operator()(const table_view& tv, uint64_t bits, int32_t* value) const {
        if (first_shift) {
            const T e = t[1 + (bits >> first_shift)];
            if (e & 1) {
                constexpr int shift = 32 - 8 * static_cast<int>(sizeof(T));
                *value = (static_cast<int32_t>(static_cast<uint32_t>(e) << shift) >> shift) >> value_shift;
                return (e >> 1) & len_mask;
            }
        }
        return lookup<T>(tv, static_cast<uint32_t>(bits >> drop_to_peek), value);
    }
};

template <typename T>
dsp_status decode_block(const table_view& tv, bit_stream& s, int16_t* dst, int32_t n) {
    bit_cache c;
    const cached_lookup<T> look(tv);
    int32_t k = 0;
    for (; k < n && c.ensure(s); ++k) {
        int32_t v;
        const uint32_t used = look(tv, c.bits, &v);
        if (!used) return dsp_err_huff_decode;
        c.drop(s, used);
        dst[k] = static_cast<int16_t>(v);
    }
    for (; k < n; ++k) {
        int32_t v;
        const uint32_t used = decode_near_end<T>(tv, s, &v);
        if (!used) return dsp_err_huff_decode;
        s.pos += used;
        dst[k] = static_cast<int16_t>(v);
    }
    return dsp_ok;
}

// One symbol at the stream position: its length, or 0 as decode_block refuses it.
template <typename T>
inline uint32_t decode_one_symbol(const table_view& tv, const bit_stream& s, int32_t* value) {
    if (s.near_end()) return decode_near_end<T>(tv, s, value);
    return lookup<T>(tv, s.peek<true>(tv.max_len), value);
}

// One symbol as decode_block decodes it, for the last bytes of the data and the refusals.
__attribute__((noinline)) dsp_status decode_one_careful(const uint8_t** byte_ptr, int32_t* bit_offset, int16_t* dst,
                                                        const uint8_t* spec, const uint8_t* end) {
    table_view tv;
    bit_stream s;
    const dsp_status st = open_stream(byte_ptr, bit_offset, spec, end, dsp_err_huff_decode, dsp_err_huff_decode, tv, s);
    if (st != dsp_ok) return st;
    int32_t v;
    uint32_t used;
    if (tv.entry_bits == 8)
        used = decode_one_symbol<uint8_t>(tv, s, &v);
    else if (tv.entry_bits == 16)
        used = decode_one_symbol<uint16_t>(tv, s, &v);
    else
        used = decode_one_symbol<uint32_t>(tv, s, &v);
    if (!used) return dsp_err_huff_decode;
    s.pos += used;
    *dst = static_cast<int16_t>(v);
    store_position(s, byte_ptr, bit_offset);
    return dsp_ok;
}

// Escape field: linbits + 1 bits, the excess over 15 and then the sign.
inline bool read_escape(bit_stream& s, uint32_t linbits, int32_t* v) {
    if (!s.has(linbits + 1)) return false;
    const uint32_t t = s.near_end() ? s.peek<false>(linbits + 1) : s.peek<true>(linbits + 1);
    s.pos += linbits + 1;
    const uint32_t mag = 15u + (t >> 1);
    *v = static_cast<int32_t>((t & 1) ? 0u - mag : mag);
    return true;
}

template <typename T>
dsp_status decode_pairs(const table_view& tv, bit_stream& s, uint32_t linbits, int16_t* dst, int32_t pairs) {
    bit_cache c;
    const cached_lookup<T> look(tv);
    for (int32_t k = 0; k < pairs; ++k) {
        const int64_t begin = s.pos;
        int32_t sym;
        uint32_t used;
        const bool cached = c.ensure(s);
        if (cached) {
            used = look(tv, c.bits, &sym);
        } else {
            used = decode_near_end<T>(tv, s, &sym);
        }
        if (!used) return dsp_err_huff_decode;
        int32_t x = sym >> 8, y = (sym & 255) - 128;
        const bool escape_x = x == 15 || x == -15, escape_y = y == 15 || y == -15;
        if (cached && !escape_x && !escape_y) {
            c.drop(s, used);
            dst[2 * k] = static_cast<int16_t>(x);
            dst[2 * k + 1] = static_cast<int16_t>(y);
            continue;
        }
        // Escapes (and the end of the data) go bit position by bit position; the cache refills.
        c.count = 0;
        s.pos += used;
        if (escape_x) {
            // The code word carried the signs; in the stream they follow the linbits.
            const int64_t back = y ? 2 : 1;
            if (s.pos - back < begin) { s.pos = begin; return dsp_err_huff_decode; }
            s.pos -= back;
            if (!read_escape(s, linbits, &x)) { s.pos = begin; return dsp_err_huff_decode; }
            if (escape_y) {
                if (!read_escape(s, linbits, &y)) { s.pos = begin; return dsp_err_huff_decode; }
            } else if (y) {
                if (!s.has(1)) { s.pos = begin; return dsp_err_huff_decode; }
                const uint32_t neg = (s.start[s.pos >> 3] >> (7 - (s.pos & 7))) & 1;
                s.pos += 1;
                const int32_t mag = y < 0 ? -y : y;
                y = neg ? -mag : mag;
            }
        } else if (escape_y) {
            if (s.pos - 1 < begin) { s.pos = begin; return dsp_err_huff_decode; }
            s.pos -= 1;
            if (!read_escape(s, linbits, &y)) { s.pos = begin; return dsp_err_huff_decode; }
        }
        dst[2 * k] = static_cast<int16_t>(x);
        dst[2 * k + 1] = static_cast<int16_t>(y);
    }
    return dsp_ok;
}

}  // namespace

dsp_status dsp_huff_decode_block(const uint8_t** byte_ptr, int32_t* bit_offset, int16_t* dst, int32_t n,
                                 const uint8_t* spec, const uint8_t* end) {
    if (!byte_ptr || !bit_offset || !dst || !spec || !end || !*byte_ptr) return dsp_err_null_ptr;
    table_view tv;
    bit_stream s;
    dsp_status st = open_stream(byte_ptr, bit_offset, spec, end, dsp_err_huff_decode, dsp_err_huff_decode, tv, s);
    if (st != dsp_ok || n < 1) return st;
    if (tv.entry_bits == 8)
        st = decode_block<uint8_t>(tv, s, dst, n);
    else if (tv.entry_bits == 16)
        st = decode_block<uint16_t>(tv, s, dst, n);
    else
        st = decode_block<uint32_t>(tv, s, dst, n);
    store_position(s, byte_ptr, bit_offset);
    return st;
}

dsp_status dsp_huff_decode_one(const uint8_t** byte_ptr, int32_t* bit_offset, int16_t* dst, const uint8_t* spec,
                               const uint8_t* end) {
    // The count1 quadruples come one call per symbol: the checks, one peek and the lookups, all
    // in registers; within the last bytes of the data the careful path, out of line, decides.
    if (!byte_ptr || !bit_offset || !dst || !spec || !end || !*byte_ptr) return dsp_err_null_ptr;
    const uint8_t* const p = *byte_ptr;
    const int32_t off = *bit_offset;
    if (reinterpret_cast<uintptr_t>(end) < reinterpret_cast<uintptr_t>(p) || end - p < 9 || off < 0 || off > 7)
        return decode_one_careful(byte_ptr, bit_offset, dst, spec, end);
    const dsp_huff_spec* h = reinterpret_cast<const dsp_huff_spec*>(align_up(spec, 32));
    if (h->tag != dsp_huff_tag) return dsp_err_huff_decode;
    const table_view tv = {reinterpret_cast<const uint8_t*>(h) + sizeof(dsp_huff_spec), h->max_len, h->len_bits,
                           h->entry_bits};
    if (tv.max_len < 1 || tv.max_len > 32 || tv.len_bits > 6) return dsp_err_huff_decode;
    uint64_t w;
    std::memcpy(&w, p, 8);
    const uint32_t peek = static_cast<uint32_t>((__builtin_bswap64(w) << off) >> (64 - tv.max_len));
    int32_t v;
    uint32_t used;
    if (tv.entry_bits == 8)
        used = lookup<uint8_t>(tv, peek, &v);
    else if (tv.entry_bits == 16)
        used = lookup<uint16_t>(tv, peek, &v);
    else if (tv.entry_bits == 32)
        used = lookup<uint32_t>(tv, peek, &v);
    else
        return dsp_err_huff_decode;
    if (!used) return dsp_err_huff_decode;
    const uint32_t pos = static_cast<uint32_t>(off) + used;
    *dst = static_cast<int16_t>(v);
    *byte_ptr = p + (pos >> 3);
    *bit_offset = static_cast<int32_t>(pos & 7);
    return dsp_ok;
}

dsp_status dsp_huff_decode_pairs_esc(const uint8_t** byte_ptr, int32_t* bit_offset, uint32_t linbits, int16_t* dst,
                                     int32_t n, const uint8_t* spec, const uint8_t* end) {
    if (!byte_ptr || !bit_offset || !dst || !spec || !end || !*byte_ptr) return dsp_err_null_ptr;
    table_view tv;
    bit_stream s;
    dsp_status st = open_stream(byte_ptr, bit_offset, spec, end, dsp_err_bit_offset, dsp_err_context, tv, s);
    if (st != dsp_ok || n < 2) return st;
    if (linbits > 31) return dsp_err_huff_decode;
    if (tv.entry_bits == 8)
        st = decode_pairs<uint8_t>(tv, s, linbits, dst, n / 2);
    else if (tv.entry_bits == 16)
        st = decode_pairs<uint16_t>(tv, s, linbits, dst, n / 2);
    else
        st = decode_pairs<uint32_t>(tv, s, linbits, dst, n / 2);
    store_position(s, byte_ptr, bit_offset);
    return st;
}

}  // namespace DSP_NS
