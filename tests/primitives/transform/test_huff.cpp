// Huffman tables and decoders against a bit-by-bit reference decoder over a binary trie, with the
// coded data at the very start and end of heap blocks so that any stray read is reported.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "transform_test.h"

namespace {

using codes_t = std::vector<dsp_huff_code>;
using init_fn = dsp_status (*)(const dsp_huff_code*, int32_t, const uint32_t*, int32_t, uint8_t*);
using block_fn = dsp_status (*)(const uint8_t**, int32_t*, int16_t*, int32_t, const uint8_t*, const uint8_t*);
using one_fn = dsp_status (*)(const uint8_t**, int32_t*, int16_t*, const uint8_t*, const uint8_t*);
using pairs_fn = dsp_status (*)(const uint8_t**, int32_t*, uint32_t, int16_t*, int32_t, const uint8_t*, const uint8_t*);
using sort_fn = dsp_status (*)(int32_t*, int32_t);

// A random prefix code: a binary tree grown by splitting random leaves no deeper than max_len.
codes_t random_code(int leaves, int max_len, int32_t vmin, int32_t vmax) {
    // The start is the complete code "0", "1", and each split replaces a leaf by its two children,
    // so the set stays prefix-free and complete at every step. At least two codes come back even
    // when fewer leaves are asked for.
    std::vector<std::pair<uint32_t, uint32_t>> l = {{0, 1}, {1, 1}};  // (code, length)
    while (static_cast<int>(l.size()) < leaves) {
        std::vector<size_t> open;
        for (size_t i = 0; i < l.size(); ++i)
            if (static_cast<int>(l[i].second) < max_len) open.push_back(i);
        // No leaf can be split once all sit at max_len, so the list may be shorter than asked:
        // with max_len 3 it stops at 8 codes.
        if (open.empty()) break;
        // Favour deep leaves now and then so that long codes occur.
        size_t pick = open[std::uniform_int_distribution<size_t>(0, open.size() - 1)(tt::rng())];
        // About one round in three moves the pick to the deepest leaf that may still be split.
        // Uniform picks alone would grow a bushy tree and seldom come near max_len.
        if (tt::rng()() % 3 == 0)
            for (size_t i : open)
                if (l[i].second > l[pick].second) pick = i;
        // The pair is copied, not bound by reference: the next line overwrites l[pick], and
        // push_back may move the whole vector, while both children are still made from the old
        // code and length.
        const auto [c, n] = l[pick];
        l[pick] = {c << 1, n + 1};
        l.push_back({(c << 1) | 1, n + 1});
    }
    codes_t out;
    std::uniform_int_distribution<int32_t> v(vmin, vmax);
    for (const auto& [c, n] : l) out.push_back({v(tt::rng()), c, n});
    // Splitting leaves the codes in an order tied to the tree. Shuffling keeps the table builder
    // from leaning on that order, and makes the codes dropped from the end by the incomplete-code
    // tests random ones.
    std::shuffle(out.begin(), out.end(), tt::rng());
    return out;
}

// The reference: a binary trie walked one bit at a time.
class trie {
public:
    // Node 0 is the root and exists even for an empty list. Code words must be prefix-free:
    // decode() stops at the first leaf it meets, so a longer word passing through a leaf would
    // never be reached.
    explicit trie(const codes_t& codes) : nodes_(1) {
        for (const auto& c : codes) {
            int at = 0;
            // Bits go in from the highest of the word's length down to bit 0, the order they have
            // in the stream; bits of code above its length are ignored.
            for (int b = static_cast<int>(c.length) - 1; b >= 0; --b) {
                const int bit = (c.code >> b) & 1;
                if (nodes_[at].child[bit] < 0) {
                    // The index is stored before push_back because the current size is the index
                    // the new node will get. Nodes refer to each other by index, not by pointer,
                    // since the vector moves as it grows.
                    nodes_[at].child[bit] = static_cast<int>(nodes_.size());
                    nodes_.push_back({});
                }
                at = nodes_[at].child[bit];
            }
            nodes_[at].leaf = true;
            nodes_[at].value = c.value;
        }
    }
    // Decodes one symbol at bit `pos` of data[0..bits); false when the bits begin no code word
    // or it runs past the end.
    bool decode(const uint8_t* data, int64_t bits, int64_t& pos, int32_t& value) const {
        // The walk uses a local position and writes pos only on success, so after a failure pos
        // still marks the start of the symbol that could not be read. The callers compare that
        // position with the decoder's.
        int at = 0;
        for (int64_t p = pos;; ++p) {
            // The leaf test comes before the end test, so a word whose last bit is the last bit of
            // the data still decodes.
            if (nodes_[at].leaf) {
                value = nodes_[at].value;
                pos = p;
                return true;
            }
            if (p >= bits) return false;
            // Bits are taken from the top of each byte: position 10 is byte 1, shifted right by 5.
            at = nodes_[at].child[(data[p >> 3] >> (7 - (p & 7))) & 1];
            if (at < 0) return false;
        }
    }

private:
    struct node {
        // A child of -1 means no code word goes that way, which happens in incomplete codes; 0
        // could not mark it, being the root's index.
        int child[2] = {-1, -1};
        bool leaf = false;
        int32_t value = 0;
    };
    std::vector<node> nodes_;
};

class bit_writer {
public:
    // Writes the low n bits of v, highest first, and ignores anything above them, so callers may
    // pass a full random word. With n = 0 nothing is written.
    void put(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            // A byte is added only when a bit is about to go into it, so bytes_ never ends in an
            // untouched byte. Writing 101 into an empty writer gives the single byte 0xA0 and a
            // count of 3.
            if ((bits_ & 7) == 0) bytes_.push_back(0);
            if ((v >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ & 7));
            ++bits_;
        }
    }
    int64_t bits() const { return bits_; }
    std::vector<uint8_t> bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int64_t bits_ = 0;
};

// Bytes in a heap block of exactly their size: nothing readable before or after them.
struct heap_bytes {
    std::unique_ptr<uint8_t[]> p;
    size_t n;
    // An empty vector still gets a one-byte block while n stays 0, so begin() equals end() and
    // neither is null. The cut streams below can be empty in this way.
    explicit heap_bytes(const std::vector<uint8_t>& v) : p(new uint8_t[v.empty() ? 1 : v.size()]), n(v.size()) {
        std::copy(v.begin(), v.end(), p.get());
    }
    const uint8_t* begin() const { return p.get(); }
    const uint8_t* end() const { return p.get() + n; }
};

struct table {
    std::vector<uint8_t> buf;
    dsp_status status = 0;
    // Sizing goes through the dispatched query, while init may be one build's own routine, so
    // builds can be compared on equal buffers. A refusal by either call is left in status, and
    // callers must check it before using spec(), rec() or entries(), because buf stays empty when
    // the size query refuses.
    table(const codes_t& codes, std::vector<uint32_t> widths, init_fn init = &dsp_huff_init) {
        uint32_t size = 0;
        status = dsp_huff_get_size(codes.data(), static_cast<int32_t>(codes.size()), widths.data(),
                                   static_cast<int32_t>(widths.size()), &size);
        if (status) return;
        // One byte more than the reported size, because the table is placed at buf + 1. The size
        // must therefore cover whatever the library loses to alignment.
        buf.assign(size + 1, 0x33);
        status = init(codes.data(), static_cast<int32_t>(codes.size()), widths.data(),
                      static_cast<int32_t>(widths.size()), buf.data() + 1);  // an unaligned buffer
    }
    const uint8_t* spec() const { return buf.data() + 1; }
    const dsp_huff_spec* rec() const {
        // Rounds the caller's address up to the next multiple of 32, where the tests expect the
        // record: an address of 32k + 1 moves up by 31 bytes, one already on a multiple stays. The
        // builder and decoders must arrive at the same place for these reads to mean anything.
        return reinterpret_cast<const dsp_huff_spec*>((reinterpret_cast<uintptr_t>(spec()) + 31) & ~uintptr_t(31));
    }
    const uint8_t* entries() const { return static_cast<const uint8_t*>(rec()->table); }
};

