// Test-side MSB-first bit writer and CRC-16 (polynomial 0x8005, initial 0xFFFF), written apart from
// the decoder's code so that streams made with them check it independently.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

class BitWriter {
public:
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i)
            PutBit((value >> i) & 1);
    }
    void PutBit(uint32_t bit) {
        if (used_ % 8 == 0)
            bytes_.push_back(0);
        if (bit)
            bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
        ++used_;
    }
    // Zero bits up to `totalBits`.
    void PadTo(uint64_t totalBits) {
        while (used_ < totalBits)
            PutBit(0);
    }
    uint64_t Bits() const { return used_; }
    std::vector<uint8_t>& Bytes() { return bytes_; }
    // Bit `index` (0 = first written).
    uint32_t BitAt(uint64_t index) const { return (bytes_[index / 8] >> (7 - index % 8)) & 1; }

private:
    std::vector<uint8_t> bytes_;
    uint64_t used_ = 0;
};

// CRC-16 of MPEG audio over bits [first, first + count) of a byte string, MSB first.
inline uint32_t Crc16Bits(const std::vector<uint8_t>& bytes, uint64_t first, uint64_t count, uint32_t crc = 0xFFFF) {
    for (uint64_t i = first; i < first + count; ++i) {
        const uint32_t bit = (bytes[i / 8] >> (7 - i % 8)) & 1;
        const uint32_t top = (crc >> 15) & 1;
        crc = (crc << 1) & 0xFFFF;
        if (top ^ bit)
            crc ^= 0x8005;
    }
    return crc;
}

}  // namespace testsupport
