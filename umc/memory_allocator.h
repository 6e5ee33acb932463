// Memory allocators of the codecs: blocks are reached through 32-bit ids and turned into addresses
// only between Lock and Unlock, so an allocator is free to move an unlocked block.
#pragma once

#include <cstdint>

#include "umc/umc_defs.h"
#include "umc/umc_type.h"

namespace UMC {

class MemoryAllocator {
    UMC_DECLARE_ROOT_TYPE(MemoryAllocator)

public:
    virtual ~MemoryAllocator();

    virtual Result Init() = 0;
    virtual Result Close() = 0;
    virtual Result Alloc(uint32_t* id, uint64_t size, uint32_t flags, int32_t alignment) = 0;
    virtual void* Lock(uint32_t id) = 0;
    virtual Result Unlock(uint32_t id) = 0;
    virtual Result Free(uint32_t id) = 0;
    virtual Result ForceFree(uint32_t id) = 0;
};

// A table of blocks from the primitive library's aligned allocation. Blocks never move; a freed
// block stays allocated and is handed out again to a request it fits, until Close.
// No lock: its codec calls it from one thread.
class DefaultMemoryAllocator : public MemoryAllocator {
    UMC_DECLARE_TYPE(DefaultMemoryAllocator, MemoryAllocator)

public:
    DefaultMemoryAllocator();
    ~DefaultMemoryAllocator() override;

    Result Init() override;
    Result Close() override;
    // Flags are accepted and ignored. Alignment: a power of two up to 0x200000.
    Result Alloc(uint32_t* id, uint64_t size, uint32_t flags, int32_t alignment) override;
    void* Lock(uint32_t id) override;
    Result Unlock(uint32_t id) override;
    Result Free(uint32_t id) override;
    Result ForceFree(uint32_t id) override;

    DefaultMemoryAllocator(const DefaultMemoryAllocator&) = delete;
    DefaultMemoryAllocator& operator=(const DefaultMemoryAllocator&) = delete;

protected:
    struct BlockRecord {
        uint8_t* block;      // raw block from dsp_malloc, null when none
        uint64_t blockSize;  // requested size plus alignment
        uint32_t id;         // 0: the block is free for reuse
        uint32_t alignment;
        int32_t lockCount;
        uint32_t freed;
    };

    BlockRecord* Find(uint32_t id);
    static bool Fits(const BlockRecord& r, uint64_t size, uint32_t alignment);

    BlockRecord* m_records = nullptr;
    int32_t m_capacity = 0;
    int32_t m_count = 0;
    uint32_t m_lastId = 0;  // ids count up from 1 and are never reused, across Close too
};

}  // namespace UMC