std::vector<uint32_t> random_widths(uint32_t max_len) {
    // Widths of 1 to 9 bits are added until they cover max_len, since a list whose widths add up
    // to less than the longest code is refused. The last one may overshoot: for max_len 10, widths
    // 6 and 7 are a valid result.
    std::vector<uint32_t> w;
    uint32_t sum = 0;
    while (sum < max_len) {
        const uint32_t x = std::uniform_int_distribution<uint32_t>(1, 9)(tt::rng());
        w.push_back(x);
        sum += x;
    }
    if (tt::rng()() % 2) w.push_back(5);  // widths past the longest code are ignored
    return w;
}

// Encodes `count` random symbols of the list after `lead` random bits.
struct stream {
    std::vector<uint8_t> bytes;
    int lead;
    int64_t bits;  // data bits, lead included
    std::vector<int32_t> values;
    std::vector<int64_t> ends;  // bit position after each symbol
};

stream encode(const codes_t& codes, int count, int lead) {
    bit_writer w;
    stream s;
    s.lead = lead;
    // The lead bits are noise that the decoder must step over by its starting bit offset. Callers
    // pass 0 to 7, so that lead can serve directly as that offset into the first byte.
    w.put(tt::rng()(), lead);
    for (int i = 0; i < count; ++i) {
        const auto& c = codes[std::uniform_int_distribution<size_t>(0, codes.size() - 1)(tt::rng())];
        w.put(c.code, static_cast<int>(c.length));
        s.values.push_back(c.value);
        // Positions count from the start of the data with the lead included, so ends[i] compares
        // directly with (p - begin) * 8 + off after symbol i.
        s.ends.push_back(w.bits());
    }
    s.bits = w.bits();
    // Fills up the last byte: 13 bits get 3 more, 16 bits get none, which is what the outer mask
    // is for. The padding is random, so a decoder that runs past the last symbol does not meet
    // tidy zeros.
    w.put(tt::rng()(), static_cast<int>((8 - (w.bits() & 7)) & 7));  // random padding
    s.bytes = w.bytes();
    return s;
}

TEST(HuffTables, WorkedExample) {
    const codes_t codes = {{1, 0, 1}, {2, 2, 2}, {3, 3, 2}};
    const uint32_t widths[] = {1, 1};
    uint32_t size = 0;
    ASSERT_EQ(dsp_huff_get_size(codes.data(), 3, widths, 2, &size), 0);
    // The first level has 2^1 + 1 = 3 entries. Codes 10 and 11 share the prefix 1 and so one
    // sub-table of 3 more, giving 6 one-byte entries plus 96 bytes, 102 in all.
    EXPECT_EQ(size, 102u);
    table t(codes, {1, 1});
    ASSERT_EQ(t.status, 0);
    EXPECT_EQ(t.rec()->tag, 0x434D4160u);
    EXPECT_EQ(t.rec()->max_len, 2u);
    EXPECT_EQ(t.rec()->entry_bits, 8u);
    EXPECT_EQ(t.rec()->len_bits, 1u);
    EXPECT_EQ(t.rec()->reserved, 0u);
    EXPECT_EQ(t.entries(), reinterpret_cast<const uint8_t*>(t.rec()) + 32);
    const std::vector<uint8_t> want = {1, 7, 6, 1, 11, 15};
    EXPECT_EQ(std::vector<uint8_t>(t.entries(), t.entries() + 6), want);

    // 0x58 = 0 10 11 0 00: 1, 2, 3, 1 and six bits consumed.
    heap_bytes data({0x58});
    const uint8_t* p = data.begin();
    int32_t off = 0;
    int16_t out[4];
    ASSERT_EQ(dsp_huff_decode_block(&p, &off, out, 4, t.spec(), data.end()), 0);
    EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{1, 2, 3, 1}));
    // Six bits do not fill a byte, so the pointer stays and only the bit offset moves.
    EXPECT_EQ(p, data.begin());
    EXPECT_EQ(off, 6);
}

TEST(HuffTables, SingleLevelWithANegativeValue) {
    const codes_t codes = {{-5, 1, 1}, {7, 0, 2}, {0, 1, 2}};
    table t(codes, {4});
    ASSERT_EQ(t.status, 0);
    // The width asked for is 4 but the longest code has 2 bits, so the table is cut to 2^2 + 1 = 5
    // entries of one byte: 5 + 96 = 101.
    EXPECT_EQ(t.buf.size() - 1, 101u);
    EXPECT_EQ(t.rec()->entry_bits, 8u);
    EXPECT_EQ(t.rec()->len_bits, 2u);
    EXPECT_EQ(std::vector<uint8_t>(t.entries(), t.entries() + 5), (std::vector<uint8_t>{2, 61, 5, 219, 219}));
}

TEST(HuffTables, RefusedListsWriteNothing) {
    const codes_t ok = {{1, 0, 1}, {2, 1, 1}};
    const codes_t too_long = {{1, 0, 1}, {2, 1, 33}};
    const codes_t zero_len = {{1, 0, 2}, {2, 1, 0}, {3, 1, 1}};
    const codes_t huge_value = {{1 << 30 | 1, 0, 1}, {2, 1, 1}};
    // In order: no codes, a 33-bit code although the widths add up to 40, a width of zero, a code
    // of length zero, no widths, and a value of 2^30 + 1. Each must be refused by the size query
    // and by init alike.
    struct { const codes_t* codes; int32_t n; std::vector<uint32_t> widths; } cases[] = {
        {&ok, 0, {4}},       {&too_long, 2, {8, 8, 8, 8, 8}}, {&ok, 2, {0, 4}}, {&zero_len, 3, {2}},
        {&ok, 2, {}},        {&huge_value, 2, {1}},
    };
    const codes_t three = {{1, 0, 1}, {2, 2, 2}, {3, 3, 2}};
    std::vector<uint32_t> short_widths = {1};
    std::vector<uint8_t> buf(256, 0x44);
    for (auto& c : cases) {
        uint32_t size = 77;
        // An empty vector's data() may be null, which would give the null-pointer error instead. A
        // real pointer with a count of 0 makes sure the list check is what refuses.
        const uint32_t* w = c.widths.empty() ? short_widths.data() : c.widths.data();
        const int32_t nw = static_cast<int32_t>(c.widths.size());
        EXPECT_EQ(dsp_huff_get_size(c.codes->data(), c.n, w, nw, &size), dsp_err_huff_codes);
        EXPECT_EQ(dsp_huff_init(c.codes->data(), c.n, w, nw, buf.data()), dsp_err_huff_codes);
        // A refused query must leave the caller's size as it was, not cleared or half computed.
        EXPECT_EQ(size, 77u);
    }
    // The one width covers 1 bit while the longest code has 2.
    EXPECT_EQ(dsp_huff_init(three.data(), 3, short_widths.data(), 1, buf.data()), dsp_err_huff_codes);  // 1 < 2
    for (uint8_t b : buf) ASSERT_EQ(b, 0x44);
    uint32_t size;
    // The width list here is also too short for these codes, yet the null-pointer error is wanted,
    // so the null checks come before the list is looked at.
    EXPECT_EQ(dsp_huff_get_size(nullptr, 3, short_widths.data(), 1, &size), dsp_err_null_ptr);
    EXPECT_EQ(dsp_huff_get_size(three.data(), 3, nullptr, 1, &size), dsp_err_null_ptr);
    EXPECT_EQ(dsp_huff_get_size(three.data(), 3, short_widths.data(), 1, nullptr), dsp_err_null_ptr);
    EXPECT_EQ(dsp_huff_init(three.data(), 3, short_widths.data(), 1, nullptr), dsp_err_null_ptr);
}

