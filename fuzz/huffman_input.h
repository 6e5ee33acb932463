// The Huffman table builder and decoders over arbitrary code lists and bit streams.
//   0: bit 7 clear: one of the decoder's Layer III code lists (low bits pick it); set: a code list
//      made from the input, canonical (bit 6 clear) or taken as it stands (bit 6 set)
//   1: lookup levels and widths; 2: symbols per call, bit 7 escaped pairs instead of symbols;
//   3: bits 0-2 start bit offset, bits 3-7 linbits
// A random list takes its size from the next byte and three bytes per code (length, value); a list
// taken as it stands, seven bytes per code. The rest of the input is the bit stream, in a heap block
// of exactly its size. Every successful block decode is checked against a bit-by-bit decoder of the
// same list; a list that is no prefix code must be refused.
// Shared by the fuzz target and the test that replays committed inputs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "primitives/dsp.h"
#include "umc/mp3dec/layer3_tables.h"

namespace fuzz_huffman {

// A broken expectation: says which, then aborts (a crash to libFuzzer and to the test).
[[noreturn]] inline void Fail(const char* why) {
    std::fprintf(stderr, "%s: %s\n", "fuzz expectation broken", why);
    std::abort();
}

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
};

// Bit-by-bit decoding of a prefix code: (length, code) -> value.
class Reference {
public:
    explicit Reference(const std::vector<dsp_huff_code>& codes) {
        for (const dsp_huff_code& c : codes)
            map_[{c.length, c.code}] = c.value;
    }
    // Decodes one symbol from bit `bit` of the stream's `bits` bits; false when none matches.
    bool Decode(const uint8_t* s, uint64_t bits, uint64_t* bit, int16_t* v) const {
        uint32_t code = 0;
        for (uint32_t len = 1; len <= 32; ++len) {
            if (*bit + len > bits)
                return false;
            const uint64_t b = *bit + len - 1;
            code = (code << 1) | ((s[b >> 3] >> (7 - (b & 7))) & 1u);
            auto it = map_.find({len, code});
            if (it != map_.end()) {
                *v = static_cast<int16_t>(it->second);
                *bit += len;
                return true;
            }
        }
        return false;
    }

private:
    std::map<std::pair<uint32_t, uint32_t>, int32_t> map_;
};

// 1: a prefix code; -1: two code words of different values where one is a prefix of the other;
// 0: only repeats of the same entry spoil it (whether those build is the builder's choice).
inline int PrefixKind(const std::vector<dsp_huff_code>& codes) {
    int kind = 1;
    for (size_t i = 0; i < codes.size(); ++i)
        for (size_t j = i + 1; j < codes.size(); ++j) {
            const dsp_huff_code* a = &codes[i];
            const dsp_huff_code* b = &codes[j];
            if (a->length > b->length)
                std::swap(a, b);
            if ((b->code >> (b->length - a->length)) != a->code)
                continue;
            if (a->length != b->length || a->value != b->value)
                return -1;
            kind = 0;
        }
    return kind;
}

inline std::vector<dsp_huff_code> CanonicalCode(Reader& r, uint32_t maxLen) {
    const int count = 1 + r.Byte() % 64;
    std::vector<std::pair<uint32_t, int32_t>> items;  // length, value
    for (int i = 0; i < count; ++i) {
        const uint32_t len = 1 + r.Byte() % maxLen;
        const int32_t value = static_cast<int16_t>(r.Byte() | (r.Byte() << 8));
        items.emplace_back(len, value);
    }
    std::stable_sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<dsp_huff_code> codes;
    uint64_t next = 0;
    uint32_t at = 0;
    for (auto& [len, value] : items) {
        next <<= (len - at);
        at = len;
        if (next >= (uint64_t(1) << len))
            break;  // the code space is used up
        codes.push_back({value, static_cast<uint32_t>(next), len});
        ++next;
    }
    return codes;
}

inline std::vector<dsp_huff_code> RawCode(Reader& r) {
    const int count = 1 + r.Byte() % 32;
    std::vector<dsp_huff_code> codes;
    for (int i = 0; i < count; ++i) {
        const uint32_t len = 1 + r.Byte() % 32;
        uint32_t code = r.Byte() | (r.Byte() << 8) | (r.Byte() << 16) | (uint32_t(r.Byte()) << 24);
        code &= len == 32 ? 0xFFFFFFFFu : ((1u << len) - 1);
        const int32_t value = static_cast<int16_t>(r.Byte() | (r.Byte() << 8));
        codes.push_back({value, code, len});
    }
    return codes;
}

