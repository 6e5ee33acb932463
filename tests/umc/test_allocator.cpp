#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "umc/memory_allocator.h"

namespace {

using UMC::DefaultMemoryAllocator;

uintptr_t Addr(void* p) { return reinterpret_cast<uintptr_t>(p); }

struct Block {
    uint32_t id;
    uint8_t* p;
};

Block AllocLocked(DefaultMemoryAllocator& a, uint64_t size, int32_t alignment) {
    Block b{0, nullptr};
    EXPECT_EQ(a.Alloc(&b.id, size, 1, alignment), UMC::UMC_OK);
    b.p = static_cast<uint8_t*>(a.Lock(b.id));
    EXPECT_NE(b.p, nullptr);
    return b;
}

TEST(DefaultMemoryAllocator, AlignmentsArePowersOfTwoUpTo2MiB) {
    DefaultMemoryAllocator a;
    for (int32_t alignment : {1, 2, 16, 32, 64, 4096, 0x200000}) {
        SCOPED_TRACE(alignment);
        for (uint64_t size : {1u, 100u, 4097u}) {
            Block b = AllocLocked(a, size, alignment);
            EXPECT_EQ(Addr(b.p) % static_cast<uintptr_t>(alignment), 0u);
            std::memset(b.p, 0x5A, size);  // the whole request lies inside the raw block
            EXPECT_EQ(a.Unlock(b.id), UMC::UMC_OK);
        }
    }
    for (int32_t alignment : {0, 3, 12, 48, 0x400000, INT32_MIN, -16}) {
        SCOPED_TRACE(alignment);
        uint32_t id = 77;
        EXPECT_EQ(a.Alloc(&id, 64, 1, alignment), UMC::UMC_ERR_INVALID_PARAMS);
        EXPECT_EQ(id, 0u);
    }
    uint32_t id = 77;
    EXPECT_EQ(a.Alloc(nullptr, 64, 1, 16), UMC::UMC_ERR_NULL_PTR);
    EXPECT_EQ(a.Alloc(&id, 0, 1, 16), UMC::UMC_ERR_INVALID_PARAMS);
    EXPECT_EQ(id, 0u);
    id = 77;
    for (uint64_t huge : {uint64_t(1) << 40, uint64_t(INT32_MAX), UINT64_MAX - 10, UINT64_MAX}) {
        SCOPED_TRACE(huge);  // beyond the aligned allocation, also where size + alignment wraps
        id = 77;
        EXPECT_EQ(a.Alloc(&id, huge, 1, 16), UMC::UMC_ERR_ALLOC);
        EXPECT_EQ(id, 0u);
    }
}

// Sees the table's size, which the interface does not show.
class ProbedAllocator : public DefaultMemoryAllocator {
public:
    int32_t capacity() const { return m_capacity; }
    int32_t count() const { return m_count; }
};

TEST(DefaultMemoryAllocator, TableGrowsOnlyWhenNoRecordCanBeTaken) {
    ProbedAllocator a;
    EXPECT_EQ(a.capacity(), 0);
    uint32_t id = 0;
    EXPECT_EQ(a.Alloc(&id, UINT64_MAX, 1, 16), UMC::UMC_ERR_ALLOC);  // takes a record, keeps no block
    EXPECT_EQ(a.capacity(), 8);
    std::vector<Block> blocks;
    for (int i = 0; i < 8; ++i) blocks.push_back(AllocLocked(a, 64, 16));
    EXPECT_EQ(a.count(), 8);  // the record left without a block was taken first
    EXPECT_EQ(a.capacity(), 8);

    // Full table, one pooled block too small: that record is recycled rather than the table grown.
    a.Unlock(blocks[3].id);
    a.Free(blocks[3].id);
    Block large = AllocLocked(a, 5000, 16);
    std::memset(large.p, 3, 5000);
    EXPECT_EQ(a.capacity(), 8);
    EXPECT_EQ(a.count(), 8);

    Block ninth = AllocLocked(a, 64, 16);
    EXPECT_NE(ninth.p, nullptr);
    EXPECT_EQ(a.capacity(), 16);
    EXPECT_EQ(a.count(), 9);
    for (int i = 0; i < 8; ++i) {
        if (i == 3) continue;
        EXPECT_EQ(a.Lock(blocks[i].id), blocks[i].p);
    }
    EXPECT_EQ(a.Lock(large.id), large.p);
}

TEST(DefaultMemoryAllocator, IdsCountUpAndFreedBlocksAreReused) {
    DefaultMemoryAllocator a;
    Block first = AllocLocked(a, 1000, 16);
    EXPECT_EQ(first.id, 1u);
    Block second = AllocLocked(a, 1000, 16);
    EXPECT_EQ(second.id, 2u);
    EXPECT_NE(first.p, second.p);
    EXPECT_EQ(a.Lock(first.id), first.p);  // the same id gives the same address
    EXPECT_EQ(a.Unlock(first.id), UMC::UMC_OK);
    EXPECT_EQ(a.Unlock(first.id), UMC::UMC_OK);
    EXPECT_EQ(a.Unlock(first.id), UMC::UMC_ERR_NOT_INITIALIZED);  // no lock left

    EXPECT_EQ(a.Free(first.id), UMC::UMC_OK);
    EXPECT_EQ(a.Lock(first.id), nullptr);
    EXPECT_EQ(a.Free(first.id), UMC::UMC_ERR_NOT_INITIALIZED);
    Block smaller = AllocLocked(a, 600, 16);  // fits the pooled block: same address, new id
    EXPECT_EQ(smaller.id, 3u);
    EXPECT_EQ(smaller.p, first.p);
    EXPECT_EQ(a.Lock(first.id), nullptr);  // the old id stays dead

    // A freed block that is too small is recycled for a larger request.
    a.Unlock(smaller.id);
    EXPECT_EQ(a.Free(smaller.id), UMC::UMC_OK);
    Block larger = AllocLocked(a, 100000, 16);
    EXPECT_EQ(larger.id, 4u);
    std::memset(larger.p, 1, 100000);

    for (uint32_t bad : {0u, 99u}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(a.Lock(bad), nullptr);
        EXPECT_EQ(a.Unlock(bad), UMC::UMC_ERR_NOT_INITIALIZED);
        EXPECT_EQ(a.Free(bad), UMC::UMC_ERR_NOT_INITIALIZED);
    }
    EXPECT_EQ(a.ForceFree(0), UMC::UMC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(a.ForceFree(99), UMC::UMC_OK);  // unknown: no effect
}

TEST(DefaultMemoryAllocator, FreeOfALockedBlockWaitsForTheLastUnlock) {
    DefaultMemoryAllocator a;
    Block b = AllocLocked(a, 256, 32);
    ASSERT_EQ(a.Lock(b.id), b.p);  // locked twice
    EXPECT_EQ(a.Free(b.id), UMC::UMC_OK);
    EXPECT_EQ(a.Lock(b.id), nullptr);                        // freed: no more locks
    EXPECT_EQ(a.Free(b.id), UMC::UMC_ERR_NOT_INITIALIZED);   // already freed
    EXPECT_EQ(a.Unlock(b.id), UMC::UMC_OK);
    // Still locked once, so the block is not in the pool: a new request gets other memory.
    Block other = AllocLocked(a, 256, 32);
    EXPECT_NE(other.p, b.p);
    EXPECT_EQ(a.Unlock(b.id), UMC::UMC_OK);                  // the last unlock pools the block
    EXPECT_EQ(a.Unlock(b.id), UMC::UMC_ERR_NOT_INITIALIZED);
    Block reused = AllocLocked(a, 256, 32);
    EXPECT_EQ(reused.p, b.p);
}

TEST(DefaultMemoryAllocator, ForceFreePoolsALockedBlockAtOnce) {
    DefaultMemoryAllocator a;
    Block b = AllocLocked(a, 128, 16);
    a.Lock(b.id);
    EXPECT_EQ(a.ForceFree(b.id), UMC::UMC_OK);
    EXPECT_EQ(a.Lock(b.id), nullptr);
    EXPECT_EQ(a.Unlock(b.id), UMC::UMC_ERR_NOT_INITIALIZED);
    Block reused = AllocLocked(a, 128, 16);
    EXPECT_EQ(reused.p, b.p);
}

TEST(DefaultMemoryAllocator, GrowingTheTableKeepsLiveBlocksInPlace) {
    DefaultMemoryAllocator a;
    std::vector<Block> blocks;
    for (int i = 0; i < 40; ++i) {  // grows 8 -> 16 -> 32 -> 64
        Block b = AllocLocked(a, 64 + i, 16);
        EXPECT_EQ(b.id, static_cast<uint32_t>(i + 1));
        std::memset(b.p, i, 64 + i);
        blocks.push_back(b);
        for (const Block& old : blocks) {
            ASSERT_EQ(a.Lock(old.id), old.p) << "id " << old.id << " after " << i + 1 << " blocks";
            a.Unlock(old.id);
        }
    }
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t k = 0; k < 64 + i; ++k) ASSERT_EQ(blocks[i].p[k], static_cast<uint8_t>(i));
}

TEST(DefaultMemoryAllocator, CloseKeepsTheIdCounter) {
    DefaultMemoryAllocator a;
    uint32_t id = 0;
    for (int i = 0; i < 3; ++i) a.Alloc(&id, 32, 1, 16);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(a.Close(), UMC::UMC_OK);
    EXPECT_EQ(a.Lock(3), nullptr);
    EXPECT_EQ(a.ForceFree(3), UMC::UMC_OK);  // empty table
    EXPECT_EQ(a.Alloc(&id, 32, 1, 16), UMC::UMC_OK);
    EXPECT_EQ(id, 4u);
    EXPECT_EQ(a.Init(), UMC::UMC_OK);
    EXPECT_EQ(a.Alloc(&id, 32, 1, 16), UMC::UMC_OK);
    EXPECT_EQ(id, 5u);
}

}  // namespace