// A code word followed by a longer one that it begins: refused while building, the tag cleared
// even over a valid table, and nothing written past the planned table.
TEST(HuffTables, NotAPrefixCodeIsRefusedAndLeavesNoValidTag) {
    const codes_t good = {{1, 0, 1}, {2, 2, 2}, {3, 3, 2}};
    const codes_t bad_cases[] = {
        {{1, 0, 1}, {2, 1, 2}, {3, 3, 2}},             // "0" then "01"
        {{1, 0, 2}, {2, 0, 3}, {3, 3, 2}, {4, 7, 3}},  // "00" then "000" across levels
        {{5, 1, 1}, {6, 2, 3}, {7, 3, 3}, {8, 6, 3}, {9, 7, 3}, {10, 5, 3}},  // more sub-tables than planned
    };
    for (const codes_t& bad : bad_cases) {
        uint32_t size = 0;
        const uint32_t widths[] = {1, 1, 1};
        // The size query only counts sub-tables and does not notice that these lists are not
        // prefix codes. The conflict comes out while init fills the table, after it may already
        // have written to the buffer.
        ASSERT_EQ(dsp_huff_get_size(bad.data(), static_cast<int32_t>(bad.size()), widths, 3, &size), 0);
        std::vector<uint8_t> buf(size + 64, 0x55);
        uint8_t* at = buf.data() + 3;
        // A valid table goes into the same place first. Without it, the refusal by the decoder at
        // the end would prove nothing about the tag being cleared.
        ASSERT_EQ(dsp_huff_init(good.data(), 3, widths, 3, at), 0);
        EXPECT_EQ(dsp_huff_init(bad.data(), static_cast<int32_t>(bad.size()), widths, 3, at), dsp_err_huff_codes);
        for (size_t i = 3 + size; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0x55) << i;
        heap_bytes data({0x00, 0x00});
        const uint8_t* p = data.begin();
        int32_t off = 0;
        int16_t v;
        // With the good table these zero bits would decode as code "0", so the error shows that
        // the old table no longer counts as valid.
        EXPECT_EQ(dsp_huff_decode_one(&p, &off, &v, at, data.end()), dsp_err_huff_decode);
    }
}

TEST(HuffTables, LargeListsCountEachDistinctPrefixOnce) {
    // The counts sit on both sides of 1024, below which the size is counted from sorted
    // neighbours. For a true prefix code both ways of counting give the same figure, so one
    // expectation serves all three.
    for (int leaves : {1023, 1024, 1500}) {
        SCOPED_TRACE(leaves);
        const codes_t codes = random_code(leaves, 20, -100, 100);
        uint32_t m = 0;
        for (const auto& c : codes) m = std::max(m, c.length);
        const std::vector<uint32_t> widths = {6, 5, 5, 4};
        // The expected size from the distinct prefixes at each level.
        uint64_t total = (1u << 6) + 1;
        uint32_t cum = 0;
        // A level beyond the longest code gets no tables, and the last level used is cut to the
        // bits still left. With m = 18 the levels end at 6, 11, 16 and 18 bits, so the last
        // sub-tables have 2^2 + 1 entries, not 2^4 + 1.
        for (size_t l = 0; l + 1 < widths.size() && cum + widths[l] < m; ++l) {
            cum += widths[l];
            std::set<uint32_t> prefixes;
            // Codes no longer than cum end at an earlier level and need no sub-table. The others
            // are shifted down to their first cum bits, and the set counts each shared prefix
            // once.
            for (const auto& c : codes)
                if (c.length > cum) prefixes.insert(c.code >> (c.length - cum));
            total += prefixes.size() * ((uint64_t(1) << std::min(widths[l + 1], m - cum)) + 1);
        }
        uint32_t vbits = 7, need_links = 0;
        while ((uint64_t(1) << need_links) - 1 < total + 1) ++need_links;
        // Two demands meet in one entry width: 3 bits for a length up to 6, 7 bits for values up
        // to 100 and 2 more make 12, while links need room for the table size plus one bit. The
        // larger is rounded up to 8, 16 or 32.
        const uint32_t need = std::max<uint32_t>(3 + vbits + 2, need_links + 1);
        const uint32_t e = need <= 8 ? 8 : need <= 16 ? 16 : 32;
        table t(codes, widths);
        ASSERT_EQ(t.status, 0);
        EXPECT_EQ(t.buf.size() - 1, total * e / 8 + 96);
        const stream s = encode(codes, 3000, 3);
        heap_bytes data(s.bytes);
        const uint8_t* p = data.begin();
        int32_t off = s.lead;
        std::vector<int16_t> out(3000);
        ASSERT_EQ(dsp_huff_decode_block(&p, &off, out.data(), 3000, t.spec(), data.end()), 0);
        for (int i = 0; i < 3000; ++i) ASSERT_EQ(out[i], s.values[i]) << i;
    }
}

