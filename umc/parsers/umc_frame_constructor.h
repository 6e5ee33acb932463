// Frame constructors: media buffers that take an elementary stream in pieces of any size and
// hand it out cut into frames, each with the time of the input sample it starts in.
#pragma once

#include <cstdint>

#include "umc/cs_lock.h"
#include "umc/parsers/umc_media_buffer.h"
#include "umc/parsers/umc_stream_parser.h"
#include "umc/parsers/umc_track_info.h"

namespace UMC {

struct InnerListElement;

template <class T>
class LinkedList {
public:
    struct Node {
        T element;
        Node* next;
        Node* prev;
    };

    LinkedList() = default;
    virtual ~LinkedList();
    virtual int32_t Count() const { return m_count; }
    virtual Result First(T* out);
    virtual Result Last(T* out);
    virtual Result Next(T* out);
    virtual Result Prev(T* out);
    virtual Result Get(T* out, int32_t index);
    virtual Result Insert(const T& element, int32_t index);
    virtual Result Append(const T& element);
    virtual Result Remove(int32_t index);
    virtual Result RemoveLast();
    virtual Result Set(const T& element, int32_t index);

    LinkedList(const LinkedList&) = delete;
    LinkedList& operator=(const LinkedList&) = delete;

protected:
    Node* NodeAt(int32_t index) const;
    Node* NewNode(const T& element);
    void Recycle(Node* n);
    // Unlinks a node from the list and puts it on the free list.
    void Unlink(Node* n);

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    Node* m_cursor = nullptr;
    Node* m_free = nullptr;
    int32_t m_count = 0;
};

struct InnerListElement {
    SampleRecord sample;
    void* nextArrived = nullptr;  // nodes of the arrival chain
    void* prevArrived = nullptr;
};

// A list in output order with a second chain over the same nodes in order of arrival.
class ReorderQueue : public LinkedList<InnerListElement> {
public:
    Result Remove(int32_t index) override;
    Result RemoveLast() override;

    Result AppendSample(const SampleRecord& sample);
    Result InsertSample(const SampleRecord& sample, int32_t index);
    Result GetSample(SampleRecord* out, int32_t index);
    Result FirstSample(SampleRecord* out);
    // Last, Next and Prev that copy out only the sample record (the cursor moves as theirs does).
    Result LastSample(SampleRecord* out);
    Result NextSample(SampleRecord* out);
    Result PrevSample(SampleRecord* out);
    Node* OldestArrived() const { return m_oldest; }
    Node* NewestArrived() const { return m_newest; }

protected:
    void LinkNewest(Node* n);
    void UnlinkArrival(Node* n);

    Node* m_oldest = nullptr;
    Node* m_newest = nullptr;
};

class FrameConstructorParams : public MediaReceiverParams {
    UMC_DECLARE_TYPE(FrameConstructorParams, MediaReceiverParams)

public:
    FrameConstructorParams() = default;
    ~FrameConstructorParams() override;

    Mpeg2TrackInfo* m_pInfo = nullptr;
    uint64_t m_lBufferSize = 0;
    uint32_t m_nOfFrames = 0;
    MemoryAllocator* m_pMemoryAllocator = nullptr;
};

inline FrameConstructorParams* CastToFrameConstructorParams(MediaReceiverParams* p) {
    return CastTo<FrameConstructorParams>(p);
}

class FrameConstructor : public MediaBuffer {
    UMC_DECLARE_TYPE(FrameConstructor, MediaBuffer)

public:
    // Bytes kept after the buffer so that bit readers may read ahead and cutters append the
    // four end bytes of a video stream.
    static constexpr uint32_t kSpareBytes = 4;

    FrameConstructor();
    ~FrameConstructor() override;

