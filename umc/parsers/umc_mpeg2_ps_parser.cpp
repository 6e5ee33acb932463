/*
 * Splits MPEG-1 and MPEG-2 program streams, or PES packets handed over singly, into payloads that
 * belong to tracks. PeekPacket drives the work: it looks at the start code under the reader, lets
 * the matching header routine fill m_packet, and steps over units without payload until a packet
 * with a known track turns up. A program stream map, when one comes before the first track,
 * decides the track types; without it the stream id does. m_packetState links the calls: 0 means
 * search, 1 means a found packet is still pending, 2 means the data has ended. PesParser runs the
 * same search over the caller's buffer through a proxy reader.
 */
#include "umc/parsers/umc_mpeg2_ps_parser.h"

#include <algorithm>
#include <new>

#include "primitives/dsp.h"
#include "umc/parsers/umc_bytes.h"
#include "umc/parsers/umc_bitstream_reader.h"

namespace UMC {

UMC_DEFINE_TYPE_NAME(Mpeg2PesParser)
UMC_DEFINE_TYPE_NAME(Mpeg2PsParser)
UMC_DEFINE_TYPE_NAME(PesParser)

// ---- records ----

void ElementaryStreamRecord::Release() {
    dsp_free(descriptors);
    descriptors = nullptr;
    descriptorLength = 0;
    delete sl;
    sl = nullptr;
    streamType = 0;
    streamId = 0;
}

// The old bytes are freed first, so the input must not point into this record's own descriptors. A
// length of 0 leaves the record without any. If the allocation fails the whole record is released,
// its type and id included.
Result ElementaryStreamRecord::SetDescriptors(const uint8_t* bytes, uint32_t length) {
    dsp_free(descriptors);
    descriptors = nullptr;
    descriptorLength = 0;
    if (length == 0) return UMC_OK;
    descriptors = static_cast<uint8_t*>(dsp_malloc(static_cast<int32_t>(length)));
    if (!descriptors) {
        Release();
        return UMC_ERR_ALLOC;
    }
    dsp_copy_bytes(bytes, descriptors, static_cast<int32_t>(length));
    descriptorLength = length;
    return UMC_OK;
}

void ProgramMapRecord::Release() {
    if (streams) {
        // The walk goes by capacity, not by streamCount: the count is set only after a map has
        // been read completely, and a read that fails halfway must still free the records already
        // filled.
        for (uint32_t i = streamCapacity; i-- > 0;) streams[i].Release();
        delete[] streams;
    }
    streams = nullptr;
    streamCount = streamCapacity = 0;
    dsp_free(descriptors);
    descriptors = nullptr;
    version = 0;
    mapLength = 0;
    descriptorLength = 0;
    programKey = 0;
}

void ReleaseProgramTable(ProgramTable* table) {
    if (!table) return;
    delete[] table->programs;
    table->programs = nullptr;
    table->count = 0;
    table->a = table->b = 0;
}

// Returns the index of the first program with this key, or -1 when there is none or the table is
// null.
int32_t FindProgram(const ProgramTable* table, uint16_t key) {
    if (!table) return -1;
    for (uint32_t i = 0; i < table->count; ++i)
        if (table->programs[i].programKey == key) return static_cast<int32_t>(i);
    return -1;
}

// The times are the divisor, so the two points must differ in time. Points 2 seconds and 1,000,000
// bytes apart give 500,000 bytes per second.
double BytesPerSecond(const TimePositionPoint& a, const TimePositionPoint& b) {
    return static_cast<double>(b.position - a.position) / (b.time - a.time);
}

// Gathers the 33-bit stamp from five bytes, leaving out the marker bits at the bottom of bytes 0,
// 2 and 4. The bytes 21 00 05 BF 21 give 65536 + 24448 + 16 = 90000 ticks, which is one second.
uint64_t DecodePtsTicks(const uint8_t* b) {
    return (uint64_t((b[0] >> 1) & 7) << 30) | (uint64_t(b[1]) << 22) | (uint64_t(b[2] >> 1) << 15) |
           (uint64_t(b[3]) << 7) | (b[4] >> 1);
}

double DecodePts(const uint8_t* b) { return static_cast<double>(DecodePtsTicks(b)) / 90000.0; }

double DecodeScr(const uint8_t* b) {
    // 13818-1 pack header: base[32..30] at bits 5..3 of b0, base[29..15], base[14..0], extension 9 bits.
    uint64_t base = (uint64_t((b[0] >> 3) & 7) << 30) | (uint64_t(b[0] & 3) << 28) | (uint64_t(b[1]) << 20) |
                    (uint64_t(b[2] >> 3) << 15) | (uint64_t(b[2] & 3) << 13) | (uint64_t(b[3]) << 5) | (b[4] >> 3);
    // The base counts at 90 kHz and the extension at 27 MHz, 300 extension steps to one base step.
    // A base of 90000 with extension 0 makes 27,000,000, or 1.0 second.
    uint64_t ext = (uint64_t(b[4] & 3) << 7) | (b[5] >> 1);
    return static_cast<double>(base * 300 + ext) / 27000000.0;
}

namespace {

bool IsStartCode(const uint8_t* b) { return b[0] == 0 && b[1] == 0 && b[2] == 1; }

// Ids whose packets carry the optional header with time stamps. 0xBF is left out because its
// payload follows the length field directly; PeekPacket handles it in a branch of its own.
bool IsPesStreamId(uint32_t id) {
    return (id >= 0xC0 && id <= 0xEF) || id == 0xBD || (id >= 0xFA && id <= 0xFE);
}

// Walks tag-length descriptors.
struct DescriptorCursor {
    const uint8_t* p;
    uint32_t left;
    // The next descriptor's body, or null when none is complete.
    const uint8_t* Next(uint8_t* tag, uint8_t* length) {
        if (left < 2) return nullptr;
        *tag = p[0];
        *length = p[1];
        if (left < uint32_t(*length) + 2) return nullptr;
        // A descriptor of length 0 still gives a non-null body, which may be the end of the data,
        // so callers test the length before they read from it.
        const uint8_t* body = p + 2;
        p += *length + 2;
        left -= *length + 2;
        return body;
    }
};

// Each byte gives seven bits and its top bit says that another follows. 81 05 reads as 1 * 128 + 5
// = 133. At most four bytes are taken, which keeps the result below 2^28.
uint32_t ReadExpandableLength(BitstreamReader& br) {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t b = br.GetBits(8);
        n = (n << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    return n;
}

}  // namespace

// Walks the elementary stream descriptors inside an initial object descriptor and attaches a
// decoder configuration to each map stream with the same ES id. A stream states its id in its own
// tag 31 descriptor, so the map's streams must be filled in first. Descriptors that match no
// stream are passed over, and a different tag ends the walk with UMC_OK.
Result ParseIodDescriptor(ProgramMapRecord* map, const uint8_t* bytes, uint32_t length) {
    if (!map || !bytes) return UMC_ERR_NULL_PTR;
    const uint8_t* const end = bytes + length;
    BitstreamReader br;
    br.Init(bytes, end);
    auto consumed = [&]() -> uint64_t { return static_cast<uint64_t>(br.BytePosition() - bytes); };

    if (br.GetBits(8) != 2) return UMC_ERR_FAILED;
    uint32_t iodLength = ReadExpandableLength(br);
    if (br.Overrun() || consumed() + iodLength > length) return UMC_ERR_FAILED;
    br.SkipBits(10);
    if (br.GetBit() != 0) return UMC_ERR_FAILED;  // URL_Flag
    // With the 10 bits and the flag before them, these 45 bits make 7 whole bytes, so the loop
    // starts on a byte boundary.
    br.SkipBits(5 + 40);
    for (;;) {
        if (br.Overrun() || consumed() >= length) return UMC_OK;
        if (br.GetBits(8) != 3) return UMC_OK;
        uint32_t esLength = ReadExpandableLength(br);
        uint64_t esStart = consumed();
        // Both ends count from bytes. The reader is set to this end for the next round, whatever
        // part of the descriptor was read, so trailing fields need no parsing.
        uint64_t esEnd = esStart + esLength;
        if (br.Overrun() || esEnd > length) return UMC_ERR_FAILED;
        uint32_t esId = br.GetBits(16);

        ElementaryStreamRecord* target = nullptr;
        for (uint32_t i = 0; i < map->streamCount && !target; ++i) {
            DescriptorCursor c{map->streams[i].descriptors, map->streams[i].descriptorLength};
            uint8_t tag, len;
            while (const uint8_t* body = c.Next(&tag, &len)) {
                if (tag == 31 && len >= 2) {
                    if (ReadBE16(body) == esId) target = &map->streams[i];
                    // Only the first usable tag 31 descriptor of a stream counts, whether or not
                    // its id matches.
                    break;
                }
            }
        }
        if (target) {
            uint32_t dependence = br.GetBit(), url = br.GetBit(), ocr = br.GetBit();
            br.SkipBits(5);
            // The three flags announce optional fields that lie in this order, and each one
            // present must be skipped for the decoder configuration tag to be next.
            if (dependence) br.SkipBits(16);
            if (url) br.SkipBits(8 * br.GetBits(8));
            if (ocr) br.SkipBits(16);
            if (br.GetBits(8) != 4) return UMC_ERR_FAILED;
            ReadExpandableLength(br);
            // Object type, stream type, buffer size and maximum bitrate are passed over; the
            // average bitrate closes the fixed part and is the one value kept.
            br.SkipBits(16 + 24 + 32);
            uint32_t avgBitrate = br.GetBits(32);
            if (br.Overrun() || consumed() > esEnd) return UMC_ERR_FAILED;
            if (br.GetBits(8) != 5) return UMC_ERR_FAILED;
            uint32_t n = ReadExpandableLength(br);
            uint64_t at = consumed();
            // Tested before the skip, so that the n bytes recorded below lie wholly inside the
            // descriptor.
            if (br.Overrun() || at + n > esEnd) return UMC_ERR_FAILED;
            br.SkipBits(8 * n);
            if (br.GetBits(8) != 6) return UMC_ERR_FAILED;
            uint32_t predefined = br.GetBits(8);
            if (br.Overrun() || consumed() > esEnd) return UMC_ERR_FAILED;
            // Created only after the fields have been checked, so a malformed descriptor leaves an
            // earlier configuration in place. When two descriptors name the same stream, the later
            // one wins.
            SlConfigRecord* sl = new (std::nothrow) SlConfigRecord;
            if (!sl) return UMC_ERR_ALLOC;
            sl->esId = static_cast<uint16_t>(esId);
            sl->avgBitrate = avgBitrate;
            sl->slPredefined = static_cast<uint8_t>(predefined);
            sl->decSpecificLength = n;
            // This points into the caller's bytes and is no copy. RegisterMapTracks passes the
            // map's own descriptors, so the pointer holds only as long as those do.
            sl->decSpecific = bytes + at;
            delete target->sl;
            target->sl = sl;
        }
        if (esEnd >= length) return UMC_OK;
        br.Init(bytes + esEnd, end);
    }
}

// ---- Mpeg2PsParser ----

Mpeg2PsParser::Mpeg2PsParser() = default;
Mpeg2PsParser::~Mpeg2PsParser() { m_map.Release(); }

// A second Open without Close fails and leaves the running state alone.
Result Mpeg2PsParser::Open(StreamParserParams* params) {
    if (IsOpen()) return UMC_ERR_FAILED;
    Result r = StreamParser::Open(params);
    m_systemType = 0;  // the pack headers set it
    m_map.Release();
    return r;
}

Result Mpeg2PsParser::Close() {
    if (!IsOpen()) return UMC_ERR_NOT_INITIALIZED;
    m_map.Release();
    return StreamParser::Close();
}

// Reads n bytes at an offset from the reader's position. A short read is taken as the end of the
// data and sets m_packetState to 2, after which PeekPacket refuses to search. Offsets that do not
// fit a signed 32-bit value count as short reads.
bool Mpeg2PsParser::Cache(uint8_t* dst, uint32_t n, uint32_t offset) {
    uint32_t got = n;
    if (offset > 0x7FFFFFFFu) got = 0;
    else m_reader->CacheData(dst, &got, static_cast<int32_t>(offset));
    if (got == n) return true;
    m_packetState = 2;
    return false;
}

// Unlike Cache this leaves m_packetState alone, and it gives 0 when the parser is closed or the
// offset is too large. A caller cannot tell that from a real zero byte.
uint32_t Mpeg2PsParser::PeekByte(uint32_t offset) {
    uint8_t b = 0;
    uint32_t n = 1;
    if (IsOpen() && offset <= 0x7FFFFFFFu) m_reader->CacheData(&b, &n, static_cast<int32_t>(offset));
    return b;
}

// Looks for a header within the next 65536 offsets and accepts it only if its length leads to
// another start code of 0xBA or above, since the byte pattern alone can occur inside payload. The
// reader moves only on success; giving up is reported as the end of the stream.
Result Mpeg2PsParser::Resync() {
    uint8_t b[14];
    for (uint32_t k = 0; k < 65536; ++k) {
        uint32_t n = 4;
        m_reader->CacheData(b, &n, static_cast<int32_t>(k));
        if (n < 4) {
            m_packetState = 2;
            return UMC_ERR_END_OF_STREAM;
        }
        if (!IsStartCode(b) || b[3] < 0xBA) continue;
        if (!Cache(b, 14, k)) return UMC_ERR_END_OF_STREAM;
        uint32_t length;
        if (b[3] == 0xBA) {
            if ((b[4] & 0xC0) == 0x40 && m_systemType != MPEG1_SYSTEM_STREAM) {
                m_systemType = MPEG2_PROGRAMM_STREAM;
                // The low three bits of byte 13 count the stuffing bytes: 0xFB means 3, so the
                // pack header is 17 bytes long.
                length = 14 + (b[13] & 7);
            } else if ((b[4] & 0xF0) == 0x20 && m_systemType != MPEG2_PROGRAMM_STREAM) {
                m_systemType = MPEG1_PROGRAMM_STREAM;
                length = 12;
            } else {
                continue;
            }
        } else {
            length = ReadBE16(b + 4);
            // Without a length there is no following header to check against, so the candidate is
            // dropped.
            if (length == 0) continue;
            // The length field does not count the start code and itself. A value of 2028 puts the
            // next header 2034 bytes on.
            length += 6;
        }
        uint8_t next[4];
        if (!Cache(next, 4, k + length)) return UMC_ERR_END_OF_STREAM;
        if (IsStartCode(next) && next[3] >= 0xBA) {
            m_reader->MovePosition(k);
            return UMC_OK;
        }
    }
    return UMC_ERR_END_OF_STREAM;
}

// Passes over a pack header and a system header directly behind it. The offset is updated only on
// success. The first pack header fixes the system type; a later one of the other kind is
// UMC_ERR_INVALID_STREAM, which PeekPacket treats as a false start code.
Result Mpeg2PsParser::ReadPackHeader(uint32_t* offset) {
    uint32_t o = *offset;
    uint8_t b[14];
    if (!Cache(b, 14, o)) return UMC_ERR_END_OF_STREAM;
    if (!IsStartCode(b) || b[3] != 0xBA) return UMC_ERR_INVALID_STREAM;
    if ((b[4] & 0xC0) == 0x40) {
        if (m_systemType != 0 && m_systemType != MPEG2_PROGRAMM_STREAM) return UMC_ERR_INVALID_STREAM;
        m_systemType = MPEG2_PROGRAMM_STREAM;
        o += 14 + (b[13] & 7);
    } else if ((b[4] & 0xF0) == 0x20) {
        if (m_systemType != 0 && m_systemType != MPEG1_PROGRAMM_STREAM) return UMC_ERR_INVALID_STREAM;
        m_systemType = MPEG1_PROGRAMM_STREAM;
        o += 12;
    } else {
        return UMC_ERR_INVALID_STREAM;
    }
    if (!Cache(b, 6, o)) return UMC_ERR_END_OF_STREAM;
    if (IsStartCode(b) && b[3] == 0xBB) o += 6 + ReadBE16(b + 4);
    *offset = o;
    return UMC_OK;
}

// Reads one packet header and leaves both the offset and packet->offset at the first payload byte.
// Stamps that are absent become kNoTime. With continuation set, the stream id of the packet stays
// as it was, and so does its size when the MPEG-2 syntax applies.
Result Mpeg2PsParser::ReadPesHeader(PacketRecord* packet, uint32_t* offset, uint8_t continuation) {
    uint32_t o = *offset;
    uint8_t b[34];
    if (!Cache(b, 9, o)) return UMC_ERR_END_OF_STREAM;
    if (!IsStartCode(b) || !IsPesStreamId(b[3])) return UMC_ERR_INVALID_STREAM;
    if (!continuation) packet->streamId = b[3];
    const uint32_t L = ReadBE16(b + 4);
    packet->pts = packet->dts = kNoTime;

    // Without a pack header to say which, the marker bits of the header choose its syntax.
    bool mpeg2 = continuation || m_systemType == MPEG2_PROGRAMM_STREAM;
    // A sixth byte of 0x84 has the top bits 10 and selects MPEG-2; stuffing of 0xFF or an MPEG-1
    // stamp starting with 0x21 does not.
    if (m_systemType != MPEG2_PROGRAMM_STREAM && m_systemType != MPEG1_PROGRAMM_STREAM) mpeg2 = (b[6] & 0xC0) == 0x80;

    if (mpeg2) {
        // The two flag bits: 2 announces a PTS, 3 a PTS and a DTS, 0 neither; 1 is forbidden and
        // rejected below. h counts the header bytes after the first nine, so the payload starts at
        // o + 9 + h.
        const uint32_t f = b[7] >> 6;
        const uint32_t h = b[8];
        // Outside a program stream (a PES packet handed over on its own, as a transport stream
        // carries video) a length of 0 means the packet runs to the end of the data.
        const bool unbounded = L == 0 && !continuation && m_systemType == 0 && (b[3] & 0xF0) == 0xE0;
        if (L == 0 && !continuation && !unbounded) return UMC_ERR_INVALID_STREAM;
        if (L > 0 && L < h + 3) return UMC_ERR_INVALID_STREAM;
        // The stamps must lie inside the header they are announced in.
        if (((f & 2) && h < 5) || (f == 3 && h < 10) || f == 1) return UMC_ERR_INVALID_STREAM;
        uint8_t t[10];
        uint32_t stamps = f == 3 ? 10 : (f & 2) ? 5 : 0;
        if (!Cache(t, stamps, o + 9)) return UMC_ERR_END_OF_STREAM;
        if (f & 2) packet->pts = Mpeg90kTo100ns(DecodePtsTicks(t));
        if (f == 3) packet->dts = Mpeg90kTo100ns(DecodePtsTicks(t + 5));
        if (unbounded) {
            const uint64_t left = m_reader->GetSize();
            // The size is capped to fit its 32-bit field. A packet with nothing behind its header
            // is refused, because a size of 0 would mean a unit without payload to PeekPacket.
            packet->size = left > o + 9 + h ? static_cast<uint32_t>(std::min<uint64_t>(left - (o + 9 + h), 0x7FFFFFFF)) : 0;
            if (packet->size == 0) return UMC_ERR_INVALID_STREAM;
        } else if (!continuation) {
            // The length also covers h and the three bytes before the optional part. A length of
            // 2028 with h = 5 leaves 2020 payload bytes starting 14 bytes into the packet, and 14
            // + 2020 = 6 + 2028.
            packet->size = L - h - 3;
            // Several streams share private stream 1, and the first payload byte tells them apart.
            // It replaces the id, so each substream gets its own track. The byte itself remains in
            // the payload here; PeekPacket cuts it off where the track type calls for that.
            if (packet->streamId == 0xBD && packet->size > 0) {
                uint8_t sub;
                if (!Cache(&sub, 1, o + 9 + h)) return UMC_ERR_END_OF_STREAM;
                packet->streamId = sub;
            }
        }
        o += h + 9;
    } else {
        // MPEG-1 packet header: stuffing, STD buffer, time stamps, all inside the packet.
        const uint32_t avail = L + 6 < 34 ? L + 6 : 34;
        if (avail > 9 && !Cache(b + 9, avail - 9, o + 9)) return UMC_ERR_END_OF_STREAM;
        uint32_t i = 6;
        for (int s = 0; s < 16 && i < avail && (b[i] & 0x80); ++s) ++i;
        if (i < avail && (b[i] & 0xC0) == 0x40) i += 2;
        if (i >= avail) return UMC_ERR_INVALID_STREAM;
        // The top four bits tell the cases apart: 2 is a PTS alone, 3 a PTS followed by a DTS, and
        // the byte 0x0F stands for no stamps.
        if ((b[i] & 0xF0) == 0x20) {
            if (i + 5 > avail) return UMC_ERR_INVALID_STREAM;
            packet->pts = Mpeg90kTo100ns(DecodePtsTicks(b + i));
            i += 5;
        } else if ((b[i] & 0xF0) == 0x30) {
            if (i + 10 > avail) return UMC_ERR_INVALID_STREAM;
            packet->pts = Mpeg90kTo100ns(DecodePtsTicks(b + i));
            packet->dts = Mpeg90kTo100ns(DecodePtsTicks(b + i + 5));
            i += 10;
        } else if (b[i] == 0x0F) {
            i += 1;
        } else {
            return UMC_ERR_INVALID_STREAM;
        }
        if (i > L + 6) return UMC_ERR_INVALID_STREAM;
        // i counts from the start code, hence the 6. With a length of 2028 and only a PTS, i is 11
        // and 2023 bytes remain.
        packet->size = L + 6 - i;
        if (!continuation && packet->streamId == 0xBD && packet->size > 0) {
            uint8_t sub;
            if (!Cache(&sub, 1, o + i)) return UMC_ERR_END_OF_STREAM;
            packet->streamId = sub;
        }
        o += i;
    }
    packet->offset = o;
    *offset = o;
    return UMC_OK;
}

// Fills the map from a program stream map. Once a map is held, others are skipped unless force is
// set; a forced re-read refreshes the stream records but keeps the first map's version, program
// descriptors and stream count. Failing allocations release the whole map.
Result Mpeg2PsParser::ReadProgramStreamMap(ProgramMapRecord* map, uint32_t* offset, uint8_t force) {
    const uint32_t o = *offset;
    uint8_t h[6];
    if (!Cache(h, 6, o)) return UMC_ERR_END_OF_STREAM;
    if (!IsStartCode(h) || h[3] != 0xBC) return UMC_ERR_INVALID_STREAM;
    const uint32_t L = ReadBE16(h + 4);
    if (map->mapLength != 0 && !force) {
        // Kept the first map: this one is passed over whole, so that the search moves on.
        *offset = o + 6 + L;
        return UMC_OK;
    }
    // Ten bytes are the least a map needs: two of flags, two length fields of two bytes and the
    // four of the CRC. The upper limit is also what the buffer m is sized for.
    if (L < 10 || L > 1018) return UMC_ERR_INVALID_STREAM;
    uint8_t m[6 + 1018];
    dsp_copy_bytes(h, m, 6);
    if (!Cache(m + 6, L, o + 6)) return UMC_ERR_END_OF_STREAM;

    const uint8_t version = m[6] & 0x1F;
    const uint32_t P = ReadBE16(m + 8);
    // Each length is tested before it is used to find the next field. With L = 18 and P = 0, E can
    // be at most 8, room for two entries without descriptors.
    if (P + 10 > L) return UMC_ERR_INVALID_STREAM;
    const uint32_t E = ReadBE16(m + 10 + P);
    // Entries and the CRC_32 after them lie inside the map.
    if (P + E + 10 > L) return UMC_ERR_INVALID_STREAM;

    // The first pass counts the entries and checks each one against E, so the second pass can
    // follow the lengths without testing them again and nothing is allocated for a malformed map.
    uint32_t count = 0;
    for (uint32_t used = 0; used + 4 <= E;) {
        uint32_t info = ReadBE16(m + 12 + P + used + 2);
        if (used + 4 + info > E) return UMC_ERR_INVALID_STREAM;
        used += 4 + info;
        ++count;
    }

    bool allocated = false;
    if (!map->streams) {
        if (count) {
            map->streams = new (std::nothrow) ElementaryStreamRecord[count];
            if (!map->streams) {
                map->Release();
                return UMC_ERR_ALLOC;
            }
        }
        map->streamCapacity = count;
        // The program descriptors follow program_stream_info_length.
        dsp_free(map->descriptors);
        map->descriptors = nullptr;
        map->descriptorLength = 0;
        if (P) {
            map->descriptors = static_cast<uint8_t*>(dsp_malloc(static_cast<int32_t>(P)));
            if (!map->descriptors) {
                map->Release();
                return UMC_ERR_ALLOC;
            }
            dsp_copy_bytes(m + 10, map->descriptors, static_cast<int32_t>(P));
        }
        map->descriptorLength = static_cast<uint16_t>(P);
        allocated = true;
    }

    // Entries start after the 6-byte start code and length, two bytes of flags, the P length, P
    // bytes of descriptors and the E length: 6 + 2 + 2 + P + 2.
    uint32_t q = P + 12;
    // A re-read map fills no more records than the first one made.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t len = ReadBE16(m + q + 2);
        if (i < map->streamCapacity) {
            ElementaryStreamRecord& s = map->streams[i];
            s.streamType = m[q];
            s.streamId = m[q + 1];
            Result r = s.SetDescriptors(m + q + 4, len);
            if (r != UMC_OK) {
                map->Release();
                return r;
            }
        }
        q += 4 + len;
    }
    // Set last, because a non-zero mapLength is what marks the map as held, both here and in
    // ClassifyStream.
    if (allocated) {
        map->streamCount = count;
        map->mapLength = static_cast<uint16_t>(L);
        map->version = version;
    }
    *offset = o + q + 4;
    return UMC_OK;
}

// Turns the map's streams into tracks. The stream type gives a first guess, and the stream's
// descriptors then refine or replace it. Streams that already have a track keep their present
// setup.
Result Mpeg2PsParser::RegisterMapTracks(ProgramMapRecord* map) {
    {
        // This has to run before the streams are visited, as the tag 31 case below looks up the
        // configurations attached here. Two bytes precede the object descriptor in a tag 29 body,
        // hence the offset of 2.
        DescriptorCursor c{map->descriptors, map->descriptorLength};
        uint8_t tag, len;
        while (const uint8_t* body = c.Next(&tag, &len))
            if (tag == 29 && len > 2) ParseIodDescriptor(map, body + 2, len - 2u);
    }
    for (uint32_t i = 0; i < map->streamCount; ++i) {
        ElementaryStreamRecord& s = map->streams[i];
        uint8_t added = 0;
        int32_t index = FindOrAddTrack(s.streamId, &added);
        if (index < 0 || !added) continue;
        Mpeg2TrackInfo* track = TrackAt(static_cast<uint32_t>(index));
        track->m_program = static_cast<uint32_t>(static_cast<int32_t>(map->program));
        uint32_t type = 0, audioType = 0;
        // An unknown type, including 6 for private data, stays 0 for now; only a descriptor can
        // still name such a stream. Where audioType is left at 0, the audio stream type is derived
        // from the track type.
        switch (s.streamType) {
        case 1: type = TRACK_MPEG1V; break;
        case 2: type = TRACK_MPEG2V; break;
        case 3: type = TRACK_MPEGA; audioType = MPEG1_AUDIO; break;
        case 4: type = TRACK_MPEGA; audioType = MPEG2_AUDIO; break;
        case 15: type = TRACK_AAC; break;
        case 16: type = TRACK_MPEG4V; break;
        case 17: type = TRACK_AAC; audioType = AAC_MP4_AUDIO; break;
        case 26: case 27: type = TRACK_H264; break;
        case 129: type = TRACK_AC3; break;
        case 131: type = TRACK_LPCM; break;
        default: break;
        }
        // The old info goes before m_type changes and the new one is made after it, since
        // AllocateStreamInfo gets nothing but the track to choose from. The descriptor cases keep
        // the same order.
        ReleaseStreamInfo(track);
        track->m_type = type;
        Result r = AllocateStreamInfo(track);
        if (r != UMC_OK) return r;
        if (AudioFormatInfo* a = track->Audio()) a->streamType = audioType ? audioType : TrackTypeToStreamType(type);

        DescriptorCursor c{s.descriptors, s.descriptorLength};
        uint8_t tag, len;
        while (const uint8_t* body = c.Next(&tag, &len)) {
            if (tag == 2 && len >= 1 && track->Video()) {
                static constexpr double kRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
                // Bits 6 to 3 hold the frame rate code and bit 2 marks MPEG-1 only. For 0x1A the
                // code is 3, so 25 frames per second, and the clear bit 2 means MPEG-2. Codes
                // above 8 give a rate of 0.
                uint32_t code = (body[0] >> 3) & 15;
                VideoStreamInfo* v = track->Video();
                v->frameRate = code < 9 ? kRates[code] : 0;
                bool mpeg1 = (body[0] & 4) != 0;
                v->streamType = mpeg1 ? MPEG1_VIDEO : MPEG2_VIDEO;
                track->m_type = mpeg1 ? TRACK_MPEG1V : TRACK_MPEG2V;
            } else if (tag == 3 && len >= 1 && track->Audio()) {
                static constexpr uint32_t kTypes[7] = {0, MPEG2_L1_AUDIO, MPEG2_L2_AUDIO, MPEG2_L3_AUDIO,
                                                       MPEG1_L1_AUDIO, MPEG1_L2_AUDIO, MPEG1_L3_AUDIO};
                uint32_t id = (body[0] >> 6) & 1, c2 = (body[0] >> 4) & 3;
                track->Audio()->streamType = kTypes[3 * id + ((4 - c2) & 3)];
                track->m_type = TRACK_MPEGA;
            } else if ((tag == 0x6A || tag == 0x7A) && s.streamType == 6) {
                ReleaseStreamInfo(track);
                track->m_type = TRACK_AC3;
                if ((r = AllocateStreamInfo(track)) != UMC_OK) return r;
                track->Audio()->streamType = AC3_AUDIO;
                track->Audio()->streamId = track->m_streamId;
            } else if ((tag == 0x46 || tag == 0x56) && s.streamType == 6 && len >= 5) {
                ReleaseStreamInfo(track);
                track->m_type = TRACK_TELETEXT;
                if ((r = AllocateStreamInfo(track)) != UMC_OK) return r;
                TeletextInfo* t = static_cast<TeletextInfo*>(track->m_streamInfo);
                t->language[0] = body[0];
                t->language[1] = body[1];
                t->language[2] = body[2];
                t->zero = 0;
                // The byte is split into five bits of type and three of magazine: 0x0A is type 1,
                // magazine 2. Only the first page entry of the descriptor is used.
                t->type = body[3] >> 3;
                t->magazine = body[3] & 7;
                t->page = body[4];
            } else if (tag == 0x45 && s.streamType == 6) {
                ReleaseStreamInfo(track);
                track->m_type = TRACK_VBI;
                if ((r = AllocateStreamInfo(track)) != UMC_OK) return r;
            } else if (tag == 31 && len >= 2) {
                uint32_t esId = ReadBE16(body);
                for (uint32_t j = 0; j < map->streamCount; ++j) {
                    SlConfigRecord* sl = map->streams[j].sl;
                    if (!sl || sl->esId != esId) continue;
                    // The track keeps its own copy: the map is released long before the track.
                    MediaData* header = new (std::nothrow) MediaData;
                    if (!header) return UMC_ERR_ALLOC;
                    if (sl->decSpecificLength) {
                        if (header->Alloc(sl->decSpecificLength) != UMC_OK) {
                            delete header;
                            return UMC_ERR_ALLOC;
                        }
                        dsp_copy_bytes(sl->decSpecific, header->GetDataPointer(),
                                       static_cast<int32_t>(sl->decSpecificLength));
                        header->SetDataSize(sl->decSpecificLength);
                    }
                    // The old header is dropped only when the new copy is complete, so a failed
                    // allocation leaves the track with the header it had.
                    ReleaseHeader(track);
                    track->m_header = header;
                    if (AudioFormatInfo* a = track->Audio()) a->bitRate = sl->avgBitrate;
                    else if (VideoStreamInfo* v = track->Video()) v->bitRate = sl->avgBitrate;
                    break;
                }
            }
        }
        // A stream that nothing could name gives its track back. Lowering the count relies on that
        // track being the last one added.
        if (track->m_type == 0) --m_trackCount;
    }
    return UMC_OK;
}

// Finds or makes the track for a stream id and returns its index, or -1 for an id that cannot be
// typed. The type is guessed from the id range only when no map is held. The ranges below 0xA8 are
// substream ids, which ReadPesHeader took from the first payload byte of private stream 1.
int32_t Mpeg2PsParser::ClassifyStream(uint32_t streamId, uint8_t* added) {
    uint8_t wasAdded = 0;
    int32_t r = FindOrAddTrack(streamId, added ? &wasAdded : nullptr);
    if (added) *added = wasAdded;
    if (!wasAdded || m_map.mapLength != 0) return r;
    Mpeg2TrackInfo* track = TrackAt(static_cast<uint32_t>(r));
    uint32_t type = 0;
    if (streamId >= 0xE0 && streamId <= 0xEF) type = TRACK_MPEG2V;
    else if (streamId >= 0xC0 && streamId <= 0xDF) type = TRACK_MPEGA;
    else if (streamId >= 0x80 && streamId <= 0x87) type = TRACK_AC3;
    else if (streamId >= 0x88 && streamId <= 0x8F) type = TRACK_DTS;
    else if (streamId >= 0xA0 && streamId <= 0xA7) type = TRACK_LPCM;
    else if (streamId >= 0x20 && streamId <= 0x27) type = TRACK_SUB_PIC;
    else if (streamId == 0xBF) type = TRACK_PRIVATE2;
    // Takes the new track back, so that unknown ids do not fill the table; PeekPacket skips the
    // packet on the negative result.
    if (!type) {
        --m_trackCount;
        if (added) *added = 0;
        return -1;
    }
    track->m_type = type;
    if (!track->m_streamInfo && AllocateStreamInfo(track) != UMC_OK) return r;
    if (type == TRACK_LPCM && m_packet->size >= 7) {
        // Byte 5 of the payload holds the channel nibble: 0 gives one channel, 1 and 9 give two,
        // and other values are left as 0. This must happen before PeekPacket cuts the seven LPCM
        // header bytes, as the offset still points at the uncut payload.
        uint32_t b = PeekByte(m_packet->offset + 5) & 15;
        if (AudioFormatInfo* a = track->Audio()) a->channels = b == 0 ? 1 : (b == 1 || b == 9) ? 2 : 0;
    }
    return r;
}

// Describes the next packet without consuming it. The reader stays on the packet's start code and
// m_packet->offset leads from there to the payload, so a repeated call in state 1 returns the same
// packet.
Result Mpeg2PsParser::PeekPacket(MediaData* data, uint32_t* track) {
    if (!IsOpen()) return UMC_ERR_NOT_INITIALIZED;
    if (m_packetState == 2) return UMC_ERR_END_OF_STREAM;
    if (!data || !track) return UMC_ERR_NULL_PTR;
    Result r = UMC_OK;
    if (m_packetState != 1) {
        m_packet->flags |= kSampleSearching;
        m_packet->size = 0;
        for (;;) {
            uint32_t o = 0;
            uint8_t b[6];
            if (!Cache(b, 6, 0)) return UMC_ERR_END_OF_STREAM;
            if (!IsStartCode(b) || b[3] < 0xBA) {
                if (Resync() != UMC_OK) {
                    m_packetState = 2;
                    return UMC_ERR_END_OF_STREAM;
                }
                if (!Cache(b, 6, 0)) return UMC_ERR_END_OF_STREAM;
            }
            const uint32_t code = b[3];
            bool skipByte = false;
            r = UMC_OK;
            if (IsPesStreamId(code)) {
                r = ReadPesHeader(m_packet, &o, 0);
            } else if (code == 0xBA) {
                r = ReadPackHeader(&o);
                m_packet->offset = o;
                // A size of 0 marks a unit without payload; the common code below then moves the
                // reader on by the offset.
                m_packet->size = 0;
            } else if (code == 0xBB || code == 0xBE) {
                m_packet->offset = ReadBE16(b + 4) + 6;
                m_packet->size = 0;
            } else if (code == 0xBC && m_trackCount == 0) {
                r = ReadProgramStreamMap(&m_map, &o, 0);
                if (r == UMC_OK) r = RegisterMapTracks(&m_map);
                // A map that failed must not stay half filled: with mapLength back at 0,
                // ClassifyStream goes by the stream ids again.
                if (r != UMC_OK) m_map.Release();
                m_packet->offset = o;
                m_packet->size = 0;
            } else if (code == 0xBF) {
                m_packet->streamId = 0xBF;
                m_packet->offset = 6;
                m_packet->size = ReadBE16(b + 4);
                m_packet->pts = m_packet->dts = kNoTime;
            } else {
                skipByte = true;
            }
            if (!skipByte && r == UMC_ERR_INVALID_STREAM) skipByte = true;
            if (skipByte) {
                // A header that does not parse is taken as a chance match of the start code, so
                // the search resumes one byte further on instead of failing.
                r = m_reader->MovePosition(1);
                if (r != UMC_OK) {
                    if (r == UMC_ERR_END_OF_STREAM) m_packetState = 2;
                    return r;
                }
                continue;
            }
            if (r != UMC_OK) {
                if (r == UMC_ERR_END_OF_STREAM) m_packetState = 2;
                return r;
            }
            if (m_packet->size != 0) {
                // This is the position of the packet's start code, not that of its payload.
                m_packet->position = m_reader->GetPosition();
                uint8_t added = 0;
                if (ClassifyStream(m_packet->streamId, &added) < 0) {
                    // Adding the payload to the offset turns the packet of an unknown stream into
                    // a unit without payload, so the code below skips it in one move.
                    m_packet->offset += m_packet->size;
                    m_packet->size = 0;
                }
            }
            if (m_packet->size == 0) {
                if (m_packet->offset == 0) m_packet->offset = 1;  // the search always moves on
                r = m_reader->MovePosition(m_packet->offset);
                if (r != UMC_OK) {
                    if (r == UMC_ERR_END_OF_STREAM) m_packetState = 2;
                    return r;
                }
                continue;
            }
            int32_t t = FindTrack(m_packet->streamId);
            uint32_t type = t >= 0 ? m_tracks[t]->m_type : 0;
            // These payloads open with a short header, substream id included, that is not part of
            // the audio data. For AC-3 a payload of 2020 bytes at offset 14 becomes 2016 bytes at
            // offset 18. The minimum keeps the size from wrapping on payloads under four bytes.
            if (type == TRACK_AC3 || type == TRACK_DTS) {
                uint32_t n = m_packet->size < 4 ? m_packet->size : 4;
                m_packet->offset += n;
                m_packet->size -= n;
            } else if (type == TRACK_LPCM && m_packet->size >= 7) {
                m_packet->offset += 7;
                m_packet->size -= 7;
            }
            break;
        }
    }
    // Keeps the packet pending until whoever consumes it sets the state back to 0, as
    // PesParser::ReadPacket does.
    m_packetState = 1;
    int32_t t = FindTrack(m_packet->streamId);
    *track = t < 0 ? 0 : static_cast<uint32_t>(t);
    FillMediaData(m_packet, data);
    return r;
}

Result Mpeg2PsParser::Reposition(uint64_t position) {
    if (!IsOpen()) return UMC_ERR_NOT_INITIALIZED;
    Result r = StreamParser::Reposition(position);
    if (r != UMC_OK) return r;
    // The new position may fall inside a packet, so the reader is brought to the next confirmed
    // header. The result of that search is not returned: UMC_OK tells only that the move itself
    // worked.
    Resync();
    return UMC_OK;
}

// Finds the next pack header and gives its clock in seconds with its byte position, the kind of
// point BytesPerSecond takes two of. The reader ends up behind the header, so a further call finds
// a later one. The limit is tested before each search, so the header found can lie beyond it.
Result Mpeg2PsParser::ReadSystemClock(TimePositionPoint* out, uint64_t limit) {
    if (!IsOpen()) return UMC_ERR_NOT_INITIALIZED;
    if (!out) return UMC_ERR_NULL_PTR;
    uint8_t b[14];
    for (;;) {
        if (m_reader->GetPosition() >= limit) return UMC_ERR_SYNC;
        Result r = Resync();
        if (r != UMC_OK) return r;
        if (!Cache(b, 14, 0)) return UMC_ERR_END_OF_STREAM;
        if (b[3] == 0xBA) break;
        // Other units are stepped over whole. Resync has already checked that this length is not 0
        // and leads to another header.
        r = m_reader->MovePosition(ReadBE16(b + 4) + 6u);
        if (r != UMC_OK) return r;
    }
    uint32_t length;
    double time;
    if (m_systemType == MPEG2_PROGRAMM_STREAM) {
        time = DecodeScr(b + 4);
        length = 14 + (b[13] & 7);
    } else {
        // The MPEG-1 clock has the same five-byte layout as a PTS and no 27 MHz extension, so the
        // PTS decoder serves for it.
        time = DecodePts(b + 4);
        length = 12;
    }
    out->Set(time, m_reader->GetPosition());
    return m_reader->MovePosition(length);
}

// ---- PesParser ----

PesParser::PesParser() { m_proxy = new (std::nothrow) ProxyReader; }

PesParser::~PesParser() {
    // The parser must be closed while the proxy still exists, because the proxy is the reader it
    // was opened with.
    Close();
    delete m_proxy;
}

Result PesParser::Open(StreamParserParams* params) {
    if (!params) return UMC_ERR_NULL_PTR;
    // The constructor cannot report a failed allocation, so it shows up here.
    if (!m_proxy) return UMC_ERR_ALLOC;
    // The caller's params are changed: any reader set in them is replaced by the proxy.
    params->m_reader = m_proxy;
    return Mpeg2PsParser::Open(params);
}

// Takes a buffer that holds a packet and turns the same carrier into a view of its payload.
// Nothing is copied, so the payload lives only as long as the caller's buffer. After a PeekPacket
// that left a packet pending, the same data has to be passed in, since m_packet's offset is
// applied to it.
Result PesParser::ReadPacket(MediaData* data, uint32_t* track) {
    if (!IsOpen()) return UMC_ERR_NOT_INITIALIZED;
    if (!data || !data->GetDataPointer()) return UMC_ERR_NULL_PTR;
    // The caller's valid data, not the whole buffer: bytes past the data are not input.
    uint64_t size_in = data->GetDataSize() < 0x7FFFFFFF ? data->GetDataSize() : 0x7FFFFFFF;
    ProxyReaderParams rp(data->GetDataPointer(), size_in);
    // The proxy is bound to the new data on each call, so reading starts again at the first byte
    // of this buffer.
    m_proxy->Init(&rp);
    if (m_packetState == 2) return UMC_ERR_END_OF_STREAM;
    if (!track) return UMC_ERR_NULL_PTR;
    if (m_packetState == 0) {
        Result r = PeekPacket(data, track);
        if (r != UMC_OK) return r;
    }
    Result r = m_proxy->MovePosition(m_packet->offset);
    if (r == UMC_ERR_END_OF_STREAM) {
        m_packetState = 2;
        return r;
    }
    int32_t t = FindTrack(m_packet->streamId);
    *track = t < 0 ? 0 : static_cast<uint32_t>(t);
    // The packet counts as consumed from here on, and the next call searches its own buffer.
    m_packetState = 0;
    // View the payload inside the caller's buffer, as far as it is there.
    // (PeekPacket described the packet in data; data's own input region is restored first.)
    uint64_t skip = static_cast<uint64_t>(m_proxy->Current() - data->GetDataPointer());
    // The header may promise more than the buffer holds. With 2020 bytes announced and 1500
    // present, the view covers 1500.
    uint64_t size = m_packet->size < m_proxy->Remaining() ? m_packet->size : m_proxy->Remaining();
    // The full input size comes first so that the pointer moves inside the valid region; only then
    // is the size narrowed to the payload.
    data->SetDataSize(size_in);
    data->MoveDataPointer(static_cast<int32_t>(skip));
    data->SetDataSize(size);
    data->SetTime(m_packet->pts, m_packet->dts);
    if (SplMediaData* s = CastToSplMediaData(data)) s->m_position = m_packet->position;
    return r;
}

}  // namespace UMC