// Lists under 1024 codes count a level's sub-tables as the codes longer than it, less the
// neighbours of the sorted left-aligned words that share its prefix bits: every list, prefix code
// or not (repeats, codes that begin others), gets the size that count gives.
TEST(HuffTables, SizesOfAnyShortListFollowTheSortedNeighbourCount) {
    std::mt19937 rng(2104);
    for (int iter = 0; iter < 3000; ++iter) {
        // Every seventh iteration allows up to 1023 codes and the others up to 200, so the list
        // stays below the 1024 where the counting changes.
        const int n = 1 + static_cast<int>(rng() % (iter % 7 == 0 ? 1023 : 200));
        const uint32_t longest = 1 + rng() % 24;
        codes_t codes(n);
        for (auto& c : codes) {
            c.length = 1 + rng() % longest;
            // Taking one of four codes at any length forces repeats and words that begin others.
            // It can also set bits above the length, such as code 3 with length 1, which the
            // expectation masks off below.
            c.code = rng() % (iter % 3 == 0 ? 4u : 1u << c.length);  // few distinct codes now and then
            c.value = static_cast<int32_t>(rng() % 601) - 300;
        }
        if (iter % 5 == 0)
            codes = random_code(n, static_cast<int>(longest), -300, 300);
        std::vector<uint32_t> widths(1 + rng() % 5);
        for (auto& w : widths) w = 1 + rng() % 9;
        SCOPED_TRACE(testing::Message() << "iteration " << iter);

        uint32_t m = 0, vmax = 0;
        for (const auto& c : codes) {
            m = std::max(m, c.length);
            vmax = std::max<uint32_t>(vmax, static_cast<uint32_t>(std::abs(c.value)));
        }
        // The widths as they are really used: those after the longest code drop out and the last
        // is cut. Widths 4, 4, 3 with a longest code of 6 become 4, 2.
        std::vector<uint32_t> used;
        uint32_t sum = 0;
        for (uint32_t w : widths) {
            if (sum >= m) break;
            used.push_back(std::min(w, m - sum));
            sum += used.back();
        }
        uint32_t size = 0;
        const dsp_status st = dsp_huff_get_size(codes.data(), static_cast<int32_t>(codes.size()), widths.data(),
                                                static_cast<int32_t>(widths.size()), &size);
        // The widths do not reach the longest code, so the list must be refused and there is no
        // size to work out.
        if (sum < m) {
            EXPECT_EQ(st, dsp_err_huff_codes);
            continue;
        }
        std::vector<uint32_t> words;
        // Each word is masked to its length and moved up to m bits, so codes with a common prefix
        // become neighbours once sorted: 01 with m = 5 becomes 01000.
        for (const auto& c : codes) words.push_back((c.code & ((1u << c.length) - 1)) << (m - c.length));
        std::sort(words.begin(), words.end());
        uint64_t total = (uint64_t(1) << used[0]) + 1;
        uint32_t cum = 0;
        for (size_t l = 0; l + 1 < used.size(); ++l) {
            cum += used[l];
            // For codes 0, 10, 11 with widths 1, 1 the words are 00, 10, 11. Two codes are longer
            // than 1 bit and one neighbouring pair shares its first bit, so the count is 1 and the
            // total 3 + 3 = 6.
            int64_t count = 0;
            for (const auto& c : codes) count += c.length > cum;
            for (size_t i = 0; i + 1 < words.size(); ++i) count -= (words[i] >> (m - cum)) == (words[i + 1] >> (m - cum));
            // Repeated short codes are subtracted without ever having been counted: 0, 0, 0, 10
            // gives 1 - 2 = -1. The clamp turns that into no sub-tables rather than a huge
            // unsigned number.
            total += uint64_t(std::max<int64_t>(count, 0)) * ((uint64_t(1) << used[l + 1]) + 1);
        }
        // The smallest power of two not below the largest magnitude. A magnitude of 4 gives 2
        // bits, and 5 gives 3.
        uint32_t vbits = 0;
        while (vmax > 1 && (1u << vbits) < vmax) ++vbits;
        // Negative values reach one further than positive ones: with 2 bits -4 fits but +4 does
        // not. One positive value equal to the power therefore costs a bit more, and the loop
        // stops there because the bit is added only once.
        for (const auto& c : codes)
            if (c.value > 0 && uint32_t(c.value) >= (1u << vbits)) {
                ++vbits;
                break;
            }
        const uint32_t widest = *std::max_element(used.begin(), used.end());
        // f is the number of bits that hold a code length up to the widest level, 4 for a width of
        // 9. links is the number that holds an index up to total + 1, so a large table can force
        // wider entries even when the values are small.
        uint32_t f = 0, links = 0;
        while ((1u << f) - 1 < widest) ++f;
        while ((uint64_t(1) << links) - 1 < total + 1) ++links;
        const uint32_t need = std::max(f + vbits + 2, links + 1);
        ASSERT_EQ(st, dsp_ok);
        EXPECT_EQ(size, total * (need <= 8 ? 1 : need <= 16 ? 2 : 4) + 96);
    }
}

TEST(HuffDecode, RandomCodesAtEveryOffsetAgreeWithTheReference) {
    tt::for_each_build<block_fn>(TT_BUILDS(dsp_huff_decode_block), [](block_fn decode) {
        for (int trial = 0; trial < 60; ++trial) {
            SCOPED_TRACE(trial);
            // The first six trials allow lengths of 32 down to 27, so long codes that cross many
            // levels are tried on each run and not left to chance.
            const int max_len = trial < 6 ? 32 - trial : std::uniform_int_distribution<int>(1, 24)(tt::rng());
            // The last range goes beyond 16 bits. The output then holds the low 16 bits of the
            // value, so 70000 comes out as 4464, and the comparisons cast in the same way.
            const int32_t range = trial % 3 == 0 ? 3 : trial % 3 == 1 ? 3000 : 1 << 22;
            const codes_t codes = random_code(std::uniform_int_distribution<int>(2, 400)(tt::rng()), max_len, -range, range);
            uint32_t m = 0;
            for (const auto& c : codes) m = std::max(m, c.length);
            const table t(codes, random_widths(m));
            ASSERT_EQ(t.status, 0);
            const int count = std::uniform_int_distribution<int>(1, 300)(tt::rng());
            const stream s = encode(codes, count, trial % 8);
            heap_bytes data(s.bytes);
            const uint8_t* p = data.begin();
            int32_t off = s.lead;
            // One element more than is asked for, with a marker value that must survive, shows a
            // write past the count.
            std::vector<int16_t> out(count + 1, 12345);
            ASSERT_EQ(decode(&p, &off, out.data(), count, t.spec(), data.end()), 0);
            for (int i = 0; i < count; ++i) ASSERT_EQ(out[i], static_cast<int16_t>(s.values[i])) << i;
            EXPECT_EQ(out[count], 12345);
            // The end position is normalised: the offset stays in 0..7, and a stream that ends on
            // a byte boundary leaves p on the next byte with offset 0.
            EXPECT_EQ(p, data.begin() + (s.bits >> 3));
            EXPECT_EQ(off, s.bits & 7);

            // Cut off the last byte: every symbol that still fits decodes, then the error, with
            // the position at the start of the symbol that no longer fits.
            heap_bytes cut(std::vector<uint8_t>(s.bytes.begin(), s.bytes.end() - 1));
            const int64_t limit = static_cast<int64_t>(cut.n) * 8;
            // The padding is under 8 bits, so the removed byte held at least the last bit of the
            // last symbol and at least that symbol no longer fits. ends is rising, so the first
            // end beyond the limit gives the count.
            int fits = 0;
            while (fits < count && s.ends[fits] <= limit) ++fits;
            p = cut.begin();
            off = s.lead;
            std::fill(out.begin(), out.end(), 12345);
            if (fits < count) {
                ASSERT_EQ(decode(&p, &off, out.data(), count, t.spec(), cut.end()), dsp_err_huff_decode);
                // With nothing decoded the position must still be the starting one, which is the
                // lead and not 0.
                const int64_t at = fits ? s.ends[fits - 1] : s.lead;
                EXPECT_EQ(p, cut.begin() + (at >> 3));
                EXPECT_EQ(off, at & 7);
                for (int i = 0; i < fits; ++i) ASSERT_EQ(out[i], static_cast<int16_t>(s.values[i])) << i;
                // The symbol that fails must not leave a partial or guessed value in the output.
                EXPECT_EQ(out[fits], 12345);
            }
        }
    });
}

TEST(HuffDecode, OneAtATimeMatchesTheBlock) {
    tt::for_each_build<one_fn>(TT_BUILDS(dsp_huff_decode_one), [](one_fn one) {
        for (int trial = 0; trial < 20; ++trial) {
            const codes_t codes = random_code(50, 16, -40000, 40000);
            uint32_t m = 0;
            for (const auto& c : codes) m = std::max(m, c.length);
            const table t(codes, random_widths(m));
            ASSERT_EQ(t.status, 0);
            const stream s = encode(codes, 100, trial % 8);
            heap_bytes data(s.bytes);
            const uint8_t* p = data.begin();
            int32_t off = s.lead;
            for (int i = 0; i < 100; ++i) {
                int16_t v;
                ASSERT_EQ(one(&p, &off, &v, t.spec(), data.end()), 0);
                ASSERT_EQ(v, static_cast<int16_t>(s.values[i]));
                // The position is checked after each symbol, so an error in the bit count shows at
                // the symbol that caused it and not only at the end.
                ASSERT_EQ((p - data.begin()) * 8 + off, s.ends[i]);
            }
            int16_t v;
            // Only a stream that ends on a byte boundary has nothing left. Otherwise up to 7
            // random padding bits follow, and these may well form a valid short code, so no result
            // could be expected.
            if ((s.bits & 7) == 0) {
                EXPECT_EQ(one(&p, &off, &v, t.spec(), data.end()), dsp_err_huff_decode);  // nothing left
            }
        }
    });
}

