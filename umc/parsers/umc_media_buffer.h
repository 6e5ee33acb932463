// Media buffers: byte queues with a time per queued sample, written and read in place.
#pragma once

#include <cstdint>

#include "umc/cs_lock.h"
#include "umc/media_data.h"
#include "umc/memory_allocator.h"
#include "umc/umc_defs.h"
#include "umc/umc_type.h"

namespace UMC {

class MediaReceiverParams {
    UMC_DECLARE_ROOT_TYPE(MediaReceiverParams)

public:
    MediaReceiverParams() = default;
    virtual ~MediaReceiverParams();
};

class MediaBufferParams : public MediaReceiverParams {
    UMC_DECLARE_TYPE(MediaBufferParams, MediaReceiverParams)

public:
    MediaBufferParams() = default;
    ~MediaBufferParams() override;

    uint64_t m_prefInputBufferSize = 0;   // least free space a writer is offered; one sample
    // LinearBuffer::Init refuses zero, and values below 3 still give an area of three units, a
    // unit being the larger of the two preferred sizes.
    uint32_t m_numberOfFrames = 0;
    uint64_t m_prefOutputBufferSize = 0;  // least data a reader is offered
    MemoryAllocator* m_pMemoryAllocator = nullptr;
};

inline MediaBufferParams* CastToMediaBufferParams(MediaReceiverParams* p) { return CastTo<MediaBufferParams>(p); }

class MediaReceiver {
    UMC_DECLARE_ROOT_TYPE(MediaReceiver)

public:
    MediaReceiver() = default;
    virtual ~MediaReceiver();

    virtual Result Init(MediaReceiverParams* params) = 0;
    virtual Result Close();
    virtual Result BeginWrite(MediaData* data) = 0;
    virtual Result EndWrite(MediaData* data, int32_t endOfStream) = 0;
    virtual Result Stop() = 0;
    virtual Result Reset();

    MediaReceiver(const MediaReceiver&) = delete;
    MediaReceiver& operator=(const MediaReceiver&) = delete;
};

class MediaBuffer : public MediaReceiver {
    UMC_DECLARE_TYPE(MediaBuffer, MediaReceiver)

public:
    MediaBuffer() = default;
    ~MediaBuffer() override;

    // Takes the params' allocator or makes one of its own.
    Result Init(MediaReceiverParams* params) override;
    Result Close() override;
    // Reading consumes nothing until EndRead, which takes the carrier's buffer size less its data
    // size as the count used: 1000 bytes offered with 400 left as data means 600 consumed.
    virtual Result BeginRead(MediaData* data) = 0;
    virtual Result EndRead(MediaData* data) = 0;

protected:
    MemoryAllocator* m_pMemoryAllocator = nullptr;
    // Set only when Init had to make a default allocator. Close deletes this one alone, so an
    // allocator passed in stays the caller's.
    MemoryAllocator* m_pAllocated = nullptr;
};

// A ring of bytes in one allocator block, with a record per queued sample.
class LinearBuffer : public MediaBuffer {
    UMC_DECLARE_TYPE(LinearBuffer, MediaBuffer)

public:
    LinearBuffer();
    ~LinearBuffer() override;

    Result Init(MediaReceiverParams* params) override;
    Result Close() override;
    Result BeginWrite(MediaData* data) override;
    Result EndWrite(MediaData* data, int32_t endOfStream) override;
    Result Stop() override;
    Result Reset() override;
    Result BeginRead(MediaData* data) override;
    Result EndRead(MediaData* data) override;

    uint64_t AreaSize() const { return m_areaSize; }
    uint64_t BlockSize() const { return m_blockSize; }
    uint32_t FreeSampleCount() const;

protected:
    struct Sample {
        int64_t time;
        uint64_t size;
        uint64_t remaining;
        Sample* next;
    };

    Sample* TakeFree();
    void ReturnAllFilled();
    uint64_t ReadRun() const;

    cs_lock m_lock;
    // Start of the allocation. The area begins at least one unit further on, and BeginRead copies
    // the end part of wrapped data into that room.
    uint8_t* m_block = nullptr;
    uint32_t m_memId = 0;
    uint64_t m_blockSize = 0;
    uint8_t* m_area = nullptr;
    uint64_t m_areaSize = 0;
    uint8_t* m_write = nullptr;
    // Room held neither by stored data nor by the gap; it may be split between the area end and
    // its start.
    uint64_t m_free = 0;
    uint64_t m_minWrite = 0;
    uint8_t* m_read = nullptr;
    uint64_t m_stored = 0;
    uint64_t m_tail = 0;
    uint64_t m_minRead = 0;
    // Queued samples, oldest first: EndWrite appends at the end and EndRead takes from the front.
    Sample* m_filled = nullptr;
    Sample* m_freeList = nullptr;
    // Once set, BeginRead also offers runs shorter than m_minRead, and reports the end when
    // nothing is stored.
    uint8_t m_eos = 0;
    uint8_t m_eosReported = 0;
    MediaBufferParams m_params;
    int64_t m_lastTime = -1;
};

// Returns null when the allocation fails; the caller owns the buffer and must call Init before
// using it.
MediaBuffer* CreateLinearBuffer();

}  // namespace UMC
