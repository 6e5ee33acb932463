// Layer III Huffman tables (built once per state) and one granule-channel's spectral values.
#include "umc/mp3dec/layer3_internal.h"

namespace mp3dec {

int32_t Layer3HuffmanTablesInit(Layer3HuffmanTable* records, uint8_t* buffer, uint32_t* size) {
    if (records)
        for (int32_t t = 0; t < 34; ++t)
            records[t] = {t < 32 ? kLayer3Linbits[t] : 0u, nullptr, 0};
    uint32_t total = 0;
    for (const Layer3CodeList& list : kLayer3CodeLists) {
        uint32_t n = 0;
        if (dsp_huff_get_size(kLayer3Codes + list.offset, list.count, list.widths, list.levels, &n) != dsp_ok)
            return 0;
        if (records && buffer) {
            if (dsp_huff_init(kLayer3Codes + list.offset, list.count, list.widths, list.levels, buffer) != dsp_ok)
                return 0;
            records[list.table].spec = buffer;
            for (int32_t c = 0; c < list.count; ++c) {
                const int32_t len = static_cast<int32_t>(kLayer3Codes[list.offset + c].length);
                if (len > records[list.table].longest)
                    records[list.table].longest = len;
            }
            buffer += n;
        }
        total += n;
    }
    if (records) {
        for (int32_t t = 17; t < 24; ++t)
            records[t].spec = records[16].spec;
        for (int32_t t = 25; t < 32; ++t)
            records[t].spec = records[24].spec;
    }
    if (size)
        *size = total;
    return 1;
}

namespace {

struct HuffPosition {
    const uint8_t* ptr;
    int32_t offset;
};

inline int32_t BitOf(const uint8_t* base, const HuffPosition& p) {
    return static_cast<int32_t>(p.ptr - base) * 8 + p.offset;
}

inline void UnpackPairs(const int16_t* sym, int32_t pairs, int16_t* dst) {
    for (int32_t k = 0; k < pairs; ++k) {
        const int32_t v = sym[k];
        dst[2 * k] = static_cast<int16_t>(v >> 8);
        dst[2 * k + 1] = static_cast<int16_t>((v & 255) - 128);
    }
}

// A count1 symbol's four values v, w, x, y.
inline void UnpackQuad(int32_t v, int16_t* dst) {
    dst[0] = static_cast<int16_t>(v >> 6);
    dst[1] = static_cast<int16_t>(((v >> 4) & 3) - 2);
    dst[2] = static_cast<int16_t>(((v >> 2) & 3) - 2);
    dst[3] = static_cast<int16_t>((v & 3) - 2);
}

// The code length of each count1 symbol value (value + kCount1Bias), for both tables; null for a
// table whose list does not give each value one code word.
constexpr int32_t kCount1Bias = 64;

struct Count1LengthTables {
    uint8_t len[2][256] = {};
    bool usable[2] = {false, false};
    Count1LengthTables() {
        for (const Layer3CodeList& list : kLayer3CodeLists) {
            if (list.table != 32 && list.table != 33)
                continue;
            const int32_t t = list.table - 32;
            bool ok = true;
            for (int32_t c = 0; c < list.count; ++c) {
                const dsp_huff_code& code = kLayer3Codes[list.offset + c];
                const int32_t at = code.value + kCount1Bias;
                if (at < 0 || at > 255 || len[t][at] || code.length < 1 || code.length > 32)
                    ok = false;
                else
                    len[t][at] = static_cast<uint8_t>(code.length);
            }
            usable[t] = ok;
        }
    }
};

const uint8_t* Count1Lengths(int32_t table) {
    static const Count1LengthTables tables;
    return tables.usable[table] ? tables.len[table] : nullptr;
}

// Decodes `pairs` pairs of one region with the given table. Returns the pairs decoded: all of
// them, or fewer when the granule-channel's bits (endBit) ran out or the data is damaged.
int32_t DecodePairs(const Layer3HuffmanTable& t, const uint8_t* base, int32_t endBit, const uint8_t* end,
                    HuffPosition* p, int16_t* dst, int32_t pairs) {
    const HuffPosition start = *p;
    int16_t sym[288];
    dsp_status st;
    if (t.linbits) {
        st = dsp_huff_decode_pairs_esc(&p->ptr, &p->offset, t.linbits, dst, 2 * pairs, t.spec, end);
    } else {
        st = dsp_huff_decode_block(&p->ptr, &p->offset, sym, pairs, t.spec, end);
        if (st == dsp_ok)
            UnpackPairs(sym, pairs, dst);
    }
    if (st == dsp_ok && BitOf(base, *p) <= endBit)
        return pairs;
    // Damaged or overlong: again pair by pair, each started only inside the granule-channel's bits.
    *p = start;
    int32_t k = 0;
    for (; k < pairs && BitOf(base, *p) < endBit; ++k) {
        if (t.linbits) {
            st = dsp_huff_decode_pairs_esc(&p->ptr, &p->offset, t.linbits, dst + 2 * k, 2, t.spec, end);
        } else {
            st = dsp_huff_decode_block(&p->ptr, &p->offset, sym, 1, t.spec, end);
            if (st == dsp_ok)
                UnpackPairs(sym, 1, dst + 2 * k);
        }
        if (st != dsp_ok)
            break;
    }
    return k;
}

}  // namespace

int32_t Layer3HuffmanDecode(FrameDecoderState* s, Layer3Bits* bits, int32_t granule, int32_t channel) {
    Layer3State& l3 = s->l3;
    const Layer3SideInfo& si = l3.si;
    const int32_t i = 2 * granule + channel;
    int16_t* q = l3.quant[channel];
    const int32_t row = Layer3BandRow(s);
    const int32_t* bound = kLayer3LongBounds[row];

    int32_t r1, r2;
    if (Layer3IsShort(si, i)) {
        r1 = row == 8 ? 72 : 36;
        r2 = 576;
    } else if (si.windowSwitching[i] && row == 8) {
        r1 = 108;
        r2 = 576;
    } else {
        const int32_t a = si.region0Count[i] + 1, b = si.region0Count[i] + si.region1Count[i] + 2;
        r1 = bound[a > 22 ? 22 : a];
        r2 = bound[b > 22 ? 22 : b];
    }
    int32_t big = 2 * si.bigValues[i];
    if (big > 576)
        big = 576;
    if (r1 > big)
        r1 = big;
    if (r2 > big)
        r2 = big;

    const uint8_t* base = l3.reservoir;
    const int32_t endBit = l3.part2Pos + si.part23Length[i];
    const uint8_t* end = base + ((endBit + 7) >> 3);
    HuffPosition p = {base + (bits->pos >> 3), bits->pos & 7};

    const int32_t starts[4] = {0, r1, r2, big};
    int32_t line = 0;
    if (bits->pos < endBit) {
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t table = si.tableSelect[i][k];
            const int32_t n = starts[k + 1] - starts[k];
            if (n <= 0)
                continue;  // an empty region's table is never used
            if (table == 4 || table == 14)
                return 1;
            if (table == 0) {
                std::memset(q + line, 0, sizeof(int16_t) * n);
                line += n;
                continue;
            }
            const int32_t pairs = n >> 1;
            const int32_t got = DecodePairs(l3.huffman[table], base, endBit, end, &p, q + line, pairs);
            line += 2 * got;
            if (got < pairs)
                break;
        }
    }