// Bit patterns that begin no code word of an incomplete code stop the decoder where the
// reference stops, never taken for a link.
TEST(HuffDecode, IncompleteCodesStopAtTheFirstUnknownPattern) {
    int stopped = 0;
    for (int trial = 0; trial < 80; ++trial) {
        codes_t codes = random_code(std::uniform_int_distribution<int>(3, 200)(tt::rng()), 14, -9, 9);
        // Drops about a quarter of the codes and always at least one: 200 become 149, 3 become 2.
        // What remains is still prefix-free, but some bit patterns now lead nowhere.
        codes.resize(codes.size() - 1 - codes.size() / 4);
        uint32_t m = 0;
        for (const auto& c : codes) m = std::max(m, c.length);
        const table t(codes, random_widths(m));
        ASSERT_EQ(t.status, 0);
        std::vector<uint8_t> bytes(64);
        for (auto& b : bytes) b = static_cast<uint8_t>(tt::rng()());
        heap_bytes data(bytes);
        const trie ref(codes);
        int64_t pos = trial % 8;
        std::vector<int32_t> want;
        int32_t v;
        while (ref.decode(data.begin(), 64 * 8, pos, v)) want.push_back(v);
        const uint8_t* p = data.begin();
        int32_t off = trial % 8;
        // A symbol takes at least one bit, so 512 bits give at most 512 symbols and 600 places are
        // enough for one more.
        std::vector<int16_t> out(600);
        // Asking for one symbol more than the reference found forces the decoder into the pattern
        // where the reference stopped.
        const int n = static_cast<int>(want.size()) + 1;
        ASSERT_EQ(dsp_huff_decode_block(&p, &off, out.data(), n, t.spec(), data.end()), dsp_err_huff_decode);
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(out[i], want[i]) << i;
        EXPECT_EQ((p - data.begin()) * 8 + off, pos);
        // Codes have at most 14 bits, so a stop further than that from the end cannot be caused by
        // missing data and must be an unknown pattern.
        stopped += pos < 64 * 8 - 14;
    }
    EXPECT_GT(stopped, 40);  // most stops are unknown patterns, not the end of the data
}

TEST(HuffDecode, EntryWidthsOf8_16And32BitsDecodeAlike) {
    const codes_t codes = random_code(40, 17, -20, 20);
    uint32_t m = 0;
    for (const auto& c : codes) m = std::max(m, c.length);
    ASSERT_EQ(m, 17u);
    // One-bit levels make 39 tables of 3 entries for 40 codes, 117 in all, which 8-bit entries can
    // still link. Levels of 8 and 9 bits need 4 + 5 + 2 = 11 bits for the widest values, so 16. A
    // single 17-bit level has 131073 entries, and an index that large does not fit 16 bits.
    const table t8(codes, std::vector<uint32_t>(17, 1)), t16(codes, {8, 9}), t32(codes, {17});
    ASSERT_EQ(t8.status | t16.status | t32.status, 0);
    EXPECT_EQ(t8.rec()->entry_bits, 8u);
    EXPECT_EQ(t16.rec()->entry_bits, 16u);
    EXPECT_EQ(t32.rec()->entry_bits, 32u);
    const stream s = encode(codes, 500, 5);
    heap_bytes data(s.bytes);
    for (const table* t : {&t8, &t16, &t32}) {
        const uint8_t* p = data.begin();
        int32_t off = 5;
        std::vector<int16_t> out(500);
        ASSERT_EQ(dsp_huff_decode_block(&p, &off, out.data(), 500, t->spec(), data.end()), 0);
        for (int i = 0; i < 500; ++i) ASSERT_EQ(out[i], s.values[i]) << i;
    }
}

// A record copied elsewhere decodes from its own entries, never through its stale address.
TEST(HuffDecode, ACopiedRecordReadsItsOwnEntries) {
    const codes_t codes = random_code(60, 12, -50, 50);
    std::vector<uint32_t> widths = {4, 4, 4};
    auto t = std::make_unique<table>(codes, widths);
    ASSERT_EQ(t->status, 0);
    std::vector<uint8_t> copy(t->buf.size() + 64);
    // The copy is placed on a 32-byte boundary, as the original record was, so rounding the
    // address up again leaves it in place. The 64 spare bytes cover the at most 31 skipped.
    uint8_t* at = copy.data();
    while ((reinterpret_cast<uintptr_t>(at) & 31) != 0) ++at;
    // Takes everything from the record to the end of the buffer, since the entries follow the
    // 32-byte record directly.
    const size_t bytes = t->buf.data() + t->buf.size() - reinterpret_cast<const uint8_t*>(t->rec());
    std::memcpy(at, t->rec(), bytes);
    // The pointer inside the copied record now leads to freed memory. Freeing it before decoding
    // lets a memory checker report a decoder that follows that pointer.
    t.reset();  // the original goes away
    const stream s = encode(codes, 200, 0);
    heap_bytes data(s.bytes);
    const uint8_t* p = data.begin();
    int32_t off = 0;
    std::vector<int16_t> out(200);
    ASSERT_EQ(dsp_huff_decode_block(&p, &off, out.data(), 200, at, data.end()), 0);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(out[i], s.values[i]) << i;
}

