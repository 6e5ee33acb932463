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

// lookup() from the top bits of a 64-bit cache of the stream, with what stays the same over a
// call worked out once. Every sub-table of one level has the same width, so the widths of the
// second and third levels are learnt from the first sub-table met (the second's from the table's
// first sub-table before the walk; checked against each sub-table's header entry, a branch that
// always goes the same way): the index into a sub-table then needs no load of its header first.
// Anything else goes through lookup().
struct symbol {
    uint32_t used;  // 0: refused
    int32_t value;
};

template <typename T>
struct cache_walker {
    const T* t;
    table_view tv;
    uint32_t w0;
    uint32_t s0;      // 64 - w0, or 0 when the cache cannot index the first level
    int64_t g1 = -1;  // the second level's width once learnt (-1 before, matching no entry), and 64 - it
    uint32_t s1 = 63;
    int64_t g2 = -1;  // the same for the third level
    uint32_t s2 = 63;
    uint32_t len_mask;
    uint32_t value_shift;

    explicit cache_walker(const table_view& v)
        : t(static_cast<const T*>(v.table)), tv(v), w0(t[0]), len_mask(kMask[v.len_bits]), value_shift(v.len_bits + 1) {
        s0 = w0 >= 1 && w0 <= v.max_len ? 64 - w0 : 0;
        // The table's first sub-table, a second-level one, follows the first level: its width
        // is known before any code word needs it (still checked at each sub-table).
        if (s0 && w0 < v.max_len) {
            const uint32_t w = t[1 + (uint64_t(1) << w0)];
            if (w >= 1 && w0 + w <= v.max_len) {
                g1 = w;
                s1 = 64 - w;
            }
        }
    }

    inline int32_t value_of(T e) const {
        constexpr int shift = 32 - 8 * static_cast<int>(sizeof(T));
        return (static_cast<int32_t>(static_cast<uint32_t>(e) << shift) >> shift) >> value_shift;
    }
    inline uint32_t peek(uint64_t bits) const { return static_cast<uint32_t>(bits >> (64 - tv.max_len)); }

    // The length of the code word at the front of `bits` (at least max_len of them are data), 0
    // when lookup() refuses it, and its value: both in registers.
    inline symbol operator()(uint64_t bits) {
        if (!s0) return full(bits);
        T e = t[1 + (bits >> s0)];
        if (e & 1) {
            return {(e >> 1) & len_mask, value_of(e)};
        }
        const T empty = static_cast<T>(~T(1));
        if (e == empty) return {0, 0};
        uint32_t b = static_cast<uint32_t>(e >> 1);
        if (static_cast<int64_t>(t[b]) != g1) return learn(bits);
        e = t[b + 1 + ((bits << w0) >> s1)];
        if (e & 1) {
            return {w0 + ((e >> 1) & len_mask), value_of(e)};
        }
        if (e == empty) return {0, 0};
        b = static_cast<uint32_t>(e >> 1);
        if (static_cast<int64_t>(t[b]) != g2) return learn(bits);
        e = t[b + 1 + ((bits << (w0 + static_cast<uint32_t>(g1))) >> s2)];
        if (e & 1) {
            return {w0 + static_cast<uint32_t>(g1) + ((e >> 1) & len_mask), value_of(e)};
        }
        return full(bits);
    }

    inline symbol full(uint64_t bits) const {
        int32_t v = 0;
        const uint32_t used = lookup<T>(tv, peek(bits), &v);
        return {used, v};
    }

    // The path of this code word gives the widths of the levels it passes (those that fit in the
    // code's bits); the symbol itself comes from lookup().
    __attribute__((noinline)) symbol learn(uint64_t bits) {
        const T empty = static_cast<T>(~T(1));
        T e = t[1 + (bits >> s0)];
        if (!(e & 1) && e != empty) {
            uint32_t b = static_cast<uint32_t>(e >> 1);
            const uint32_t w = t[b];
            if (w >= 1 && w0 + w <= tv.max_len) {
                if (w != g1) g2 = -1;  // the third level was learnt under another width
                g1 = w;
                s1 = 64 - w;
                e = t[b + 1 + ((bits << w0) >> s1)];
                if (!(e & 1) && e != empty) {
                    b = static_cast<uint32_t>(e >> 1);
                    const uint32_t w2 = t[b];
                    if (w2 >= 1 && w0 + w + w2 <= tv.max_len) {
                        g2 = w2;
                        s2 = 64 - w2;
                    }
                }
            }
        }
        return full(bits);
    }
};