    // Count1 quadruples while the granule-channel has bits left.
    int32_t pos = BitOf(base, p);
    int32_t remaining = endBit - pos;
    if (line == big) {
        const Layer3HuffmanTable& t = l3.huffman[32 + (si.count1TableSelect[i] & 1)];
        // Bounded by the reservoir's data rather than by the granule-channel's bits, so that the
        // decoder stays on its fast path up to the last quadruple; one that runs past the
        // granule-channel's bits is dropped below.
        const uint8_t* dataEnd = base + l3.reservoirFill;
        const uint8_t* lengths = Count1Lengths(si.count1TableSelect[i] & 1);
        while (remaining > 0 && line <= 572) {
            if (lengths) {
                // A block of about as many quadruples as the bits left hold, then taken one by
                // one from their code lengths while one call per quadruple would go on: the
                // same quadruples and position; the few decoded past the end are not used.
                int32_t k = (576 - line) / 4;
                if (k > remaining / 3 + 2)
                    k = remaining / 3 + 2;
                int16_t sym[144];
                HuffPosition after = p;
                if (dsp_huff_decode_block(&after.ptr, &after.offset, sym, k, t.spec, dataEnd) != dsp_ok) {
                    lengths = nullptr;  // one by one from here, which finds where the data fail
                    continue;
                }
                int32_t j = 0;
                do {
                    UnpackQuad(sym[j], q + line);
                    line += 4;
                    const int32_t len = lengths[(sym[j] + kCount1Bias) & 255];
                    pos += len;
                    remaining -= len;
                } while (++j < k && remaining > 0 && line <= 572);
                p = {base + (pos >> 3), pos & 7};
                continue;
            }
            int16_t sym;
            if (dsp_huff_decode_one(&p.ptr, &p.offset, &sym, t.spec, dataEnd) != dsp_ok)
                break;
            const int32_t next = BitOf(base, p);
            remaining -= next - pos;
            pos = next;
            UnpackQuad(sym, q + line);
            line += 4;
        }
    }
    // The last quadruple (or already the big values) ran past the granule-channel's bits.
    if (remaining < 0 && line >= 4)
        line -= 4;
    if (line < 576)
        std::memset(q + line, 0, sizeof(int16_t) * (576 - line));
    int32_t nz = line;
    while (nz > 0 && q[nz - 1] == 0)
        --nz;
    l3.nonzero[channel] = nz;
    bits->pos = pos;
    l3.bitsUsed[i] = pos - l3.part2Pos;
    return 0;
}

}  // namespace mp3dec