TEST(HuffDecode, ArgumentChecks) {
    const table t({{1, 0, 1}, {2, 2, 2}, {3, 3, 2}}, {1, 1});
    heap_bytes data({0x58, 0x12, 0x34});
    // The same record with its tag changed, in a buffer at the same alignment.
    std::vector<uint8_t> untagged(t.buf.size() + 64);
    // The copy needs the same address modulo 32 as the original, because the record's place inside
    // the buffer depends on it. Otherwise rounding up would land on other bytes and the test would
    // fail for the wrong reason.
    uint8_t* bad_spec = untagged.data();
    while ((reinterpret_cast<uintptr_t>(bad_spec) & 31) != (reinterpret_cast<uintptr_t>(t.spec()) & 31)) ++bad_spec;
    std::copy(t.spec(), t.buf.data() + t.buf.size(), bad_spec);
    bad_spec[reinterpret_cast<const uint8_t*>(t.rec()) - t.spec()] ^= 1;
    int16_t out[40];
    std::fill(out, out + 40, 777);
    const uint8_t* p = data.begin();
    // Offsets run from 0 to 7, so 8 is the first one out of range. The block and single decoders
    // report it with their general decode error, while the pairs decoder has an error of its own
    // for it, and likewise for a bad tag.
    int32_t off = 8;
    EXPECT_EQ(dsp_huff_decode_block(&p, &off, out, 4, t.spec(), data.end()), dsp_err_huff_decode);
    EXPECT_EQ(dsp_huff_decode_one(&p, &off, out, t.spec(), data.end()), dsp_err_huff_decode);
    EXPECT_EQ(dsp_huff_decode_pairs_esc(&p, &off, 0, out, 4, t.spec(), data.end()), dsp_err_bit_offset);
    off = -1;
    EXPECT_EQ(dsp_huff_decode_block(&p, &off, out, 4, t.spec(), data.end()), dsp_err_huff_decode);
    off = 0;
    EXPECT_EQ(dsp_huff_decode_block(&p, &off, out, 4, bad_spec, data.end()), dsp_err_huff_decode);
    EXPECT_EQ(dsp_huff_decode_one(&p, &off, out, bad_spec, data.end()), dsp_err_huff_decode);
    EXPECT_EQ(dsp_huff_decode_pairs_esc(&p, &off, 0, out, 4, bad_spec, data.end()), dsp_err_context);
    EXPECT_EQ(dsp_huff_decode_block(nullptr, &off, out, 4, t.spec(), data.end()), dsp_err_null_ptr);
    EXPECT_EQ(dsp_huff_decode_block(&p, nullptr, out, 4, t.spec(), data.end()), dsp_err_null_ptr);
    EXPECT_EQ(dsp_huff_decode_block(&p, &off, nullptr, 4, t.spec(), data.end()), dsp_err_null_ptr);
    EXPECT_EQ(dsp_huff_decode_block(&p, &off, out, 4, nullptr, data.end()), dsp_err_null_ptr);
    EXPECT_EQ(dsp_huff_decode_block(&p, &off, out, 4, t.spec(), nullptr), dsp_err_null_ptr);
    EXPECT_EQ(dsp_huff_decode_pairs_esc(&p, &off, 0, out, 4, t.spec(), nullptr), dsp_err_null_ptr);
    EXPECT_EQ(dsp_huff_decode_one(&p, &off, nullptr, t.spec(), data.end()), dsp_err_null_ptr);
    // Nothing to decode counts as success: a count of 0 for the block, and a count of 1 for the
    // pairs, which makes zero whole pairs. Neither may move the position.
    EXPECT_EQ(dsp_huff_decode_block(&p, &off, out, 0, t.spec(), data.end()), 0);
    EXPECT_EQ(dsp_huff_decode_pairs_esc(&p, &off, 0, out, 1, t.spec(), data.end()), 0);
    EXPECT_EQ(p, data.begin());
    EXPECT_EQ(off, 0);
    // None of the refused calls above, nor the two empty ones, may have written any output.
    for (int16_t v : out) ASSERT_EQ(v, 777);
    // A start past the end has nothing to decode.
    const uint8_t* past = data.end();
    // Here the start lies three bytes behind the end that is passed in. The remaining length is
    // negative, and taken as unsigned it would look like a huge amount of data.
    EXPECT_EQ(dsp_huff_decode_one(&past, &off, out, t.spec(), data.begin()), dsp_err_huff_decode);
    EXPECT_EQ(past, data.end());
}

// A Layer III style pair table: |x|, |y| in {0, 1, 2, 15}, the signs folded into the code words;
// the stream carries code, linbits of x, sign of x, linbits of y, sign of y.
class PairTable : public ::testing::Test {
protected:
    // Builds two views of one code: base_code, from which put_pair() writes the stream, and
    // folded, where each base word is extended by the sign bits of its nonzero parts and which the
    // decoder's table is made from. The extension splits each leaf evenly, so the folded list is
    // still a complete prefix code, with 49 words.
    void SetUp() override {
        const codes_t base = random_code(16, 9, 0, 0);
        const int mags[4] = {0, 1, 2, 15};
        for (int i = 0; i < 16; ++i) {
            const int ax = mags[i / 4], ay = mags[i % 4];
            base_code[ax][ay] = base[i];
            // A zero has no sign bit, so it gets one pass and its word is not made longer.
            for (int sx = 0; sx < (ax ? 2 : 1); ++sx)
                for (int sy = 0; sy < (ay ? 2 : 1); ++sy) {
                    uint32_t code = base[i].code, len = base[i].length;
                    if (ax) code = code << 1 | sx, ++len;
                    if (ay) code = code << 1 | sy, ++len;
                    const int x = sx ? -ax : ax, y = sy ? -ay : ay;
                    // Adding 128 keeps the part for y between 0 and 255, so x and y can be split
                    // again by a shift and a mask. For x = -1, y = 2 the value is -126: shifted
                    // right by 8 it gives -1, and its low byte 130 less 128 gives 2.
                    folded.push_back({256 * x + y + 128, code, len});
                }
        }
        uint32_t m = 0;
        for (const auto& c : folded) m = std::max(m, c.length);
        // Base words have at most 9 bits and take at most 2 sign bits, so the 12 bits of these
        // widths always cover the longest.
        t = std::make_unique<table>(folded, std::vector<uint32_t>{4, 4, 4});
        ASSERT_EQ(t->status, 0);
    }
    // Magnitudes from 15 up share class 15, and the linbits field carries what exceeds 15. Others
    // must be 0, 1 or 2, as base_code is filled only for those classes, and the excess must fit in
    // linbits bits, because put() drops higher ones.
    void put_pair(bit_writer& w, int x, int y, uint32_t linbits) {
        auto mag = [](int v) { return v < 0 ? -v : v; };
        auto cls = [&](int v) { return mag(v) >= 15 ? 15 : mag(v); };
        const dsp_huff_code& c = base_code[cls(x)][cls(y)];
        w.put(c.code, static_cast<int>(c.length));
        // The field for x comes between the code word and the sign of x. The folded table has that
        // sign directly after the code word, so for an escape the decoder has to give bits back
        // before it reads on.
        if (cls(x) == 15 && linbits) w.put(mag(x) - 15, static_cast<int>(linbits));
        if (x) w.put(x < 0, 1);
        if (cls(y) == 15 && linbits) w.put(mag(y) - 15, static_cast<int>(linbits));
        if (y) w.put(y < 0, 1);
    }
    dsp_huff_code base_code[16][16];
    codes_t folded;
    std::unique_ptr<table> t;
};

TEST_F(PairTable, EscapesAndSignsInTheStreamsOrder) {
    tt::for_each_build<pairs_fn>(TT_BUILDS(dsp_huff_decode_pairs_esc), [this](pairs_fn pairs) {
        for (uint32_t linbits : {0u, 1u, 4u, 13u}) {
            SCOPED_TRACE(linbits);
            for (int trial = 0; trial < 10; ++trial) {
                bit_writer w;
                const int lead = trial % 8;
                w.put(0x5A, lead);
                std::vector<int16_t> want;
                const int n = 2 * std::uniform_int_distribution<int>(1, 120)(tt::rng());
                for (int i = 0; i < n / 2; ++i) {
                    int v[2];
                    for (int& x : v) {
                        const int mag = std::vector<int>{0, 1, 2, 15}[tt::rng()() % 4];
                        // With linbits 0 the mask is 0 and an escape is exactly 15. With 13 the
                        // largest is 15 + 8191 = 8206, which fits a 16-bit output.
                        const int full = mag == 15 ? 15 + static_cast<int>(tt::rng()() & ((1u << linbits) - 1)) : mag;
                        x = tt::rng()() % 2 ? -full : full;
                    }
                    put_pair(w, v[0], v[1], linbits);
                    want.push_back(static_cast<int16_t>(v[0]));
                    want.push_back(static_cast<int16_t>(v[1]));
                }
                const int64_t bits = w.bits();
                const std::vector<uint8_t> bytes = w.bytes();
                heap_bytes data(bytes);
                const uint8_t* p = data.begin();
                int32_t off = lead;
                std::vector<int16_t> out(n + 1, 999);
                // The count passed is odd. Only whole pairs are decoded, so the last element must
                // keep its marker.
                ASSERT_EQ(pairs(&p, &off, linbits, out.data(), n + 1, t->spec(), data.end()), 0);  // odd n: n/2 pairs
                for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], want[i]) << i;
                EXPECT_EQ(out[n], 999);
                EXPECT_EQ((p - data.begin()) * 8 + off, bits);
                // The same stream cut short: refused at a pair boundary, never read past the end.
                if (data.n > 1) {
                    // Less than a byte of padding follows the data, so the byte removed held at
                    // least one bit of the last pair and that pair can no longer be complete.
                    heap_bytes cut(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
                    p = cut.begin();
                    off = lead;
                    EXPECT_EQ(pairs(&p, &off, linbits, out.data(), n, t->spec(), cut.end()), dsp_err_huff_decode);
                }
            }
        }
    });
}

