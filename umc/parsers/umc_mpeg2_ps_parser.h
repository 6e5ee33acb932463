// MPEG-1 system and MPEG-2 program stream parsers, and the PES parser over a caller's buffer.
#pragma once

#include <cstdint>

#include "umc/parsers/umc_stream_parser.h"

namespace UMC {

// From an MPEG-4 ES descriptor of an initial object descriptor.
struct SlConfigRecord {
    uint16_t esId = 0;
    uint32_t avgBitrate = 0;
    uint8_t slPredefined = 0;  // the byte after the SLConfigDescriptor tag
    uint32_t decSpecificLength = 0;
    const uint8_t* decSpecific = nullptr;  // into the map's descriptor copy
};

struct ElementaryStreamRecord {
    uint8_t streamType = 0;
    uint16_t streamId = 0;
    uint32_t descriptorLength = 0;
    uint8_t* descriptors = nullptr;  // dsp_malloc copy
    SlConfigRecord* sl = nullptr;    // owned

    ~ElementaryStreamRecord() { Release(); }
    // Frees any previous copy; when the new one cannot be had the whole record is released.
    Result SetDescriptors(const uint8_t* bytes, uint32_t length);
    void Release();
};

struct ProgramMapRecord {
    uint8_t version = 0;
    uint16_t mapLength = 0;  // non-zero once a map was read
    int16_t program = 0;
    uint16_t programKey = 0;
    uint16_t descriptorLength = 0;
    uint8_t* descriptors = nullptr;
    uint32_t streamCount = 0;
    uint32_t streamCapacity = 0;  // records in the array
    ElementaryStreamRecord* streams = nullptr;

    ~ProgramMapRecord() { Release(); }
    void Release();
};

struct ProgramTable {
    uint16_t a = 0, b = 0;
    uint32_t count = 0;
    ProgramMapRecord* programs = nullptr;
};
void ReleaseProgramTable(ProgramTable* table);
int32_t FindProgram(const ProgramTable* table, uint16_t key);

struct TimePositionPoint {
    double time = 0;
    uint64_t position = 0;
    void Set(double t, uint64_t p) {
        time = t;
        position = p;
    }
};
double BytesPerSecond(const TimePositionPoint& a, const TimePositionPoint& b);

// 33-bit time stamp of 5 PES bytes, in 90 kHz ticks; and as seconds.
uint64_t DecodePtsTicks(const uint8_t* b);
double DecodePts(const uint8_t* b);
double DecodeScr(const uint8_t* b);

Result ParseIodDescriptor(ProgramMapRecord* map, const uint8_t* bytes, uint32_t length);

class Mpeg2PesParser : public StreamParser {
    UMC_DECLARE_TYPE(Mpeg2PesParser, StreamParser)

public:
    virtual Result ReadSystemClock(TimePositionPoint* out, uint64_t limit) = 0;
};

class Mpeg2PsParser : public Mpeg2PesParser {
    UMC_DECLARE_TYPE(Mpeg2PsParser, Mpeg2PesParser)

public:
    Mpeg2PsParser();
    ~Mpeg2PsParser() override;

    Result Open(StreamParserParams* params) override;
    Result Close() override;
    Result PeekPacket(MediaData* data, uint32_t* track) override;
    Result Reposition(uint64_t position) override;
    Result ReadSystemClock(TimePositionPoint* out, uint64_t limit) override;

    Result Resync();
    Result ReadPackHeader(uint32_t* offset);
    Result ReadPesHeader(PacketRecord* packet, uint32_t* offset, uint8_t continuation);
    Result ReadProgramStreamMap(ProgramMapRecord* map, uint32_t* offset, uint8_t force);
    Result RegisterMapTracks(ProgramMapRecord* map);
    int32_t ClassifyStream(uint32_t streamId, uint8_t* added);
    uint32_t PeekByte(uint32_t offset);

    const ProgramMapRecord& ProgramMap() const { return m_map; }

protected:
    // Exactly n bytes at offset, or false (then the packet state is 2).
    bool Cache(uint8_t* dst, uint32_t n, uint32_t offset);

    ProgramMapRecord m_map;
};

// Parses the PES packets held in the caller's own media data: each ReadPacket leaves data
// viewing the payload of the first packet in it (inside data's buffer, which it never replaces).
class PesParser : public Mpeg2PsParser {
    UMC_DECLARE_TYPE(PesParser, Mpeg2PsParser)

public:
    PesParser();
    ~PesParser() override;

    Result Open(StreamParserParams* params) override;
    Result ReadPacket(MediaData* data, uint32_t* track) override;

protected:
    ProxyReader* m_proxy = nullptr;
};

}  // namespace UMC
