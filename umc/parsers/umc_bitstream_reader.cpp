/*
 * Serves bits from a byte buffer through a 32-bit cache whose low m_bits bits are still unread.
 * Reads call Refill when the cache runs short, and it tops the cache up to at least 24 bits; being
 * virtual, it lets the H.264 reader drop bytes on the way in. Zero bytes supplied past the end are
 * counted, and Overrun is worked out from that count and the unread bits.
 */
#include "umc/parsers/umc_bitstream_reader.h"

namespace UMC {

BitstreamReader::~BitstreamReader() = default;

void BitstreamReader::Init(const uint8_t* bytes, const uint8_t* end) {
    m_next = bytes;
    // A null or reversed end gives an empty range.
    m_end = end && bytes && end >= bytes ? end : bytes;
    m_cache = 0;
    m_bits = 0;
    m_padBytes = 0;
}

uint32_t BitstreamReader::TakeByte() {
    if (m_next < m_end) return *m_next++;
    ++m_padBytes;
    return 0;
}

void BitstreamReader::Refill() {
    while (m_bits < 24) {
        m_cache = (m_cache << 8) | TakeByte();
        m_bits += 8;
    }
}

// For a one-byte buffer, the first refill adds 2 pad bytes: 16 - 24 = -8. After 8 bits are read
// the result is 0, and the ninth makes it 1, an overrun.
int64_t BitstreamReader::BitsConsumedPastEnd() const {
    // The cache holds m_bits unread bits, the newest of them from the pad bytes.
    int64_t pad_bits = m_padBytes * 8;
    return pad_bits - m_bits;
}

uint32_t BitstreamReader::GetBit() {
    if (m_bits == 0) Refill();
    --m_bits;
    return (m_cache >> m_bits) & 1;
}

uint32_t BitstreamReader::PeekBit() {
    if (m_bits == 0) Refill();
    return (m_cache >> (m_bits - 1)) & 1;
}

uint32_t BitstreamReader::GetBits(int32_t n) {
    if (n <= 0) return 0;
    // The cache guarantees just 24 bits, so 32 are read as 16 and 16.
    if (n > 24) {
        uint32_t high = GetBits(n - 16);
        return (high << 16) + GetBits(16);
    }
    if (n > m_bits) Refill();
    m_bits -= n;
    return (m_cache >> m_bits) & ((1u << n) - 1);
}

void BitstreamReader::SkipBits(uint32_t n) {
    if (static_cast<int64_t>(n) <= m_bits) {
        m_bits -= static_cast<int32_t>(n);
        return;
    }
    // With 5 bits cached and n = 30, k is 25: three bytes are stepped over and one bit is dropped
    // after the refill.
    uint32_t k = n - static_cast<uint32_t>(m_bits);
    m_bits = 0;
    uint32_t whole = k / 8;
    uint64_t left = static_cast<uint64_t>(m_end - m_next);
    if (whole <= left) {
        m_next += whole;
    } else {
        m_padBytes += whole - left;
        m_next = m_end;
    }
    Refill();
    m_bits -= static_cast<int32_t>(k % 8);
}

const uint8_t* BitstreamReader::BytePosition() const {
    int64_t back = (m_bits + 7) / 8 - m_padBytes;
    if (back < 0) return m_end;
    return m_next - back;
}

uint32_t BitstreamReader::GetUE() {
    // Codes of more than 31 leading zeros do not fit; past the end every bit reads 0, so stop.
    int32_t zeros = 0;
    while (PeekBit() == 0) {
        GetBit();
        if (++zeros > 31 || Overrun()) return 0xFFFFFFFFu;
    }
    // The leading 1 was peeked, not consumed, so it is part of this read: 00101 gives 5 - 1 = 4.
    // The largest code gives 0xFFFFFFFE, which keeps the failure value distinct.
    return static_cast<uint32_t>((static_cast<uint64_t>(GetBits(zeros + 1)) - 1) & 0xFFFFFFFFu);
}

int32_t BitstreamReader::GetSE() {
    int32_t zeros = 0;
    while (PeekBit() == 0) {
        GetBit();
        if (++zeros > 30 || Overrun()) return INT32_MIN;
    }
    // This read takes the leading 1 and leaves the last bit as the sign: 00101 gives 2, then -2.
    int32_t m = static_cast<int32_t>(GetBits(zeros));
    return GetBit() ? -m : m;
}

void H264BitstreamReader::Init(const uint8_t* bytes, const uint8_t* end) {
    BitstreamReader::Init(bytes, end);
    m_zeroRun = 0;
}

void H264BitstreamReader::Refill() {
    while (m_bits < 24) {
        // In 00 00 03 01 the 03 is dropped; a 03 that is the last byte is kept.
        if (m_zeroRun >= 2 && m_end - m_next >= 2 && m_next[0] == 0x03 && m_next[1] < 4) {
            ++m_next;
            m_zeroRun = 0;
        }
        uint32_t b = TakeByte();
        m_zeroRun = b == 0 ? m_zeroRun + 1 : 0;
        m_cache = (m_cache << 8) | b;
        m_bits += 8;
    }
}

}  // namespace UMC