TEST_F(PairTable, TheFiguresOfTheEscapeOrder) {
    // x = 15 with linbits 4: field 0101 and sign 1 give -20; y = 0 reads no sign bit.
    bit_writer w;
    // The stream is written by hand and not with put_pair(), so that a mistake in the helper's bit
    // order cannot hide the same mistake in the decoder.
    w.put(base_code[15][0].code, static_cast<int>(base_code[15][0].length));
    w.put(0x5, 4);
    w.put(1, 1);
    // x = 3 is not in this table; x = 2, y = 15: code, sign of x, linbits of y, sign of y.
    w.put(base_code[2][15].code, static_cast<int>(base_code[2][15].length));
    w.put(0, 1);
    w.put(0xF, 4);
    w.put(1, 1);
    // (0, 0): the code alone.
    w.put(base_code[0][0].code, static_cast<int>(base_code[0][0].length));
    const int64_t bits = w.bits();
    heap_bytes data(w.bytes());
    const uint8_t* p = data.begin();
    int32_t off = 0;
    int16_t out[6];
    ASSERT_EQ(dsp_huff_decode_pairs_esc(&p, &off, 4, out, 6, t->spec(), data.end()), 0);
    EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{-20, 0, 2, -30, 0, 0}));
    EXPECT_EQ((p - data.begin()) * 8 + off, bits);
}

// The pairs decoder as the stream's bit order defines it, one bit at a time over the trie: false
// where a code word matches nothing, its signs are not all in it, or a read runs past `bits`.
bool reference_pair(const trie& t, const uint8_t* d, int64_t bits, int64_t& pos, uint32_t linbits, int16_t* out) {
    // All reading moves p, and pos is set only at the very end, so any failure leaves the caller
    // at the start of the pair.
    int64_t p = pos;
    int32_t sym;
    if (!t.decode(d, bits, p, sym)) return false;
    int32_t x = sym >> 8, y = (sym & 255) - 128;
    auto read = [&](uint32_t n, uint32_t& v) {
        // The whole field is checked against the end before its first bit is read, so a field that
        // is cut off fails without touching data beyond bits.
        if (p + n > bits) return false;
        v = 0;
        for (uint32_t i = 0; i < n; ++i, ++p) v = v << 1 | ((d[p >> 3] >> (7 - (p & 7))) & 1);
        return true;
    };
    auto escaped = [&](int32_t& v) {
        uint32_t f;
        // Field and sign are read as one number with the sign as its lowest bit. For linbits 4,
        // the bits 0101 1 give f = 11, so the magnitude is 15 + 5 and the value -20.
        if (!read(linbits + 1, f)) return false;
        const int32_t mag = 15 + static_cast<int32_t>(f >> 1);
        v = (f & 1) ? -mag : mag;
        return true;
    };
    const bool ex = x == 15 || x == -15, ey = y == 15 || y == -15;
    if (ex) {
        // The trie matched a word that includes sign bits, but for an escaped x those places in
        // the stream hold the start of its linbits. One bit is given back, or two if y has a sign
        // as well. A match of 6 bits for x = 15, y = 0 therefore leaves 5 bits consumed before the
        // field is read.
        p -= y ? 2 : 1;
        // These codes are random, so a word can be shorter than the sign bits it is supposed to
        // contain. Going back would then pass the start of the pair, which counts as a failure.
        if (p < pos || !escaped(x)) return false;
        if (ey) {
            if (!escaped(y)) return false;
        } else if (y) {
            uint32_t neg;
            if (!read(1, neg)) return false;
            // The sign that the table gave for y came from bits that belong to the field of x, so
            // only the magnitude is kept and the real sign is read after the escape.
            y = neg ? -std::abs(y) : std::abs(y);
        }
    } else if (ey) {
        // Only the last bit, the sign of y, is given back. A sign of x stands before it in the
        // code word, where no field separates them, so the table's x is already right.
        p -= 1;
        if (p < pos || !escaped(y)) return false;
    }
    out[0] = static_cast<int16_t>(x);
    out[1] = static_cast<int16_t>(y);
    pos = p;
    return true;
}

// 1..max random bytes in a heap block of exactly their size, and a random bit in them to start at.
struct random_bits {
    heap_bytes data;
    int64_t bits;
    int64_t first;
    // Members are initialised in the order they are declared, so data must stay ahead of bits,
    // which is worked out from its size, and first is drawn last.
    explicit random_bits(size_t max) : data(bytes(max)), bits(static_cast<int64_t>(data.n) * 8) {
        first = std::uniform_int_distribution<int64_t>(0, bits - 1)(tt::rng());
    }
    static std::vector<uint8_t> bytes(size_t max) {
        std::vector<uint8_t> v(std::uniform_int_distribution<size_t>(1, max)(tt::rng()));
        for (auto& b : v) b = static_cast<uint8_t>(tt::rng()());
        return v;
    }
};

