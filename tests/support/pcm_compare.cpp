/*
 * Subtracts two 16-bit sample sequences where they overlap at a given shift and keeps the count,
 * peak and RMS of the differences. The alignment search repeats that full pass for each shift, so
 * its cost grows with maxShift times the length of b.
 */
#include "support/pcm_compare.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace testsupport {

std::string PcmDiff::Describe() const {
    std::ostringstream s;
    s << "lengths " << lengthA << " / " << lengthB << ", offset " << offset << ", compared " << compared
      << ", max diff " << maxDiff << " at " << maxAt << ", rms " << rms;
    return s.str();
}

PcmDiff ComparePcm(const std::vector<int16_t>& a, const std::vector<int16_t>& b, long offset) {
    PcmDiff d;
    d.lengthA = a.size();
    d.lengthB = b.size();
    d.offset = offset;
    double sum = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        const long j = static_cast<long>(i) + offset;
        // Samples of b with no partner in a are left out: with five samples each and offset 2,
        // only b[0] to b[2] count.
        if (j < 0 || j >= static_cast<long>(a.size()))
            continue;
        const int diff = std::abs(int(a[static_cast<size_t>(j)]) - int(b[i]));
        if (diff > d.maxDiff) {
            d.maxDiff = diff;
            d.maxAt = i;
        }
        sum += double(diff) * diff;
        ++d.compared;
    }
    d.rms = d.compared ? std::sqrt(sum / double(d.compared)) : 0;
    return d;
}

PcmDiff AlignAndComparePcm(const std::vector<int16_t>& a, const std::vector<int16_t>& b, long maxShift) {
    PcmDiff best = ComparePcm(a, b, 0);
    for (long k = -maxShift; k <= maxShift; ++k) {
        PcmDiff d = ComparePcm(a, b, k);
        // An offset with no overlap reports an RMS of 0 and would look perfect, hence the count
        // check. On a tie the earlier result stays.
        if (d.compared > 0 && d.rms < best.rms)
            best = d;
    }
    return best;
}

std::vector<int16_t> PcmFromBytes(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> v(bytes.size() / 2);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return v;
}

}  // namespace testsupport