    Result Init(MediaReceiverParams* params) override;
    Result Close() override;
    Result BeginWrite(MediaData* in) override;
    Result EndWrite(MediaData* in, int32_t endOfStream) override;
    Result Stop() override;
    Result Reset() override;
    Result BeginRead(MediaData* out) override;
    Result EndRead(MediaData* out) override;
    virtual Result ResetState();
    virtual void SetRate(double rate);
    virtual Result ConsumeInput(MediaData* in, int32_t endOfStream);
    virtual Result GetLastFrame(MediaData* out);
    virtual Mpeg2TrackInfo* GetInfo();
    virtual int32_t GetScanPosition() { return m_scan; }
    virtual int32_t GetDataEnd() { return m_dataEnd; }
    virtual const uint8_t* GetHeaderData();
    virtual uint8_t IsHeaderParsed() { return m_headerParsed; }
    virtual Result CutFrame(MediaData* out);
    virtual Result PeekQueuedFrame(SampleRecord* out);

    int32_t FramesQueued() const { return m_framesQueued; }
    int32_t FramesReleased() const { return m_framesReleased; }
    uint32_t BytesHeld() const { return m_bytesHeld; }
    const uint8_t* Buffer() const { return m_buffer; }

protected:
    void FillFromSample(const SampleRecord& sample, MediaData* out) const;
    void SampleFromInput(SampleRecord* sample, const MediaData* in, uint32_t offset) const;
    void SetFramePosition(int32_t p);
    void SetFrameTimes(int32_t p);
    void CutOutRange(int32_t a, int32_t b);
    // The part of CutOutRange for one record: offset and end as they lie after bytes [a, b) are cut.
    static void CutOutRangeOf(SampleRecord* r, int32_t a, int32_t b);
    static uint32_t FrameType(const SampleRecord& s) { return s.flags & 7; }
    static uint32_t SetFrameType(SampleRecord* s, uint32_t type) {
        uint32_t old = s->flags & 7;
        s->flags = (s->flags & ~7u) | (type & 7);
        return old;
    }

    cs_lock m_lock;
    uint8_t* m_buffer = nullptr;
    uint32_t m_memId = 0;
    SampleRecord m_frame;
    ReorderQueue m_queue;
    int32_t m_reverseIndex = 0;
    SplMediaData m_lastFrame;
    SampleRecord m_prevInput;
    SampleRecord m_lastInput;
    uint8_t m_eos = 0;
    uint8_t m_frameOut = 0;
    uint8_t m_headerParsed = 0;
    uint32_t m_bufferSize = 0;
    int32_t m_dataEnd = 0;
    int32_t m_oldestNeeded = 0;
    int32_t m_scan = 0;
    int32_t m_pictureStart = 0;
    double m_rate = 1.0;
    int32_t m_framesReleased = 0;
    int32_t m_framesQueued = 0;
    uint32_t m_bytesHeld = 0;
    Mpeg2TrackInfo* m_info = nullptr;
};

class VideoFrameConstructor : public FrameConstructor {
public:
    Result Init(MediaReceiverParams* params) override;
    Result Reset() override;
    Result ResetState() override;
    void SetRate(double rate) override;
    Result PeekQueuedFrame(SampleRecord* out) override;
    virtual uint8_t FrameFitsRate();

protected:
    uint8_t m_synced = 0;
    uint8_t m_pictureSeen = 0;
    uint8_t m_frameStartFound = 0;
    uint8_t m_endBytesAdded = 0;
};

// Small helpers of the frame cutters that nothing calls.
// The distance from a to b in a ring of n bytes.
inline int32_t RingDistance(int32_t a, int32_t b, int32_t n) { return b - a < 0 ? b - a + n : b - a; }
// Two times are the same when their difference times 90000 is 0 in 64-bit arithmetic (wrapping).
inline bool SameTime(int64_t a, int64_t b) {
    return (static_cast<uint64_t>(a) - static_cast<uint64_t>(b)) * 90000u == 0;
}
inline uint32_t LargerU32(uint32_t a, uint32_t b) { return a > b ? a : b; }
// A media data's first attribute word read and written as a frame type: 0..4, else -882.
Result GetMediaFrameType(const MediaData* data, uint32_t* type);
Result SetMediaFrameType(MediaData* data, uint32_t type);
// The duration of a track's audio or video stream-information record: -995 without a track or
// record, -879 for another kind of record.
Result SetTrackDuration(TrackInfo* track, double seconds);

}  // namespace UMC
