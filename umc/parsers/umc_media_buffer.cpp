#include "umc/parsers/umc_media_buffer.h"

#include <new>

#include "primitives/dsp.h"

namespace UMC {

UMC_DEFINE_TYPE_NAME(MediaReceiverParams)
UMC_DEFINE_TYPE_NAME(MediaBufferParams)
UMC_DEFINE_TYPE_NAME(MediaReceiver)
UMC_DEFINE_TYPE_NAME(MediaBuffer)
UMC_DEFINE_TYPE_NAME(LinearBuffer)

MediaReceiverParams::~MediaReceiverParams() = default;
MediaBufferParams::~MediaBufferParams() = default;
MediaReceiver::~MediaReceiver() = default;
Result MediaReceiver::Close() { return UMC_OK; }
Result MediaReceiver::Reset() { return UMC_OK; }

MediaBuffer::~MediaBuffer() { MediaBuffer::Close(); }

Result MediaBuffer::Init(MediaReceiverParams* params) {
    MediaBufferParams* p = CastToMediaBufferParams(params);
    if (!p) return UMC_ERR_NULL_PTR;
    MediaBuffer::Close();
    if (p->m_pMemoryAllocator) {
        m_pMemoryAllocator = p->m_pMemoryAllocator;
    } else {
        m_pAllocated = new (std::nothrow) DefaultMemoryAllocator;
        if (!m_pAllocated) return UMC_ERR_ALLOC;
        m_pMemoryAllocator = m_pAllocated;
    }
    return UMC_OK;
}

Result MediaBuffer::Close() {
    delete m_pAllocated;
    m_pAllocated = nullptr;
    m_pMemoryAllocator = nullptr;
    return UMC_OK;
}

// ---- LinearBuffer ----
//
// The area is a ring. When a writer needs more room than is left before the area end, the rest
// of the area becomes a gap (m_tail bytes that hold no data) and writing goes on at the start;
// the reader passes over the gap. A reader that meets the area end with less than its minimum
// gets the end part copied in front of the area start, so that the data it sees is one run.

LinearBuffer::LinearBuffer() { cs_lock_clear(&m_lock); }

LinearBuffer::~LinearBuffer() {
    LinearBuffer::Close();
    cs_lock_destroy(&m_lock);
}

uint32_t LinearBuffer::FreeSampleCount() const {
    uint32_t n = 0;
    for (Sample* s = m_freeList; s; s = s->next) ++n;
    return n;
}

LinearBuffer::Sample* LinearBuffer::TakeFree() {
    Sample* s = m_freeList;
    if (s) m_freeList = s->next;
    return s;
}

void LinearBuffer::ReturnAllFilled() {
    while (Sample* s = m_filled) {
        m_filled = s->next;
        s->next = m_freeList;
        m_freeList = s;
    }
}

Result LinearBuffer::Init(MediaReceiverParams* params) {
    MediaBufferParams* p = CastToMediaBufferParams(params);
    if (!p) return UMC_ERR_NULL_PTR;
    if (p->m_numberOfFrames == 0 || p->m_prefInputBufferSize == 0) return UMC_ERR_INIT;
    Close();
    Result r = MediaBuffer::Init(params);
    if (r != UMC_OK) return r;
    m_params.m_prefInputBufferSize = p->m_prefInputBufferSize;
    m_params.m_numberOfFrames = p->m_numberOfFrames;
    m_params.m_prefOutputBufferSize = p->m_prefOutputBufferSize;
    m_params.m_pMemoryAllocator = p->m_pMemoryAllocator;
    if (cs_lock_create(&m_lock) != UMC_OK) return UMC_ERR_INIT;

    const uint64_t in = p->m_prefInputBufferSize, out = p->m_prefOutputBufferSize;
    const uint64_t s = in > out ? in : out;
    const uint64_t frames = p->m_numberOfFrames > 3 ? p->m_numberOfFrames : 3;
    if (s > (1ull << 40) / (frames + 1)) return UMC_ERR_ALLOC;
    const uint64_t total = (frames + 1) * s;
    if (m_pMemoryAllocator->Alloc(&m_memId, total + 128, 1, 16) != UMC_OK) return UMC_ERR_ALLOC;
    m_block = static_cast<uint8_t*>(m_pMemoryAllocator->Lock(m_memId));
    if (!m_block) return UMC_ERR_ALLOC;
    m_blockSize = total + 128;
    uintptr_t a = reinterpret_cast<uintptr_t>(m_block) + s;
    a = (a + 127) & ~uintptr_t(127);
    m_area = reinterpret_cast<uint8_t*>(a);
    m_areaSize = total - s;
    m_write = m_read = m_area;
    m_free = m_areaSize;
    m_stored = m_tail = 0;

    const uint64_t smaller = out == 0 ? in : (in < out ? in : out);
    const uint64_t records = p->m_numberOfFrames * (s / smaller);
    for (uint64_t i = 0; i < records; ++i) {
        Sample* x = new (std::nothrow) Sample{};
        if (!x) return UMC_ERR_ALLOC;
        x->next = m_freeList;
        m_freeList = x;
    }
    m_minWrite = in;
    m_minRead = out;
    return UMC_OK;
}

Result LinearBuffer::BeginWrite(MediaData* data) {
    if (!data) return UMC_ERR_NULL_PTR;
    // The carrier is made a view of the buffer: one that owns memory would lose it.
    if (data->OwnsBuffer()) return UMC_ERR_INVALID_PARAMS;
    cs_lock_guard g(&m_lock);
    if (!m_area) return UMC_ERR_NOT_INITIALIZED;
    for (;;) {
        const uint64_t toEnd = static_cast<uint64_t>(m_area + m_areaSize - m_write);
        const uint64_t run = toEnd < m_free ? toEnd : m_free;
        if (run >= m_minWrite) break;
        if (m_free <= toEnd) return UMC_ERR_NOT_ENOUGH_BUFFER;  // the free space does not wrap
        if (m_stored) {
            // The rest of the area becomes a gap; writing goes on at its start.
            m_tail = toEnd;
            m_free -= toEnd;
            m_write = m_area;
            continue;
        }
        m_write = m_read = m_area;
        m_free = m_areaSize;
        m_tail = 0;
        break;
    }
    if (!m_freeList) {
        if (m_stored >= m_minRead && m_minRead) return UMC_ERR_NOT_ENOUGH_BUFFER;
        Sample* x = new (std::nothrow) Sample{};
        if (!x) return UMC_ERR_ALLOC;
        m_freeList = x;
    }
    const uint64_t toEnd = static_cast<uint64_t>(m_area + m_areaSize - m_write);
    data->SetBufferPointer(m_write, toEnd < m_free ? toEnd : m_free);
    return UMC_OK;
}

Result LinearBuffer::EndWrite(MediaData* data, int32_t endOfStream) {
    cs_lock_guard g(&m_lock);
    if (endOfStream) m_eos = 1;
    if (!data) return UMC_ERR_NULL_PTR;
    if (!m_area) return UMC_ERR_NOT_INITIALIZED;
    const uint64_t n = data->GetDataSize();
    if (n == 0) return UMC_OK;
    const uint64_t toEnd = static_cast<uint64_t>(m_area + m_areaSize - m_write);
    const uint64_t run = toEnd < m_free ? toEnd : m_free;
    if (!m_freeList) return UMC_ERR_NOT_ENOUGH_BUFFER;
    if (n > run) return UMC_ERR_FAILED;
    // The bytes must be those BeginWrite offered.
    if (data->GetDataPointer() != m_write) return UMC_ERR_FAILED;
    Sample* s = TakeFree();
    s->time = data->GetStartTime();
    if (!m_filled && s->time <= m_lastTime) s->time = m_lastTime;
    s->size = s->remaining = n;
    s->next = nullptr;
    Sample** tail = &m_filled;
    while (*tail) tail = &(*tail)->next;
    *tail = s;
    m_write += n;
    if (m_write == m_area + m_areaSize) m_write = m_area;
    m_free -= n;
    m_stored += n;
    return UMC_OK;
}

Result LinearBuffer::Stop() { return UMC_OK; }

uint64_t LinearBuffer::ReadRun() const {
    // Data from the read position up to the area end (less the gap), or to the stored end.
    const uint64_t toEnd = static_cast<uint64_t>(m_area + m_areaSize - m_read) - (m_read >= m_area ? m_tail : 0);
    return m_stored < toEnd ? m_stored : toEnd;
}

Result LinearBuffer::BeginRead(MediaData* data) {
    if (!data) return UMC_ERR_NULL_PTR;
    if (data->OwnsBuffer()) return UMC_ERR_INVALID_PARAMS;
    cs_lock_guard g(&m_lock);
    if (!m_area) return UMC_ERR_NOT_INITIALIZED;
    if (m_eos) {
        if (m_stored && !m_eosReported) {
            m_eosReported = 1;
        } else if (!m_stored) {
            ReturnAllFilled();
            m_write = m_read = m_area;
            m_free = m_areaSize;
            m_stored = m_tail = 0;
            return UMC_ERR_END_OF_STREAM;
        }
    }
    // At the gap the data goes on at the area start.
    if (m_read >= m_area && m_stored && static_cast<uint64_t>(m_area + m_areaSize - m_read) == m_tail) {
        m_read = m_area;
        m_free += m_tail;
        m_tail = 0;
    }
    uint64_t run = ReadRun();
    if (run < m_stored && run < m_minRead && m_read >= m_area) {
        // Join the end part to the data at the start, in the room in front of the area.
        if (run <= static_cast<uint64_t>(m_area - m_block)) {
            if (run) dsp_copy_bytes(m_read, m_area - run, static_cast<int32_t>(run));
            m_free += m_tail + run;
            m_tail = 0;
            m_read = m_area - run;
            const uint64_t atStart = m_stored - run;
            run = m_stored;
            (void)atStart;
        }
    }
    if (m_read < m_area) run = m_stored;
    if ((run == 0 || run < m_minRead) && !m_eos) return UMC_ERR_NOT_ENOUGH_DATA;
    data->SetBufferPointer(m_read, run);
    data->SetDataSize(run);
    data->SetTime(m_filled ? m_filled->time : -1, 0);
    return UMC_OK;
}

Result LinearBuffer::EndRead(MediaData* data) {
    if (!data) return UMC_ERR_NULL_PTR;
    cs_lock_guard g(&m_lock);
    if (!m_area) return UMC_ERR_NOT_INITIALIZED;
    const uint64_t consumed = data->GetBufferSize() - data->GetDataSize();
    if (consumed == 0) return UMC_OK;
    m_eosReported = 0;
    uint64_t run = m_read < m_area ? m_stored : ReadRun();
    if (run < m_minRead && !m_eos) return UMC_ERR_NOT_ENOUGH_BUFFER;
    if (consumed > run) return UMC_ERR_FAILED;

    uint64_t left = consumed;
    bool first = true;
    while (left && m_filled) {
        Sample* s = m_filled;
        if (s->remaining <= left) {
            left -= s->remaining;
            m_filled = s->next;
            s->next = m_freeList;
            m_freeList = s;
        } else {
            s->remaining -= left;
            if (first) s->time = -1;
            left = 0;
        }
        first = false;
    }
    // Bytes read in front of the area were moved there from its end; their room is already free.
    uint64_t n = consumed;
    if (m_read < m_area) {
        uint64_t front = static_cast<uint64_t>(m_area - m_read);
        uint64_t k = n < front ? n : front;
        m_read += k;
        m_stored -= k;
        n -= k;
    }
    m_read += n;
    m_stored -= n;
    m_free += n;
    if (m_read == m_area + m_areaSize) m_read = m_area;
    if (m_stored == 0) {
        // Empty: start again at the area start.
        m_read = m_write = m_area;
        m_free = m_areaSize;
        m_tail = 0;
    }
    return UMC_OK;
}

Result LinearBuffer::Reset() {
    cs_lock_guard g(&m_lock);
    m_write = m_read = m_area;
    m_free = m_areaSize;
    m_stored = m_tail = 0;
    ReturnAllFilled();
    m_eos = m_eosReported = 0;
    return UMC_OK;
}

Result LinearBuffer::Close() {
    Stop();
    if (m_pMemoryAllocator && m_memId) {
        m_pMemoryAllocator->Unlock(m_memId);
        m_pMemoryAllocator->Free(m_memId);
    }
    m_memId = 0;
    m_block = m_area = m_write = m_read = nullptr;
    m_blockSize = m_areaSize = m_free = m_stored = m_tail = 0;
    ReturnAllFilled();
    while (Sample* s = m_freeList) {
        m_freeList = s->next;
        delete s;
    }
    m_eos = m_eosReported = 0;
    m_lastTime = -1;
    return MediaBuffer::Close();
}

MediaBuffer* CreateLinearBuffer() { return new (std::nothrow) LinearBuffer; }

}  // namespace UMC
