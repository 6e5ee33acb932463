/*
 * Reads container bytes through a common reader interface, with ProxyReader serving a memory range
 * that it borrows and does not copy. Its reads and moves advance m_current towards m_end, while
 * CacheData looks ahead without moving. The free functions at the end build fixed-size integers on
 * top of a reader, repeating a read while it reports too little data and has not been stopped.
 */
#include "umc/parsers/umc_data_reader.h"

#include "primitives/dsp.h"

namespace UMC {

UMC_DEFINE_TYPE_NAME(DataReaderParams)
UMC_DEFINE_TYPE_NAME(ProxyReaderParams)
UMC_DEFINE_TYPE_NAME(DataReader)

DataReaderParams::~DataReaderParams() = default;
ProxyReaderParams::~ProxyReaderParams() = default;
DataReader::~DataReader() = default;
ProxyReader::~ProxyReader() = default;

// MovePosition takes an unsigned distance, so going back means rewinding and moving forward from
// the start. ProxyReader reports position 0, so there the argument counts from the current byte.
Result DataReader::SetPosition(uint64_t position) {
    uint64_t p = GetPosition();
    if (position >= p) return MovePosition(position - p);
    Rewind(0.0);
    return MovePosition(position);
}

Result ProxyReader::Init(DataReaderParams* params) {
    ProxyReaderParams* p = CastToProxyReaderParams(params);
    if (!p) return UMC_ERR_NULL_PTR;
    m_start = m_current = p->m_buffer;
    // A null buffer gives an empty range whatever size was passed.
    m_end = p->m_buffer ? p->m_buffer + p->m_size : p->m_buffer;
    return UMC_OK;
}

Result ProxyReader::Close() {
    m_start = m_current = m_end = nullptr;
    return UMC_OK;
}

Result ProxyReader::Reset() {
    m_current = m_start;
    return UMC_OK;
}

namespace {

void CopyOut(const uint8_t* src, void* dst, uint32_t n) {
    if (n > 0) dsp_copy_bytes(src, static_cast<uint8_t*>(dst), static_cast<int32_t>(n));
}

}  // namespace

// A short read still delivers what is there: asking for 10 with 4 left copies 4, sets *size to 4
// and returns end of stream.
Result ProxyReader::ReadData(void* dst, uint32_t* size) {
    if (!size) return UMC_ERR_NULL_PTR;
    Result r = UMC_OK;
    uint64_t left = Remaining();
    if (left < *size) {
        *size = static_cast<uint32_t>(left);
        r = UMC_ERR_END_OF_STREAM;
    }
    if (*size > 0 && !dst) return UMC_ERR_NULL_PTR;
    // dsp_copy_bytes takes an i32 count; larger reads go in pieces.
    uint32_t done = 0;
    while (done < *size) {
        uint32_t n = *size - done > 0x40000000u ? 0x40000000u : *size - done;
        CopyOut(m_current + done, static_cast<uint8_t*>(dst) + done, n);
        done += n;
    }
    m_current += *size;
    return r;
}

Result ProxyReader::MovePosition(uint64_t n) {
    uint64_t left = Remaining();
    // A move beyond the end is not refused; it parks the reader at the end.
    if (n > left) {
        m_current = m_end;
        return UMC_ERR_END_OF_STREAM;
    }
    m_current += n;
    return UMC_OK;
}

Result ProxyReader::CacheData(void* dst, uint32_t* size, int32_t offset) {
    if (!size) return UMC_ERR_NULL_PTR;
    uint64_t left = Remaining();
    // With 10 bytes left, offset 8 and a request for 4, 2 bytes are available. A negative offset,
    // or one past the end, gives 0.
    uint64_t avail = offset < 0 || static_cast<uint64_t>(offset) > left ? 0 : left - static_cast<uint64_t>(offset);
    Result r = UMC_OK;
    if (avail < *size) {
        *size = static_cast<uint32_t>(avail);
        r = UMC_ERR_END_OF_STREAM;
    }
    if (*size > 0) {
        if (!dst) return UMC_ERR_NULL_PTR;
        uint32_t done = 0;
        while (done < *size) {
            uint32_t n = *size - done > 0x40000000u ? 0x40000000u : *size - done;
            CopyOut(m_current + offset + done, static_cast<uint8_t*>(dst) + done, n);
            done += n;
        }
    }
    return r;
}

uint64_t ProxyReader::GetPosition() { return 0; }
// Together with the zero position above, the unread bytes look like the whole stream.
uint64_t ProxyReader::GetSize() { return Remaining(); }
Result ProxyReader::Rewind(double) { return UMC_ERR_UNSUPPORTED; }

Result ReaderReadRetry(DataReader* reader, void* dst, uint32_t* size) {
    if (!reader || !size) return UMC_ERR_NULL_PTR;
    // ReadData may overwrite *size with a short count, so the full request is restored before each
    // attempt.
    const uint32_t wanted = *size;
    Result r;
    do {
        *size = wanted;
        r = reader->ReadData(dst, size);
    } while (r == UMC_ERR_NOT_ENOUGH_DATA && !reader->Stopped());
    return r;
}

namespace {

uint32_t Read4(DataReader* reader, uint8_t b[4]) {
    uint32_t n = 4;
    // Zeroed first because the callers ignore the count: bytes that were not read count as 0 in
    // the value.
    b[0] = b[1] = b[2] = b[3] = 0;
    ReaderReadRetry(reader, b, &n);
    return n;
}

}  // namespace

uint32_t ReaderReadU32BE(DataReader* reader) {
    uint8_t b[4];
    Read4(reader, b);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint16_t ReaderRead16Retry(DataReader* reader) {
    uint8_t b[2] = {0, 0};
    uint32_t n = 2;
    ReaderReadRetry(reader, b, &n);
    // Low byte first: 34 12 gives 0x1234.
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t ReaderRead32Retry(DataReader* reader) {
    uint8_t b[4];
    Read4(reader, b);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint32_t ReaderPeekU32BE(DataReader* reader, int32_t offset) {
    uint8_t b[4] = {0, 0, 0, 0};
    uint32_t n = 4;
    // Does not retry or move the reader. A null reader gives 0, and with just AB CD left in a
    // ProxyReader the result is 0xABCD0000.
    if (reader) reader->CacheData(b, &n, offset);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

}  // namespace UMC
