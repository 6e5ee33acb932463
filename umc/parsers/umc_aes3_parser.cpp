/*
 * Cuts a stream of length-prefixed packets into payload views without copying the payload.
 * ReadPacket points the proxy reader at the caller's bytes, has PeekPacket read a header when one
 * is due, and then narrows the caller's data to the payload present. m_packetState carries over
 * between calls: 0 expects a header, 1 means payload is still owed, and 2 makes further reads
 * report end of stream.
 */
#include "umc/parsers/umc_aes3_parser.h"

#include <new>

namespace UMC {

UMC_DEFINE_TYPE_NAME(AES3Parser)

AES3Parser::AES3Parser() { m_proxy = new (std::nothrow) ProxyReader; }

// The base class was handed the proxy as its reader, so it is closed before the proxy is deleted.
AES3Parser::~AES3Parser() {
    Close();
    delete m_proxy;
}

Result AES3Parser::Open(StreamParserParams* params) {
    if (!params) return UMC_ERR_NULL_PTR;
    // The constructor cannot report a failed allocation, so it surfaces here.
    if (!m_proxy) return UMC_ERR_ALLOC;
    params->m_reader = m_proxy;
    return StreamParser::Open(params);
}

Result AES3Parser::PeekPacket(MediaData* data, uint32_t* track) {
    if (!IsOpen()) return UMC_ERR_NOT_INITIALIZED;
    if (!data || !track) return UMC_ERR_NULL_PTR;
    m_packet->size = 0;
    uint8_t b[4];
    uint32_t n = 4;
    if (m_reader->CacheData(b, &n, 0) == UMC_OK && n == 4) {
        m_packet->size = uint32_t(b[0]) << 8 | b[1];
        m_packet->offset = 4;
        m_packetState = 1;
        return UMC_OK;
    }
    m_packetState = 2;
    return UMC_ERR_END_OF_STREAM;
}

Result AES3Parser::ReadPacket(MediaData* data, uint32_t* track) {
    if (!IsOpen()) return UMC_ERR_NOT_INITIALIZED;
    if (!data) return UMC_ERR_NULL_PTR;
    // The caller's valid bytes are the input; its buffer stays its own.
    const uint8_t* start = data->GetDataPointer();
    uint64_t size = start ? data->GetDataSize() : 0;
    // The cap keeps the pointer move below within int32_t.
    if (size > 0x7FFFFFFF) size = 0x7FFFFFFF;
    ProxyReaderParams rp(start, size);
    m_proxy->Init(&rp);
    if (m_packetState == 2) return UMC_ERR_END_OF_STREAM;
    if (!track) return UMC_ERR_NULL_PTR;
    Result r = UMC_OK;
    if (m_packetState == 0) {
        r = PeekPacket(data, track);
        if (r != UMC_OK) return r;
        r = m_proxy->MovePosition(4);
        if (r == UMC_ERR_END_OF_STREAM) {
            m_packetState = 2;
            return r;
        }
    }
    *track = 0;
    const uint64_t left = m_proxy->Remaining();
    // A 384-byte packet with 100 bytes left yields a view of 100; 284 stay owed and the next
    // buffer continues from its first byte.
    const uint64_t view = m_packet->size < left ? m_packet->size : left;
    if (start) {
        // Must come before the proxy moves past the payload, since Current() still marks the
        // payload's start here.
        data->MoveDataPointer(static_cast<int32_t>(m_proxy->Current() - start));
        data->SetDataSize(view);
    }
    data->SetTime(m_packet->pts, m_packet->dts);
    m_proxy->MovePosition(view);
    m_packet->size -= static_cast<uint32_t>(view);
    m_packetState = m_packet->size == 0 ? 0 : 1;
    return r;
}

}  // namespace UMC