// The next bits left-aligned in a register, loaded from eight whole bytes, so every bit in it is
// data; the stream position is `end` less the bits still held.
struct bit_cache {
    uint64_t bits = 0;
    int32_t count = 0;
    int64_t end;

    explicit bit_cache(const bit_stream& s) : end(s.pos) {}
    inline int64_t pos() const { return end - count; }
    // Fills the cache to at least 57 bits; false in the last eight bytes of the data.
    inline bool refill(const bit_stream& s) {
        const int64_t at = pos();
        if (at > s.fast) return false;
        uint64_t w;
        std::memcpy(&w, s.start + (at >> 3), 8);
        bits = __builtin_bswap64(w) << (at & 7);
        count = 64 - static_cast<int32_t>(at & 7);
        end = at + count;
        return true;
    }
    // n < 64 and at most count.
    inline void drop(uint32_t n) {
        bits <<= n;
        count -= static_cast<int32_t>(n);
    }
};

// One symbol at the stream position: its length, or 0 as decode_block refuses it.
template <typename T>
inline uint32_t decode_one_symbol(const table_view& tv, const bit_stream& s, int32_t* value) {
    if (s.near_end()) return decode_near_end<T>(tv, s, value);
    return lookup<T>(tv, s.peek<true>(tv.max_len), value);
}

