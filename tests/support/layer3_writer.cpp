/*
 * Turns frame specifications into Layer III bytes, and reads side information back out of a
 * stream. WriteLayer3Frames codes a frame's scale factors and spectrum into a separate buffer
 * first, because the side information that precedes them must state their lengths; then it joins
 * the parts and sets the CRC. Code words and band edges come from text tables in the source tree.
 * A specification that breaks a rule stops the whole stream: the reason goes to *error, which must
 * not be null, and no bytes are returned. ParseLayer3SideInfo uses the same size helpers as the
 * writer.
 */
#include "support/layer3_writer.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "support/bit_writer.h"
#include "support/frames.h"
#include "support/layer1_writer.h"

namespace testsupport {

namespace {

std::string TablePath(const char* name) { return std::string(NAXO_SOURCE_DIR) + "/tables/" + name; }

// Code words are strings of 0 and 1, keyed by absolute values: pairs for the big-value tables,
// quadruples for the count1 tables at 32 and 33. Tables that differ just in linbits share one set
// of words, so a lookup goes through codes[t] for the words and through t itself for linbits.
struct Codebook {
    int linbits[34] = {};
    int codes[34] = {};  // the table whose codewords a table uses
    std::map<std::vector<int>, std::string> words[34];
    bool loaded = false;
};

const Codebook& Huffman() {
    static Codebook book;
    if (book.loaded)
        return book;
    std::ifstream f(TablePath("layer3_huffman.txt"));
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        std::vector<std::string> p;
        for (std::string w; in >> w;)
            p.push_back(w);
        // A header row names the table, its linbits in the fifth word and the table that holds its
        // code words in the sixth; a dash there means it has none and is stored as -1.
        if (p[0] == "header") {
            const int t = std::atoi(p[1].c_str());
            book.linbits[t] = std::atoi(p[4].c_str());
            book.codes[t] = p[5] == "-" ? -1 : std::atoi(p[5].c_str());
        } else {
            const int t = std::atoi(p[0].c_str());
            std::vector<int> key;
            // The other rows hold the table, the values and last the code word: 1 0 1 001 files
            // 001 under the key 0, 1 of table 1.
            for (size_t i = 1; i + 1 < p.size(); ++i)
                key.push_back(std::atoi(p[i].c_str()));
            book.words[t][key] = p.back();
        }
    }
    book.loaded = true;
    return book;
}

std::vector<std::vector<std::string>> CsvRows(const char* name) {
    std::ifstream f(TablePath(name));
    std::vector<std::vector<std::string>> rows;
    std::string line;
    bool header = true;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The first line that is neither blank nor a comment holds the column names and is
        // dropped.
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream in(line);
        while (std::getline(in, cell, ','))
            cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

std::vector<int> Bands(const Layer3FrameSpec& f, const char* kind) {
    // Columns 0, 2 and 4 select the row, column 6 says how many band edges follow, and the edges
    // start at column 7. Without a matching row the list is empty, which WriteSpectrum cannot
    // index.
    for (const auto& r : CsvRows("layer3_sfb_bands.csv"))
        if (std::atoi(r[0].c_str()) == f.version && std::atoi(r[2].c_str()) == f.samplingIndex && r[4] == kind) {
            std::vector<int> v;
            const int n = std::atoi(r[6].c_str());
            for (int i = 0; i < n; ++i)
                v.push_back(std::atoi(r[7 + i].c_str()));
            return v;
        }
    return {};
}

int FrameBytes(const Layer3FrameSpec& f) {
    if (f.bitrateIndex == 0)
        return f.freeBytes + (f.padding ? 1 : 0);
    const int br = BitrateKbps(f.version, 3, f.bitrateIndex), fs = SampleRateHz(f.version, f.samplingIndex);
    // 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with padding. The lower sample rates carry
    // half as many samples in a frame, hence 72000.
    return (f.version == 1 ? 144000 : 72000) * br / fs + (f.padding ? 1 : 0);
}

int Channels(const Layer3FrameSpec& f) { return f.mode == 3 ? 1 : 2; }

int SideInfoBytes(const Layer3FrameSpec& f) {
    if (f.version == 1)
        return Channels(f) == 2 ? 32 : 17;
    return Channels(f) == 2 ? 17 : 9;
}

// Big values and count1 quadruples of one granule-channel.
bool WriteSpectrum(const Layer3FrameSpec& f, const Layer3GranuleSpec& g, BitWriter& w, std::string* error) {
    const Codebook& book = Huffman();
    const std::vector<int> lb = Layer3LongBands(f), sb = Layer3ShortBands(f);
    int r1, r2;
    if (g.windowSwitching) {
        // With window switching the region edges are fixed and not sent. A second edge of 576
        // leaves region 2 empty, which matters because the side information then has room for two
        // table numbers only.
        r1 = g.blockType == 2 ? 3 * sb[3] : lb[8];
        r2 = 576;
    } else {
        // The counts are stored less one: 7 and 13 put the edges at bands 8 and 22. The limit of
        // 22 is the last edge of the long bands.
        r1 = lb[std::min(g.region0Count + 1, 22)];
        r2 = lb[std::min(g.region0Count + g.region1Count + 2, 22)];
    }
    const int big = 2 * g.bigValues;
    // The count1 region is coded in fours, so its length must divide by 4, and it cannot start
    // past its own end.
    if (big > 576 || g.count1End < big || g.count1End > 576 || (g.count1End - big) % 4) {
        *error = "bad region sizes";
        return false;
    }
    // Edges past the big values are pulled back: with 10 pairs and edges at 36 and 576, region 0
    // covers 0 to 20 and the others are empty.
    r1 = std::min(r1, big);
    r2 = std::min(r2, big);
    const int starts[4] = {0, r1, r2, big};
    for (int region = 0; region < 3; ++region) {
        const int t = g.tableSelect[region];
        for (int i = starts[region]; i < starts[region + 1]; i += 2) {
            const int x = g.values[i], y = g.values[i + 1];
            // Table 0 spends no bits at all, so it can stand only for zeros.
            if (t == 0) {
                if (x || y) {
                    *error = "nonzero value in a table-0 region";
                    return false;
                }
                continue;
            }
            if (book.codes[t] < 0) {
                *error = "table " + std::to_string(t) + " has no codewords";
                return false;
            }
            const int lin = book.linbits[t];
            const int ax = std::abs(x), ay = std::abs(y);
            // In a table with linbits, 15 is an escape: with 4 linbits, 20 is sent as 15 plus an
            // extra 5, and 30 is the largest value. A plain 15 still sends its linbits, as zeros.
            const int cx = lin ? std::min(ax, 15) : ax, cy = lin ? std::min(ay, 15) : ay;
            auto it = book.words[book.codes[t]].find({cx, cy});
            if (it == book.words[book.codes[t]].end() || (lin && (ax - 15 >= (1 << lin) || ay - 15 >= (1 << lin)))) {
                *error = "value outside table " + std::to_string(t);
                return false;
            }
            // The order is fixed: code word, then linbits and sign of x, then linbits and sign of
            // y. A zero has no sign bit.
            for (char c : it->second)
                w.PutBit(c == '1');
            if (lin && cx == 15)
                w.Put(ax - 15, lin);
            if (ax)
                w.PutBit(x < 0);
            if (lin && cy == 15)
                w.Put(ay - 15, lin);
            if (ay)
                w.PutBit(y < 0);
        }
    }
    const int ct = 32 + g.count1Table;
    // One code word covers four magnitudes of 0 or 1, followed by the signs of the nonzero ones.
    for (int i = big; i < g.count1End; i += 4) {
        std::vector<int> key;
        for (int k = 0; k < 4; ++k) {
            if (std::abs(g.values[i + k]) > 1) {
                *error = "count1 value above 1";
                return false;
            }
            key.push_back(std::abs(g.values[i + k]));
        }
        for (char c : book.words[ct].at(key))
            w.PutBit(c == '1');
        for (int k = 0; k < 4; ++k)
            if (g.values[i + k])
                w.PutBit(g.values[i + k] < 0);
    }
    // Nothing is sent for these lines and a decoder takes them as zero, so a value here would be
    // lost without notice.
    for (int i = g.count1End; i < 576; ++i)
        if (g.values[i]) {
            *error = "nonzero value past the count1 region";
            return false;
        }
    return true;
}

}  // namespace

std::vector<int> Layer3LongBands(const Layer3FrameSpec& f) { return Bands(f, "long"); }
std::vector<int> Layer3ShortBands(const Layer3FrameSpec& f) { return Bands(f, "short"); }

// The largest magnitude a table can code, for a caller picking tables; 0 if the table has no code
// words. With 13 linbits it is 15 + 8192 - 1 = 8206, and without linbits it is the largest first
// value among the keys.
int Layer3TableMaxValue(int table) {
    const Codebook& book = Huffman();
    if (table <= 0 || table > 31 || book.codes[table] < 0)
        return 0;
    int m = 0;
    for (const auto& kv : book.words[book.codes[table]])
        m = std::max(m, kv.first[0]);
    return book.linbits[table] ? 15 + (1 << book.linbits[table]) - 1 : m;
}

// Gives one bit length for each scale factor in the order sent. Lengths of 0 are listed too, since
// WriteLayer3Frames wants exactly as many scale factors as there are entries.
std::vector<int> Layer3ScalefactorLengths(const Layer3FrameSpec& f, int granule, int ch) {
    const Layer3GranuleSpec& g = f.gr[granule][ch];
    const bool shortBlock = g.windowSwitching && g.blockType == 2;
    std::vector<int> out;
    if (f.version == 1) {
        static const int slen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
        static const int slen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};
        const int a = slen1[g.scalefacCompress], b = slen2[g.scalefacCompress];
        if (shortBlock) {
            if (g.mixed) {
                // A mixed block has 8 long bands, then 3 short bands in three windows, in the
                // first group; the 18 after it are 6 short bands in three windows.
                out.insert(out.end(), 8 + 9, a);
                out.insert(out.end(), 18, b);
            } else {
                out.insert(out.end(), 18, a);
                out.insert(out.end(), 18, b);
            }
        } else {
            static const int groups[5] = {0, 6, 11, 16, 21};
            // A set scfsi bit makes the second granule reuse that group from the first and send
            // nothing. The top bit is group 0, so scfsi 8 drops 6 entries and leaves 15.
            for (int k = 0; k < 4; ++k)
                if (!(granule == 1 && ((f.scfsi[ch] >> (3 - k)) & 1)))
                    out.insert(out.end(), groups[k + 1] - groups[k], k < 2 ? a : b);
        }
        return out;
    }
    // MPEG-2 and 2.5 (ISO/IEC 13818-3 2.4.3.2).
    static const int nr[6][3][4] = {
        {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},   {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
        {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
        {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},  {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}}};
    // Here the field packs up to four lengths into one number, and its range also picks the row of
    // nr. That table gives, by row and block kind, how many scale factors take each length.
    const int c = g.scalefacCompress;
    int slen[4], row;
    // The second channel under intensity stereo has a packing of its own. The lowest bit of the
    // field plays no part in the lengths, so i runs from 0 to 255.
    if (ch == 1 && f.mode == 1 && (f.modeExtension & 1)) {
        const int i = c >> 1;
        if (i < 180) {
            // For example, c = 200 gives i = 100 and the lengths 2, 4, 4, 0.
            slen[0] = i / 36, slen[1] = (i % 36) / 6, slen[2] = i % 6, slen[3] = 0, row = 3;
        } else if (i < 244) {
            const int j = i - 180;
            slen[0] = j / 16, slen[1] = (j % 16) / 4, slen[2] = j % 4, slen[3] = 0, row = 4;
        } else {
            const int j = i - 244;
            slen[0] = j / 3, slen[1] = j % 3, slen[2] = 0, slen[3] = 0, row = 5;
        }
    } else if (c < 400) {
        // For example, c = 93 gives 1, 0, 3, 1: 93 >> 4 is 5, which splits into 1 and 0, and the
        // low four bits, 13, split into 3 and 1.
        slen[0] = (c >> 4) / 5, slen[1] = (c >> 4) % 5, slen[2] = (c % 16) >> 2, slen[3] = c % 4, row = 0;
    } else if (c < 500) {
        // For example, c = 450 gives j = 50 and the lengths 2, 2, 2, 0.
        const int j = c - 400;
        slen[0] = (j >> 2) / 5, slen[1] = (j >> 2) % 5, slen[2] = j % 4, slen[3] = 0, row = 1;
    } else {
        const int j = c - 500;
        slen[0] = j / 3, slen[1] = j % 3, slen[2] = 0, slen[3] = 0, row = 2;
    }
    // Matches the middle index of nr: 0 long, 1 short, 2 mixed.
    const int kind = shortBlock ? (g.mixed ? 2 : 1) : 0;
    for (int p = 0; p < 4; ++p)
        out.insert(out.end(), nr[row][kind][p], slen[p]);
    return out;
}

std::vector<uint8_t> WriteLayer3Frames(const std::vector<Layer3FrameSpec>& frames, std::string* error) {
    std::vector<uint8_t> stream;
    for (size_t fi = 0; fi < frames.size(); ++fi) {
        const Layer3FrameSpec& f = frames[fi];
        const int channels = Channels(f), granules = f.version == 1 ? 2 : 1;
        // Main data first: their lengths go into the side information.
        BitWriter main;
        int part23[2][2] = {};
        for (int gr = 0; gr < granules; ++gr)
            for (int ch = 0; ch < channels; ++ch) {
                const Layer3GranuleSpec& g = f.gr[gr][ch];
                // The length sent for a granule and channel covers scale factors and spectrum
                // together, so the count starts before both.
                const uint64_t before = main.Bits();
                const std::vector<int> lengths = Layer3ScalefactorLengths(f, gr, ch);
                if (lengths.size() != g.scalefactors.size()) {
                    *error = "frame " + std::to_string(fi) + ": " + std::to_string(g.scalefactors.size()) +
                             " scale factors given, " + std::to_string(lengths.size()) + " transmitted";
                    return {};
                }
                for (size_t k = 0; k < lengths.size(); ++k) {
                    // A length of 0 leaves 0 as the only value allowed, since 1 << 0 is 1.
                    if (g.scalefactors[k] < 0 || g.scalefactors[k] >= (1 << lengths[k])) {
                        *error = "frame " + std::to_string(fi) + ": scale factor outside its length";
                        return {};
                    }
                    if (lengths[k])
                        main.Put(static_cast<uint32_t>(g.scalefactors[k]), lengths[k]);
                }
                if (!WriteSpectrum(f, g, main, error)) {
                    *error = "frame " + std::to_string(fi) + ": " + *error;
                    return {};
                }
                part23[gr][ch] = static_cast<int>(main.Bits() - before);
            }
        BitWriter w;
        w.Put(0x7FF, 11);
        w.Put(f.version == 1 ? 3 : f.version == 2 ? 2 : 0, 2);
        w.Put(1, 2);  // Layer III
        w.Put(f.crc ? 0 : 1, 1);
        w.Put(f.bitrateIndex, 4);
        w.Put(f.samplingIndex, 2);
        w.Put(f.padding ? 1 : 0, 1);
        w.Put(0, 1);
        w.Put(f.mode, 2);
        w.Put(f.modeExtension, 2);
        w.Put(0, 4);  // copyright, original, emphasis
        if (f.crc)
            w.Put(0, 16);  // filled in below
        const uint64_t sideStart = w.Bits();
        // Zero means the main data starts right after this frame's own side information. No frame
        // borrows room from an earlier one, which is why the main data must fit its own frame
        // below.
        w.Put(0, f.version == 1 ? 9 : 8);  // main_data_begin
        w.Put(0, f.version == 1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
        if (f.version == 1)
            for (int ch = 0; ch < channels; ++ch)
                w.Put(f.scfsi[ch], 4);
        for (int gr = 0; gr < granules; ++gr)
            for (int ch = 0; ch < channels; ++ch) {
                const Layer3GranuleSpec& g = f.gr[gr][ch];
                w.Put(part23[gr][ch], 12);
                w.Put(g.bigValues, 9);
                w.Put(g.globalGain, 8);
                w.Put(g.scalefacCompress, f.version == 1 ? 4 : 9);
                w.Put(g.windowSwitching ? 1 : 0, 1);
                // Both branches take 22 bits (2 + 1 + 10 + 9 and 15 + 4 + 3), so the side
                // information has the same size whatever the block type.
                if (g.windowSwitching) {
                    w.Put(g.blockType, 2);
                    w.Put(g.mixed ? 1 : 0, 1);
                    w.Put(g.tableSelect[0], 5);
                    w.Put(g.tableSelect[1], 5);
                    for (int k = 0; k < 3; ++k)
                        w.Put(g.subblockGain[k], 3);
                } else {
                    for (int k = 0; k < 3; ++k)
                        w.Put(g.tableSelect[k], 5);
                    w.Put(g.region0Count, 4);
                    w.Put(g.region1Count, 3);
                }
                if (f.version == 1)
                    w.Put(g.preflag ? 1 : 0, 1);
                w.Put(g.scalefacScale ? 1 : 0, 1);
                w.Put(g.count1Table, 1);
            }
        const uint64_t sideBits = w.Bits() - sideStart;
        // Checks the field widths above against the fixed size. MPEG-1 stereo: 9 + 3 + 8 bits and
        // four times 59 make 256 bits, or 32 bytes.
        if (sideBits != static_cast<uint64_t>(8 * SideInfoBytes(f))) {
            *error = "side information of an unexpected size";
            return {};
        }
        const int bytes = FrameBytes(f);
        const uint64_t room = 8ull * bytes - w.Bits();
        if (main.Bits() > room) {
            *error = "frame " + std::to_string(fi) + ": main data of " + std::to_string(main.Bits()) +
                     " bits in " + std::to_string(room);
            return {};
        }
        for (uint64_t i = 0; i < main.Bits(); ++i)
            w.PutBit(main.BitAt(i));
        // The main data seldom fills the frame exactly; the frame must still have the length its
        // header announces.
        w.PadTo(8ull * bytes);
        std::vector<uint8_t>& b = w.Bytes();
        if (f.crc) {
            // The CRC covers the last 16 header bits and the side information, which starts at bit
            // 48 after header and CRC field. The main data is not covered.
            uint32_t crc = Crc16Bits(b, 16, 16);
            crc = Crc16Bits(b, 48, sideBits, crc);
            b[4] = static_cast<uint8_t>(crc >> 8);
            b[5] = static_cast<uint8_t>(crc);
        }
        stream.insert(stream.end(), b.begin(), b.end());
    }
    return stream;
}

// Lists the side information of the whole frames in a stream. Bytes that do not look like a Layer
// III header are skipped one at a time, but a header with a free-format or reserved rate, or a
// frame cut off by the end, stops the walk and what was found so far is returned.
std::vector<Layer3SideInfoView> ParseLayer3SideInfo(const std::vector<uint8_t>& s) {
    std::vector<Layer3SideInfoView> out;
    size_t p = 0;
    while (p + 4 <= s.size()) {
        const uint32_t h = (uint32_t(s[p]) << 24) | (uint32_t(s[p + 1]) << 16) | (uint32_t(s[p + 2]) << 8) | s[p + 3];
        if ((h >> 21) != 0x7FF || ((h >> 17) & 3) != 1) {
            ++p;  // not a Layer III header: look further (tags, junk)
            continue;
        }
        Layer3FrameSpec f;
        const int v = (h >> 19) & 3;
        f.version = v == 3 ? 1 : v == 2 ? 2 : 25;
        f.bitrateIndex = (h >> 12) & 15;
        f.samplingIndex = (h >> 10) & 3;
        f.padding = (h >> 9) & 1;
        f.mode = (h >> 6) & 3;
        const bool crc = !((h >> 16) & 1);
        if (f.bitrateIndex == 0 || f.bitrateIndex == 15 || f.samplingIndex == 3 || v == 1)
            break;
        const int bytes = FrameBytes(f);
        if (p + bytes > s.size())
            break;
        uint64_t bit = 8 * (p + 4 + (crc ? 2 : 0));
        // Reads n bits, highest first, and moves on. The calls below whose result is dropped skip
        // fields, so their order and widths must follow the layout that WriteLayer3Frames writes.
        auto get = [&](int n) {
            uint32_t r = 0;
            for (int i = 0; i < n; ++i, ++bit)
                r = (r << 1) | ((s[bit / 8] >> (7 - bit % 8)) & 1);
            return static_cast<int>(r);
        };
        // Fields that a frame does not send, such as the third table or the region counts under
        // window switching, keep their initial values.
        Layer3SideInfoView si{};
        si.offset = p;
        si.bytes = bytes;
        si.version = f.version;
        si.samplingIndex = f.samplingIndex;
        si.channels = Channels(f);
        si.granules = f.version == 1 ? 2 : 1;
        si.mainDataBegin = get(f.version == 1 ? 9 : 8);
        // The room for main data in this frame, for instance 417 - 4 - 32 = 381 bytes. When
        // mainDataBegin is above 0, the frame's own data starts that many bytes back, in the room
        // of earlier frames.
        si.mainDataBytes = bytes - 4 - (crc ? 2 : 0) - SideInfoBytes(f);
        get(f.version == 1 ? (si.channels == 1 ? 5 : 3) : (si.channels == 1 ? 1 : 2));
        if (f.version == 1)
            get(4 * si.channels);
        for (int gr = 0; gr < si.granules; ++gr)
            for (int ch = 0; ch < si.channels; ++ch) {
                si.part23Length[gr][ch] = get(12);
                si.bigValues[gr][ch] = get(9);
                get(8);
                get(f.version == 1 ? 4 : 9);
                si.windowSwitching[gr][ch] = get(1);
                if (si.windowSwitching[gr][ch]) {
                    si.blockType[gr][ch] = get(2);
                    si.mixed[gr][ch] = get(1);
                    si.tableSelect[gr][ch][0] = get(5);
                    si.tableSelect[gr][ch][1] = get(5);
                    get(9);
                } else {
                    for (int k = 0; k < 3; ++k)
                        si.tableSelect[gr][ch][k] = get(5);
                    si.region0Count[gr][ch] = get(4);
                    si.region1Count[gr][ch] = get(3);
                }
                get(f.version == 1 ? 3 : 2);
            }
        out.push_back(si);
        // Jumps over the whole frame, so that main data resembling a header is not taken for one.
        p += bytes;
    }
    return out;
}

}  // namespace testsupport