// Returns 0; a broken expectation aborts.
inline int Run(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const uint8_t source = data[0], levels = data[1], perCall = data[2], bitCtl = data[3];
    Reader r{data + 4, size - 4};

    std::vector<dsp_huff_code> codes;
    std::vector<uint32_t> widths;
    bool canonical = true;
    if (!(source & 0x80)) {
        const mp3dec::Layer3CodeList& list = mp3dec::kLayer3CodeLists[source % mp3dec::kLayer3BuiltTables];
        codes.assign(mp3dec::kLayer3Codes + list.offset, mp3dec::kLayer3Codes + list.offset + list.count);
        if (levels & 0x80)
            widths.assign(list.widths, list.widths + list.levels);
    } else if (source & 0x40) {
        codes = RawCode(r);
        canonical = false;
    } else {
        codes = CanonicalCode(r, 1 + (source & 31));
    }
    if (widths.empty()) {
        const int nlevels = 1 + (levels & 3) % 3;
        for (int i = 0; i < nlevels; ++i)
            widths.push_back(1 + ((levels >> (2 + 2 * i)) & 3) * 4 + (r.Byte() & 3));
    }

    uint32_t specSize = 0;
    const dsp_status gs = dsp_huff_get_size(codes.data(), static_cast<int32_t>(codes.size()), widths.data(),
                                            static_cast<int32_t>(widths.size()), &specSize);
    uint32_t longest = 0, sum = 0;
    for (const dsp_huff_code& c : codes)
        longest = std::max(longest, c.length);
    for (uint32_t w : widths)
        sum += w;
    if ((gs == dsp_ok) != (longest >= 1 && longest <= 32 && sum >= longest))
        Fail("dsp_huff_get_size: accepted or refused against its checks");
    if (gs != dsp_ok)
        return 0;
    std::unique_ptr<uint8_t[]> spec(new uint8_t[specSize]);
    const dsp_status is = dsp_huff_init(codes.data(), static_cast<int32_t>(codes.size()), widths.data(),
                                        static_cast<int32_t>(widths.size()), spec.get());
    const int kind = canonical ? 1 : PrefixKind(codes);
    if (is != dsp_ok) {
        if (is != dsp_err_huff_codes || kind == 1)
            Fail("a prefix code within the widths must build");
        return 0;
    }
    if (kind == -1)
        Fail("a list that is no prefix code was accepted");

    // The bit stream, exactly sized.
    const size_t nbytes = r.n;
    std::unique_ptr<uint8_t[]> bits(new uint8_t[nbytes ? nbytes : 1]);
    if (nbytes)
        std::memcpy(bits.get(), r.p, nbytes);
    const uint8_t* const begin = bits.get();
    const uint8_t* const end = begin + nbytes;
    const Reference ref(codes);
    const int32_t n = 1 + perCall % 96;
    const uint32_t linbits = (bitCtl >> 3) % 16;
    const int mode = perCall >> 7;  // 0 blocks of symbols, 1 escaped pairs
    std::vector<int16_t> out(n), expect(n);

    if (nbytes == 0)
        return 0;
    const uint8_t* p = begin;
    int32_t off = bitCtl & 7;
    uint64_t refBit = off;
    for (int guard = 0; guard < 100000; ++guard) {
        const uint8_t* before = p;
        const int32_t beforeOff = off;
        dsp_status st;
        if (mode == 0) {
            st = dsp_huff_decode_block(&p, &off, out.data(), n, spec.get(), end);
            bool refOk = true;
            int32_t k = 0;
            for (; k < n && refOk; ++k)
                refOk = ref.Decode(begin, 8 * uint64_t(nbytes), &refBit, &expect[k]);
            if (st == dsp_ok) {
                if (!refOk || std::memcmp(out.data(), expect.data(), sizeof(int16_t) * n) != 0 ||
                    uint64_t(p - begin) * 8 + off != refBit)
                    Fail("a block decoded otherwise than bit by bit");
            } else if (refOk) {
                Fail("the reference decodes what the primitive refused");
            }
        } else {
            st = dsp_huff_decode_pairs_esc(&p, &off, linbits, out.data(), n, spec.get(), end);
        }
        if (p < begin || p > end || off < 0 || off > 7 || (p == end && off != 0))
            Fail("the stream position left the stream");
        if (st != dsp_ok || (p == before && off == beforeOff))
            break;
    }
    return 0;
}

}  // namespace fuzz_huffman