// Random bytes through random complete codes whose values are pairs (escapes and zeros common,
// signs not tied to the code words, code words of escapes shorter than their signs now and
// then), from random starts to random ends, every linbits 0..31 and code lengths up to 32: the
// cached paths, the flat escapes and the careful tail give the one-bit-at-a-time decoder's
// pairs, status and position, and write nothing for a pair that fails.
TEST(HuffDecode, PairsAtRandomStartsAndEndsAgreeWithTheReference) {
    tt::for_each_build<pairs_fn>(TT_BUILDS(dsp_huff_decode_pairs_esc), [](pairs_fn pairs) {
        // The counters live inside the callback, so each build must meet enough failures and
        // enough full decodes by itself.
        int failed = 0, finished = 0;
        for (int trial = 0; trial < 400; ++trial) {
            SCOPED_TRACE(trial);
            const int max_len = trial % 4 == 0 ? std::uniform_int_distribution<int>(20, 32)(tt::rng())
                                               : std::uniform_int_distribution<int>(1, 19)(tt::rng());
            codes_t codes = random_code(std::uniform_int_distribution<int>(2, 300)(tt::rng()), max_len, 0, 0);
            // Escapes take 4 of the 12 places and zeros 2, so pairs with two escapes, one or none
            // all turn up often. The values are tied to code words at random, so a word's last
            // bits need not agree with the signs in its value.
            const int comps[] = {0, 0, 1, -1, 2, -3, 15, -15, 15, -15, 7, 14};
            for (auto& c : codes) {
                const int x = comps[tt::rng()() % 12], y = comps[tt::rng()() % 12];
                c.value = 256 * x + y + 128;
            }
            uint32_t m = 0;
            for (const auto& c : codes) m = std::max(m, c.length);
            const table t(codes, random_widths(m));
            ASSERT_EQ(t.status, 0);
            const trie ref(codes);
            // Every third trial draws from the full range 0 to 31, and the others stay below 14.
            const uint32_t linbits = trial % 3 == 0 ? tt::rng()() % 32 : tt::rng()() % 14;
            const random_bits r(300);
            const heap_bytes& data = r.data;
            const int64_t bits = r.bits, first = r.first;
            const int n = std::uniform_int_distribution<int>(2, 400)(tt::rng());

            std::vector<int16_t> want(n + 1, 4321);
            int64_t pos = first;
            // Counts the whole pairs the reference can read, at most n / 2. The decoder must
            // succeed exactly when this reaches n / 2 and must otherwise stop at the same
            // position.
            int good = 0;
            while (good < n / 2 && reference_pair(ref, data.begin(), bits, pos, linbits, &want[2 * good])) ++good;

            std::vector<int16_t> out(n + 1, 4321);
            const uint8_t* p = data.begin() + (first >> 3);
            int32_t off = static_cast<int32_t>(first & 7);
            const dsp_status st = pairs(&p, &off, linbits, out.data(), n, t.spec(), data.end());
            ASSERT_EQ(st, good == n / 2 ? 0 : dsp_err_huff_decode) << good << " of " << n / 2;
            EXPECT_EQ((p - data.begin()) * 8 + off, pos);
            // Comparing the whole vectors also covers the places after the last good pair, the odd
            // element of an odd count and the spare one, all of which must keep their marker.
            ASSERT_EQ(out, want);
            (good == n / 2 ? finished : failed) += 1;
        }
        // Without these limits a change to the random choices could quietly leave nearly all
        // trials on one outcome and the other untested.
        EXPECT_GT(failed, 100);
        EXPECT_GT(finished, 50);
    });
}

// The same for plain symbols: random starts and ends, random codes up to 32 bits.
TEST(HuffDecode, BlocksAtRandomStartsAndEndsAgreeWithTheReference) {
    tt::for_each_build<block_fn>(TT_BUILDS(dsp_huff_decode_block), [](block_fn decode) {
        for (int trial = 0; trial < 300; ++trial) {
            SCOPED_TRACE(trial);
            const int max_len = std::uniform_int_distribution<int>(1, 32)(tt::rng());
            codes_t codes = random_code(std::uniform_int_distribution<int>(2, 300)(tt::rng()), max_len, -30000, 30000);
            // Every fourth trial drops one code, so that both unknown patterns and the end of the
            // data can stop the decoder. At least two codes are drawn, so the list never becomes
            // empty.
            if (trial % 4 == 0) codes.resize(codes.size() - 1);  // an incomplete code
            uint32_t m = 0;
            for (const auto& c : codes) m = std::max(m, c.length);
            const table t(codes, random_widths(m));
            ASSERT_EQ(t.status, 0);
            const trie ref(codes);
            const random_bits r(200);
            const heap_bytes& data = r.data;
            const int64_t bits = r.bits, first = r.first;
            const int n = std::uniform_int_distribution<int>(1, 500)(tt::rng());
            std::vector<int16_t> want(n + 1, 4321);
            int64_t pos = first;
            int good = 0;
            // The loop condition decodes before good is raised, so after a failure good is the
            // number of complete symbols and pos the start of the next.
            for (int32_t v; good < n && ref.decode(data.begin(), bits, pos, v); ++good) want[good] = static_cast<int16_t>(v);
            std::vector<int16_t> out(n + 1, 4321);
            const uint8_t* p = data.begin() + (first >> 3);
            int32_t off = static_cast<int32_t>(first & 7);
            ASSERT_EQ(decode(&p, &off, out.data(), n, t.spec(), data.end()), good == n ? 0 : dsp_err_huff_decode);
            EXPECT_EQ((p - data.begin()) * 8 + off, pos);
            ASSERT_EQ(out, want);
        }
    });
}

TEST(HuffBuilds, TablesAreByteIdenticalAcrossBuilds) {
    const codes_t codes = random_code(300, 19, -5000, 5000);
    const table ref(codes, {7, 6, 6});
    ASSERT_EQ(ref.status, 0);
    tt::for_each_build<init_fn>(TT_BUILDS(dsp_huff_init), [&](init_fn init) {
        const table t(codes, {7, 6, 6}, init);
        ASSERT_EQ(t.status, 0);
        // The same header fields and entries; the table pointer is each record's own address.
        EXPECT_EQ(t.rec()->max_len, ref.rec()->max_len);
        EXPECT_EQ(t.rec()->entry_bits, ref.rec()->entry_bits);
        EXPECT_EQ(t.rec()->len_bits, ref.rec()->len_bits);
        // Each table lies in its own buffer, so the stored addresses differ between builds. What
        // must agree is the distance of the entries from their record.
        EXPECT_EQ(t.entries(), reinterpret_cast<const uint8_t*>(t.rec()) + 32);
        const size_t bytes = t.buf.size() - 1 - 96;  // the size query's figure less header and slack
        EXPECT_EQ(std::vector<uint8_t>(t.entries(), t.entries() + bytes),
                  std::vector<uint8_t>(ref.entries(), ref.entries() + bytes));
    });
}

TEST(Sort, OrdersWordsLikeStdSort) {
    sort_fn fns[5] = {&dsp_vA::dsp_sort_i32, &dsp_vA::dsp_sort_i32, &dsp_vB::dsp_sort_i32, &dsp_vC::dsp_sort_i32,
                      &dsp_vD::dsp_sort_i32};
    tt::for_each_build<sort_fn>(fns, [](sort_fn sort) {
        std::vector<std::vector<int32_t>> cases;
        for (int n : {1, 2, 9, 10, 11, 64, 1000}) {
            std::vector<int32_t> v(n);
            for (auto& x : v) x = static_cast<int32_t>(tt::rng()());
            cases.push_back(v);
            std::vector<int32_t> dup(n);
            // Only -1, 0 and 1 occur, so long runs of equal keys meet the partitioning, along with
            // the sorted, reversed and constant inputs made from the same size.
            for (auto& x : dup) x = static_cast<int32_t>(tt::rng()() % 3) - 1;
            cases.push_back(dup);
            std::sort(v.begin(), v.end());
            cases.push_back(v);
            std::reverse(v.begin(), v.end());
            cases.push_back(v);
            cases.push_back(std::vector<int32_t>(n, 7));
        }
        // The extremes stand together with small values of both signs: a comparison made by
        // subtracting would overflow between INT32_MIN and INT32_MAX and give a wrong order.
        cases.push_back({INT32_MIN, INT32_MAX, 0, -1, INT32_MIN, 5, 3, 2, 1, 0, INT32_MAX});
        // Each case is taken by value because the sort works in place and the expected result is
        // made from the unsorted words.
        for (auto v : cases) {
            std::vector<int32_t> want = v;
            std::sort(want.begin(), want.end());
            ASSERT_EQ(sort(v.data(), static_cast<int32_t>(v.size())), 0);
            ASSERT_EQ(v, want);
        }
        int32_t x = 4;
        EXPECT_EQ(sort(nullptr, 3), dsp_err_null_ptr);
        // A count of 0 is an error here and not an empty sort that succeeds, so callers with
        // possibly empty lists must test for that first.
        EXPECT_EQ(sort(&x, 0), dsp_err_size);
    });
}

}  // namespace
