// Comparison of two 16-bit PCM sequences: best alignment, largest and RMS difference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct PcmDiff {
    size_t lengthA = 0;
    size_t lengthB = 0;
    long offset = 0;       // b[i] is compared with a[i + offset]
    size_t compared = 0;
    int maxDiff = 0;
    size_t maxAt = 0;      // index in b of the largest difference
    double rms = 0;
    std::string Describe() const;
};

// Compares a and b at the given offset.
PcmDiff ComparePcm(const std::vector<int16_t>& a, const std::vector<int16_t>& b, long offset = 0);
// Tries every offset in [-maxShift, maxShift] (in samples, all channels counted) and keeps the best.
PcmDiff AlignAndComparePcm(const std::vector<int16_t>& a, const std::vector<int16_t>& b, long maxShift);

std::vector<int16_t> PcmFromBytes(const std::vector<uint8_t>& bytes);  // little-endian

}  // namespace testsupport
