/*
 * Settles which allocator a codec works with: Init creates one when the parameters name none, or
 * confirms the one already attached, and Close deletes only what Init created.
 */
#include "umc/base_codec.h"

#include <new>

namespace UMC {

UMC_DEFINE_TYPE_NAME(BaseCodecParams)
UMC_DEFINE_TYPE_NAME(BaseCodec)

BaseCodecParams::BaseCodecParams() = default;
BaseCodecParams::~BaseCodecParams() = default;

BaseCodec::BaseCodec() = default;

// The qualified call runs this class's Close, since a derived override can no longer run at this
// point.
BaseCodec::~BaseCodec() { BaseCodec::Close(); }

Result BaseCodec::Init(BaseCodecParams* params) {
    if (!params) return UMC_ERR_NULL_PTR;
    if (!params->memoryAllocator) {
        // Repeating Init without an allocator succeeds on an owned one but fails on one that is
        // attached and not owned.
        if (m_memoryAllocator) return m_ownsAllocator ? UMC_OK : UMC_ERR_INIT;
        m_memoryAllocator = new (std::nothrow) DefaultMemoryAllocator;
        if (!m_memoryAllocator) return UMC_ERR_ALLOC;
        m_ownsAllocator = 1;
        return UMC_OK;
    }
    // Only the allocator already attached (and not owned) is accepted.
    if (!m_ownsAllocator && m_memoryAllocator == params->memoryAllocator) return UMC_OK;
    return UMC_ERR_INIT;
}

Result BaseCodec::Close() {
    if (m_ownsAllocator && m_memoryAllocator) {
        delete m_memoryAllocator;
        m_memoryAllocator = nullptr;
        m_ownsAllocator = 0;
    }
    return UMC_OK;
}

Result BaseCodec::SetParams(BaseCodecParams* params) { return params ? UMC_ERR_NOT_IMPLEMENTED : UMC_ERR_NULL_PTR; }

}  // namespace UMC
