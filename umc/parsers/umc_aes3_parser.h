// Strips the 4-byte packet headers of an AES3 payload stream held in the caller's media data.
#pragma once

#include "umc/parsers/umc_stream_parser.h"

namespace UMC {

class AES3Parser : public StreamParser {
    UMC_DECLARE_TYPE(AES3Parser, StreamParser)

public:
    AES3Parser();
    ~AES3Parser() override;

    Result Open(StreamParserParams* params) override;
    // Reads the next packet header (payload size in its first two bytes, big-endian).
    Result PeekPacket(MediaData* data, uint32_t* track) override;
    // Leaves data viewing the payload of the current packet that lies in it: after a header at
    // the start of its data, or, while a packet continues from an earlier buffer, from its start.
    Result ReadPacket(MediaData* data, uint32_t* track) override;

protected:
    ProxyReader* m_proxy = nullptr;
};

}  // namespace UMC