template <typename T>
dsp_status decode_block(const table_view& tv, bit_stream& s, int16_t* dst, int32_t n) {
    cache_walker<T> look(tv);
    const int32_t need = static_cast<int32_t>(tv.max_len);
    int32_t k = 0;
    while (k < n) {
        bit_cache c(s);
        for (; k < n; ++k) {
            if (c.count < need && !c.refill(s)) break;
            const symbol sym = look(c.bits);
            const uint32_t used = sym.used;
            const int32_t v = sym.value;
            if (!used) {
                s.pos = c.pos();
                return dsp_err_huff_decode;
            }
            c.drop(used);
            dst[k] = static_cast<int16_t>(v);
        }
        s.pos = c.pos();
        if (k == n) break;
        // The last bytes of the data, symbol by symbol.
        int32_t v;
        const uint32_t used = decode_one_symbol<T>(tv, s, &v);
        if (!used) return dsp_err_huff_decode;
        s.pos += used;
        dst[k++] = static_cast<int16_t>(v);
    }
    return dsp_ok;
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

inline bool is_escape(int32_t v) { return v == 15 || v == -15; }

// One pair bit position by bit position, for the last bytes of the data and whatever the cache
// cannot hold; on an error the position stays at the pair's start.
template <typename T>
__attribute__((noinline)) dsp_status decode_pair_careful(const table_view& tv, bit_stream& s, uint32_t linbits,
                                                         int16_t* dst) {
    const int64_t begin = s.pos;
    int32_t sym;
    const uint32_t used = decode_one_symbol<T>(tv, s, &sym);
    if (!used) return dsp_err_huff_decode;
    int32_t x = sym >> 8, y = (sym & 255) - 128;
    const bool escape_x = is_escape(x), escape_y = is_escape(y);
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
    dst[0] = static_cast<int16_t>(x);
    dst[1] = static_cast<int16_t>(y);
    return dsp_ok;
}

// An escape field of linbits + 1 bits at bit p of the cache: 15 + the excess, negated by the sign.
inline int32_t escape_at(uint64_t bits, uint32_t p, uint32_t linbits) {
    const uint32_t t = static_cast<uint32_t>((bits << p) >> (63 - linbits));
    const uint32_t mag = 15u + (t >> 1);
    return static_cast<int32_t>((t & 1) ? 0u - mag : mag);
}

// The escapes of a pair whose code word of `used` bits is at the front of the cache, read in
// the stream's order from the cache: the bits of the whole pair, or 0 when they are not all in
// it (or the code word is too short for its signs), for the careful path to decide.
inline uint32_t escapes_in_cache(const bit_cache& c, uint32_t used, uint32_t linbits, int32_t& x, int32_t& y) {
    uint32_t p, total;
    if (is_escape(x)) {
        const uint32_t back = y ? 2 : 1;
        if (used < back) return 0;
        p = used - back;
        total = p + linbits + 1 + (is_escape(y) ? linbits + 1 : y ? 1 : 0);
    } else {
        p = used - 1;
        total = used + linbits;
    }
    if (total >= 64 || static_cast<int32_t>(total) > c.count) return 0;
    if (is_escape(x)) {
        x = escape_at(c.bits, p, linbits);
        p += linbits + 1;
        if (is_escape(y)) {
            y = escape_at(c.bits, p, linbits);
        } else if (y) {
            const int32_t mag = y < 0 ? -y : y;
            y = (c.bits << p) >> 63 ? -mag : mag;
        }
    } else {
        y = escape_at(c.bits, p, linbits);
    }
    return total;
}

// escapes_in_cache for a pair whose escapes always fit a refilled cache (code word and both
// escape fields within 57 bits): no checks on the way, selections the compiler may make without
// jumps.
// With no linbits (Plain) an escape reads its signs again where the code word had them, so the
// pair's bits are the code word's.
template <bool Plain>
inline uint32_t escapes_flat(uint64_t bits, uint32_t used, uint32_t any_linbits, int32_t& x, int32_t& y) {
    const uint32_t linbits = Plain ? 0 : any_linbits;
    const bool ex = x == 15 || x == -15, ey = y == 15 || y == -15;
    const uint32_t hy = y != 0;
    const uint32_t back = ex ? 1 + hy : ey ? 1 : 0;
    if (used < back) return 0;
    uint32_t p = used - back;
    // linbits + 1 bits (the excess, then the sign) at an escaped value, the sign alone otherwise.
    const uint32_t fx = static_cast<uint32_t>((bits << p) >> (63 - (ex ? linbits : 0)));
    p += ex ? linbits + 1 : 0;
    const uint32_t ly = ey ? linbits : 0;
    const uint32_t fy = static_cast<uint32_t>((bits << p) >> (63 - ly));
    const int32_t mx = static_cast<int32_t>(15 + (fx >> 1));
    const int32_t my = (y < 0 ? -y : y) + static_cast<int32_t>(fy >> 1);
    x = ex ? ((fx & 1) ? -mx : mx) : x;
    const bool ry = ex || ey;  // y's sign is read again from the stream
    y = ry ? ((fy & 1) ? -my : my) : y;
    return Plain ? used : p + (ry ? ly + hy : 0);
}

// Flat: escapes_flat applies, Plain with no linbits.
template <typename T, bool Flat, bool Plain>
dsp_status decode_pairs(const table_view& tv, bit_stream& s, uint32_t linbits, int16_t* dst, int32_t pairs) {
    cache_walker<T> look(tv);
    // Enough for a pair with both escapes, as far as a refill gives.
    const int32_t whole = static_cast<int32_t>(tv.max_len + 2 * (linbits + 1));
    const int32_t need = Plain ? static_cast<int32_t>(tv.max_len) : whole < 57 ? whole : 57;
    int32_t k = 0;
    while (k < pairs) {
        bit_cache c(s);
        for (; k < pairs; ++k) {
            if (c.count < need && !c.refill(s)) break;
            const symbol sym = look(c.bits);
            uint32_t used = sym.used;
            if (!used) {
                s.pos = c.pos();
                return dsp_err_huff_decode;
            }
            int32_t x = sym.value >> 8, y = (sym.value & 255) - 128;
            if (Flat) {
                used = escapes_flat<Plain>(c.bits, used, linbits, x, y);
                if (!used) break;
            } else if (is_escape(x) || is_escape(y)) {
                used = escapes_in_cache(c, used, linbits, x, y);
                if (!used) break;
            }
            c.drop(used);
            dst[2 * k] = static_cast<int16_t>(x);
            dst[2 * k + 1] = static_cast<int16_t>(y);
        }
        s.pos = c.pos();
        if (k == pairs) break;
        const dsp_status st = decode_pair_careful<T>(tv, s, linbits, dst + 2 * k);
        if (st != dsp_ok) return st;
        ++k;
    }
    return dsp_ok;
}

template <typename T>
dsp_status decode_pairs_any(const table_view& tv, bit_stream& s, uint32_t linbits, int16_t* dst, int32_t pairs) {
    if (!linbits) return decode_pairs<T, true, true>(tv, s, 0, dst, pairs);
    if (tv.max_len + 2 * (linbits + 1) <= 57) return decode_pairs<T, true, false>(tv, s, linbits, dst, pairs);
    return decode_pairs<T, false, false>(tv, s, linbits, dst, pairs);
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
        st = decode_pairs_any<uint8_t>(tv, s, linbits, dst, n / 2);
    else if (tv.entry_bits == 16)
        st = decode_pairs_any<uint16_t>(tv, s, linbits, dst, n / 2);
    else
        st = decode_pairs_any<uint32_t>(tv, s, linbits, dst, n / 2);
    store_position(s, byte_ptr, bit_offset);
    return st;
}

}  // namespace DSP_NS
