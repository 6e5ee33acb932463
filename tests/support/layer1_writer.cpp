#include "support/layer1_writer.h"

#include "support/frames.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/bit_writer.h"

namespace testsupport {

int SampleRateHz(int version, int samplingIndex) {
    static const int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    // A version other than 1 or 2 takes the MPEG-2.5 row. The index is not checked and must be 0
    // to 2.
    const int row = version == 1 ? 0 : version == 2 ? 1 : 2;
    return kRates[row][samplingIndex];
}

int Layer1BitrateKbps(int version, int bitrateIndex) { return BitrateKbps(version, 1, bitrateIndex); }

std::vector<uint8_t> MakeLayer1Stream(const Layer1StreamParams& p) {
    std::mt19937 rng(p.seed);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int fs = SampleRateHz(p.version, p.samplingIndex);
    const int kbps = p.bitrateIndex ? Layer1BitrateKbps(p.version, p.bitrateIndex) : 0;
    const int nch = p.mode == 3 ? 1 : 2;
    // From this subband up, joint stereo sends one set of codes for both channels. Extension 1
    // gives 8, so subbands 8 to 31 are shared; the other modes share none.
    const int bound = p.mode == 1 ? 4 * p.modeExtension + 4 : 32;
    std::vector<uint8_t> out;
    // Padding as an encoder sets it: a slot is added whenever the fractional slots add up to one.
    long long rest = 0;
    for (int frame = 0; frame < p.frames; ++frame) {
        int slots, padding = 0;
        if (p.bitrateIndex) {
            slots = 12000 * kbps / fs;
            // At 384 kbit/s and 44100 Hz a frame is 104 slots with 21600 left over. The rest grows
            // to 21600, then 43200, then 64800, so the third frame is padded and 20700 carries on.
            rest += 12000LL * kbps % fs;
            if (rest >= fs) {
                rest -= fs;
                padding = 1;
            }
            slots += padding;
        } else {
            slots = p.freeFormatBytes / 4;
            // With n = 3, frames 2, 5 and 8 carry the padding slot, counting from 0.
            if (p.freeFormatPadEvery > 0 && frame % p.freeFormatPadEvery == p.freeFormatPadEvery - 1) {
                padding = 1;
                ++slots;
            }
        }
        const uint64_t frameBits = 32ull * slots;
        // A free-format padding slot carries no audio, so a padded frame holds the same samples as
        // its unpadded twin (mpg123 misreads padded free-format Layer I frames; the twin is its input).
        const uint64_t audioBits = p.bitrateIndex ? frameBits : 32ull * (p.freeFormatBytes / 4);

        // Random allocation, scale factors and codes that fit the frame.
        int alloc[2][32] = {};
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < nch; ++ch) {
                // An allocation of a means codes of a + 1 bits, and 15 is not allowed, hence at
                // most 14. About a quarter of the draws leave the subband silent.
                const int a = rnd(0, 3) == 0 ? 0 : rnd(1, sb < 8 ? 14 : 8);
                alloc[ch][sb] = (sb >= bound && ch == 1) ? alloc[0][sb] : a;
            }
        // Counts what the writing below will spend. Above the bound a subband has one allocation
        // and one set of samples, yet still a 6-bit scale factor for each channel.
        auto needed = [&]() {
            uint64_t bits = 32 + (p.crc ? 16 : 0);
            for (int sb = 0; sb < 32; ++sb) {
                const int coded = sb < bound ? nch : 1;
                bits += 4 * coded;
                for (int ch = 0; ch < nch; ++ch)
                    if (alloc[ch][sb])
                        bits += 6;
                for (int ch = 0; ch < coded; ++ch)
                    if (alloc[ch][sb])
                        bits += 12 * (alloc[ch][sb] + 1);
            }
            return bits;
        };
        // Takes random steps away until the frame fits. Header, CRC and empty stereo allocations
        // alone need 32 + 16 + 256 = 304 bits, so such a frame must have at least that much room
        // for the loop to end.
        while (needed() > audioBits) {
            const int sb = rnd(0, 31), ch = sb < bound ? rnd(0, nch - 1) : 0;
            if (alloc[ch][sb] > 0) {
                --alloc[ch][sb];
                if (sb >= bound && nch == 2)
                    alloc[1][sb] = alloc[0][sb];
            }
        }

        BitWriter w;
        const uint32_t versionBits = p.version == 1 ? 3 : p.version == 2 ? 2 : 0;
        w.Put(0x7FF, 11);
        w.Put(versionBits, 2);
        w.Put(3, 2);  // Layer I
        // The bit is inverted: 0 announces a CRC.
        w.Put(p.crc ? 0 : 1, 1);
        w.Put(static_cast<uint32_t>(p.bitrateIndex), 4);
        w.Put(static_cast<uint32_t>(p.samplingIndex), 2);
        w.Put(static_cast<uint32_t>(padding), 1);
        w.Put(0, 1);
        w.Put(static_cast<uint32_t>(p.mode), 2);
        w.Put(static_cast<uint32_t>(p.modeExtension), 2);
        w.Put(0, 1);
        w.Put(1, 1);
        w.Put(0, 2);
        if (p.crc)
            w.Put(0, 16);  // filled in below
        const uint64_t allocStart = w.Bits();
        for (int sb = 0; sb < 32; ++sb) {
            if (sb < bound)
                for (int ch = 0; ch < nch; ++ch)
                    w.Put(static_cast<uint32_t>(alloc[ch][sb]), 4);
            else
                w.Put(static_cast<uint32_t>(alloc[0][sb]), 4);
        }
        const uint64_t allocBits = w.Bits() - allocStart;
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < nch; ++ch)
                if (alloc[ch][sb])
                    w.Put(static_cast<uint32_t>(rnd(p.minScalefactor, 62)), 6);
        // Samples are interleaved: one per subband and channel, twelve times over.
        for (int slot = 0; slot < 12; ++slot)
            for (int sb = 0; sb < 32; ++sb) {
                const int coded = sb < bound ? nch : 1;
                for (int ch = 0; ch < coded; ++ch)
                    if (alloc[ch][sb]) {
                        const int nb = alloc[ch][sb] + 1;
                        w.Put(static_cast<uint32_t>(rnd(0, (1 << nb) - 2)), nb);  // all ones is forbidden
                    }
            }
        // Fills what the allocation left unused, and a free-format padding slot as well.
        w.PadTo(frameBits);
        std::vector<uint8_t>& bytes = w.Bytes();
        if (p.crc) {
            // The CRC covers the last 16 header bits and the allocation, passing over its own
            // field, and lands in the two bytes after the header.
            uint32_t crc = Crc16Bits(bytes, 16, 16);
            crc = Crc16Bits(bytes, allocStart, allocBits, crc);
            bytes[4] = static_cast<uint8_t>(crc >> 8);
            bytes[5] = static_cast<uint8_t>(crc);
        }
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

}  // namespace testsupport
