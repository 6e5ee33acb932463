/*
 * Keeps a window of valid bytes inside a larger buffer: m_buffer and m_bufferSize bound the
 * memory, m_data and m_dataSize mark the part still to be read. A producer fills the space and
 * calls SetDataSize, a consumer advances with MoveDataPointer, and MoveDataTo does both between
 * two objects. The ownership flag decides whether ReleaseBuffer frees the memory or just forgets
 * it, and Assign, Alloc and SetBufferPointer go through it before taking a new buffer.
 */
#include "umc/media_data.h"

#include <climits>
#include <cstdlib>

#include "primitives/dsp.h"

namespace UMC {

UMC_DEFINE_TYPE_NAME(MediaData)
UMC_DEFINE_TYPE_NAME(AudioData)

namespace {

uint8_t* AllocateBuffer(uint64_t size) {
    // Where size_t is 32 bits, the cast below would drop the high half of a larger size and return
    // a block shorter than the recorded size.
    if (size == 0 || size > SIZE_MAX) return nullptr;
    return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
}

}  // namespace

MediaData::MediaData(uint64_t size) {
    if (size == 0) return;
    if (uint8_t* p = AllocateBuffer(size)) {
        m_buffer = m_data = p;
        m_bufferSize = size;
        m_ownsBuffer = 1;
    }
}

MediaData::~MediaData() { MediaData::ReleaseBuffer(); }

MediaData& MediaData::Assign(const MediaData& other) {
    if (&other == this) return *this;  // releasing first would lose the data being assigned
    ReleaseBuffer();
    m_startTime = other.m_startTime;
    m_endTime = other.m_endTime;
    m_bufferSize = other.m_bufferSize;
    m_dataSize = other.m_dataSize;
    m_buffer = other.m_buffer;
    m_data = other.m_data;
    m_attribute1 = other.m_attribute1;
    m_attribute2 = other.m_attribute2;
    // The buffer stays with its present owner, so this view must not be used after that owner
    // releases it.
    m_ownsBuffer = 0;
    return *this;
}

Result MediaData::ReleaseBuffer() {
    if (m_ownsBuffer && m_buffer) std::free(m_buffer);
    m_buffer = m_data = nullptr;
    m_bufferSize = m_dataSize = 0;
    // The second attribute and the times survive a release; Reset is what clears them.
    m_attribute1 = 0;
    m_ownsBuffer = 0;
    return UMC_OK;
}

Result MediaData::Alloc(uint64_t size) {
    // The old contents are gone even when the new allocation fails, and a size of 0 is a plain
    // release.
    ReleaseBuffer();
    if (size == 0) return UMC_OK;
    uint8_t* p = AllocateBuffer(size);
    if (!p) return UMC_ERR_ALLOC;
    m_buffer = m_data = p;
    m_bufferSize = size;
    m_ownsBuffer = 1;
    return UMC_OK;
}

uint8_t* MediaData::GetBufferPointer() const { return m_buffer; }
uint8_t* MediaData::GetDataPointer() const { return m_data; }
uint64_t MediaData::GetBufferSize() const { return m_bufferSize; }
uint64_t MediaData::GetDataSize() const { return m_dataSize; }

Result MediaData::SetBufferPointer(uint8_t* ptr, uint64_t size) {
    ReleaseBuffer();
    m_buffer = m_data = ptr;
    // No buffer has no room: a size without a pointer would let writers aim at address size.
    m_bufferSize = ptr ? size : 0;
    m_dataSize = 0;
    return UMC_OK;
}

Result MediaData::SetDataSize(uint64_t size) {
    if (!m_buffer) return UMC_ERR_NULL_PTR;
    // Room counts from the data pointer, not the buffer start: with 30 of 100 bytes consumed, at
    // most 70 can be set.
    uint64_t room = m_bufferSize - static_cast<uint64_t>(m_data - m_buffer);
    if (size > room) return UMC_ERR_FAILED;
    m_dataSize = size;
    return UMC_OK;
}

Result MediaData::MoveDataPointer(int32_t n) {
    if (n >= 0) {
        if (static_cast<uint64_t>(n) > m_dataSize) return UMC_ERR_FAILED;
        m_data += n;
        m_dataSize -= static_cast<uint64_t>(n);
    } else {
        // Widened before negating, because the negative of INT32_MIN does not fit in 32 bits.
        uint64_t back = static_cast<uint64_t>(-static_cast<int64_t>(n));
        if (static_cast<uint64_t>(m_data - m_buffer) < back) return UMC_ERR_FAILED;
        m_data -= back;
        m_dataSize += back;
    }
    return UMC_OK;
}

Result MediaData::GetTime(int64_t& start, int64_t& end) const {
    start = m_startTime;
    end = m_endTime;
    return UMC_OK;
}

int64_t MediaData::GetStartTime() const { return m_startTime; }

Result MediaData::SetTime(int64_t start, int64_t end) {
    m_startTime = start;
    m_endTime = end;
    return UMC_OK;
}

Result MediaData::Reset() {
    m_data = m_buffer;
    m_dataSize = 0;
    m_startTime = m_endTime = kTimeUnset;
    m_attribute1 = m_attribute2 = 0;
    return UMC_OK;
}

Result MediaData::MoveDataTo(MediaData* destination) {
    if (!m_data) return UMC_ERR_NOT_INITIALIZED;
    if (!destination || !destination->m_data) return UMC_ERR_NULL_PTR;

    uint8_t* const dst_end = destination->m_data + destination->m_dataSize;
    // Space behind the destination's data: a 100-byte buffer whose data starts at 10 and is 60
    // long has 30 left, so of 50 source bytes 30 move and 20 stay here.
    uint64_t room = static_cast<uint64_t>(destination->m_buffer + destination->m_bufferSize - dst_end);
    uint64_t n = room < m_dataSize ? room : m_dataSize;
    // The move below takes an i32 count; larger moves are not expected, so one step is capped.
    if (n > static_cast<uint64_t>(INT32_MAX)) n = INT32_MAX;
    if (n > 0) dsp_copy_bytes(m_data, dst_end, static_cast<int32_t>(n));

    destination->m_dataSize += n;
    MoveDataPointer(static_cast<int32_t>(n));
    // The destination takes these over even when it was full and no byte moved.
    destination->m_startTime = m_startTime;
    destination->m_endTime = m_endTime;
    destination->m_attribute1 = m_attribute1;
    destination->m_attribute2 = m_attribute2;
    return UMC_OK;
}

AudioData::AudioData() : MediaData(0) {}
AudioData::~AudioData() = default;

}  // namespace UMC
