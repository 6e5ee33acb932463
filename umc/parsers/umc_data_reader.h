// Byte sources of the stream parsers, and the in-memory one.
#pragma once

#include <cstdint>

#include "umc/umc_defs.h"
#include "umc/umc_type.h"

namespace UMC {

class DataReaderParams {
    UMC_DECLARE_ROOT_TYPE(DataReaderParams)

public:
    DataReaderParams() = default;
    virtual ~DataReaderParams();
};

class ProxyReaderParams : public DataReaderParams {
    UMC_DECLARE_TYPE(ProxyReaderParams, DataReaderParams)

public:
    ProxyReaderParams() = default;
    ProxyReaderParams(const uint8_t* buffer, uint64_t size) : m_buffer(buffer), m_size(size) {}
    ~ProxyReaderParams() override;

    const uint8_t* m_buffer = nullptr;
    uint64_t m_size = 0;
};

inline ProxyReaderParams* CastToProxyReaderParams(DataReaderParams* p) { return CastTo<ProxyReaderParams>(p); }

class DataReader {
    UMC_DECLARE_ROOT_TYPE(DataReader)

public:
    DataReader() = default;
    virtual ~DataReader();

    virtual Result Init(DataReaderParams* params) = 0;
    virtual Result Close() = 0;
    virtual Result Reset() = 0;
    // size in: wanted; out: read. -895 when fewer were there.
    virtual Result ReadData(void* dst, uint32_t* size) = 0;
    virtual Result MovePosition(uint64_t n) = 0;
    // Copies without moving; offset counts from the current byte.
    virtual Result CacheData(void* dst, uint32_t* size, int32_t offset) = 0;
    virtual uint64_t GetPosition() = 0;
    virtual uint64_t GetSize() = 0;
    virtual Result SetPosition(uint64_t position);
    virtual Result Rewind(double relative) = 0;

    bool Stopped() const { return m_stop != 0; }

    DataReader(const DataReader&) = delete;
    DataReader& operator=(const DataReader&) = delete;

protected:
    const uint8_t* m_current = nullptr;
    const uint8_t* m_end = nullptr;
    uint8_t m_stop = 0;
};

// Reads memory the caller keeps alive; answers the type test as DataReader.
class ProxyReader : public DataReader {
public:
    ProxyReader() = default;
    ~ProxyReader() override;

    Result Init(DataReaderParams* params) override;
    Result Close() override;
    Result Reset() override;
    Result ReadData(void* dst, uint32_t* size) override;
    Result MovePosition(uint64_t n) override;
    Result CacheData(void* dst, uint32_t* size, int32_t offset) override;
    uint64_t GetPosition() override;
    uint64_t GetSize() override;
    Result Rewind(double relative) override;

    // The next byte (or the end); for parsers that view the reader's memory in place.
    const uint8_t* Current() const { return m_current; }
    uint64_t Remaining() const { return static_cast<uint64_t>(m_end - m_current); }

protected:
    const uint8_t* m_start = nullptr;
};

// Reads repeated while the reader says it has not enough data yet and is not stopped.
Result ReaderReadRetry(DataReader* reader, void* dst, uint32_t* size);
uint32_t ReaderReadU32BE(DataReader* reader);
uint16_t ReaderRead16Retry(DataReader* reader);
uint32_t ReaderRead32Retry(DataReader* reader);
uint32_t ReaderPeekU32BE(DataReader* reader, int32_t offset);

}  // namespace UMC
