// Most-significant-bit-first readers over a byte buffer; the H.264 variant drops the
// emulation-prevention bytes of NAL units and reads Exp-Golomb codes.
//
// Every reader knows where its bytes end: past the end it reads zero bits and remembers that it
// ran over, so a parser of container input checks Overrun() instead of trusting length fields.
#pragma once

#include <cstdint>

namespace UMC {

class BitstreamReader {
public:
    BitstreamReader() = default;
    virtual ~BitstreamReader();
    // Keeps at least 24 bits in the cache.
    virtual void Refill();

    void Init(const uint8_t* bytes, const uint8_t* end);
    uint32_t GetBit();
    uint32_t PeekBit();
    uint32_t GetBits(int32_t n);
    void SkipBits(uint32_t n);
    // Address of the byte holding the next unread bit.
    const uint8_t* BytePosition() const;
    uint32_t GetUE();
    int32_t GetSE();
    // True once a read needed bits from beyond the end.
    bool Overrun() const { return BitsConsumedPastEnd() > 0; }

protected:
    int64_t BitsConsumedPastEnd() const;
    uint32_t TakeByte();

    const uint8_t* m_next = nullptr;
    const uint8_t* m_end = nullptr;
    uint32_t m_cache = 0;
    int32_t m_bits = 0;
    int64_t m_padBytes = 0;  // zero bytes supplied from beyond the end
};

class H264BitstreamReader : public BitstreamReader {
public:
    void Init(const uint8_t* bytes, const uint8_t* end);
    void Refill() override;

protected:
    uint32_t m_zeroRun = 0;
};

}  // namespace UMC
