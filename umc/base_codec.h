// The codec interface: initialise from parameters, decode one unit per GetFrame, report, close.
#pragma once

#include <cstdint>

#include "umc/media_data.h"
#include "umc/memory_allocator.h"
#include "umc/umc_defs.h"
#include "umc/umc_type.h"

namespace UMC {

class BaseCodecParams {
    UMC_DECLARE_ROOT_TYPE(BaseCodecParams)

public:
    BaseCodecParams();
    virtual ~BaseCodecParams();

    MediaData* headerData = nullptr;              // optional first bytes of the stream, searched at Init
    MemoryAllocator* memoryAllocator = nullptr;   // null: the codec creates its own
    uint32_t suggestedInputSize = 0;              // written by GetInfo
    uint32_t suggestedOutputSize = 0;             // written by GetInfo
    uint32_t mpegVersion = 0;                     // 1 MPEG-1, 2 MPEG-2 and 2.5; written by GetInfo
    uint32_t layer = 0;                           // 1..3; written by GetInfo
};

class BaseCodec {
    UMC_DECLARE_ROOT_TYPE(BaseCodec)

public:
    BaseCodec();
    virtual ~BaseCodec();

    // Attaches the allocator the params name, or creates one the codec owns.
    virtual Result Init(BaseCodecParams* params);
    virtual Result GetFrame(MediaData* in, MediaData* out) = 0;
    virtual Result GetInfo(BaseCodecParams* info) = 0;
    // Deletes an owned allocator; one the codec was given stays attached.
    virtual Result Close();
    virtual Result Reset() = 0;
    virtual Result SetParams(BaseCodecParams* params);

    BaseCodec(const BaseCodec&) = delete;
    BaseCodec& operator=(const BaseCodec&) = delete;

protected:
    MemoryAllocator* m_memoryAllocator = nullptr;
    uint8_t m_ownsAllocator = 0;
};

}  // namespace UMC
