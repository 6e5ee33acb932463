/*
 * Hands out memory by id from a growing table of records. Alloc picks a record and gives it a
 * fresh id, Lock turns the id into an aligned address and counts holders, and the record becomes
 * reusable once it is both freed and unlocked. Pointers to records hold only until the next Alloc,
 * which may move the table, while the blocks themselves stay put.
 */
#include "umc/memory_allocator.h"

#include <climits>

#include "primitives/dsp.h"

namespace UMC {

UMC_DEFINE_TYPE_NAME(MemoryAllocator)
UMC_DEFINE_TYPE_NAME(DefaultMemoryAllocator)

MemoryAllocator::~MemoryAllocator() = default;

namespace {

constexpr uint32_t kMaxAlignment = 0x200000;

bool IsValidAlignment(int32_t alignment) {
    uint32_t a = static_cast<uint32_t>(alignment);
    // Finds the lowest set bit and requires it to be the whole value: 32 stops at 32 and passes,
    // 24 stops at 8 and fails. Zero runs past the limit and fails too.
    uint32_t bit = 1;
    while (bit <= kMaxAlignment && !(a & bit)) bit <<= 1;
    return bit <= kMaxAlignment && a == bit;
}

}  // namespace

DefaultMemoryAllocator::DefaultMemoryAllocator() { DefaultMemoryAllocator::Init(); }

DefaultMemoryAllocator::~DefaultMemoryAllocator() { DefaultMemoryAllocator::Close(); }

// Calling this on an allocator in use frees every block, so earlier ids and addresses become
// invalid.
Result DefaultMemoryAllocator::Init() { return Close(); }

Result DefaultMemoryAllocator::Close() {
    for (int32_t i = 0; i < m_count; ++i) dsp_free(m_records[i].block);
    dsp_free(m_records);
    m_records = nullptr;
    m_capacity = 0;
    m_count = 0;
    return UMC_OK;
}

bool DefaultMemoryAllocator::Fits(const BlockRecord& r, uint64_t size, uint32_t alignment) {
    // A 100-byte block at address 1000 with alignment 64 starts at 1024, leaving 76 bytes. The
    // offset is compared first because the unsigned subtraction would otherwise wrap.
    uintptr_t start = AlignUp(reinterpret_cast<uintptr_t>(r.block), static_cast<uintptr_t>(alignment));
    uint64_t offset = start - reinterpret_cast<uintptr_t>(r.block);
    return offset <= r.blockSize && size <= r.blockSize - offset;
}

DefaultMemoryAllocator::BlockRecord* DefaultMemoryAllocator::Find(uint32_t id) {
    if (id == 0) return nullptr;
    for (int32_t i = 0; i < m_count; ++i)
        if (m_records[i].id == id) return &m_records[i];
    return nullptr;
}

Result DefaultMemoryAllocator::Alloc(uint32_t* id, uint64_t size, uint32_t flags, int32_t alignment) {
    if (!id) return UMC_ERR_NULL_PTR;
    *id = 0;
    if (size == 0 || alignment == 0) return UMC_ERR_INVALID_PARAMS;
    if (!IsValidAlignment(alignment)) return UMC_ERR_INVALID_PARAMS;
    const uint32_t align = static_cast<uint32_t>(alignment);

    // Order of choice: an empty record or a free block that fits, then an unused table slot, then
    // a free block that does not fit, whose memory is given up. The table grows only when all of
    // these fail.
    BlockRecord* taken = nullptr;
    BlockRecord* unfit = nullptr;
    for (int32_t i = 0; i < m_count && !taken; ++i) {
        BlockRecord& r = m_records[i];
        if (!r.block || (r.id == 0 && Fits(r, size, align)))
            taken = &r;
        else if (r.id == 0)
            unfit = &r;
    }
    if (!taken && m_count < m_capacity) taken = &m_records[m_count++];
    if (!taken && unfit) {
        dsp_free(unfit->block);
        unfit->block = nullptr;
        unfit->blockSize = 0;
        taken = unfit;
    }
    if (!taken) {
        // Capacity runs 0, 8, 16, 32; the byte count is checked because dsp_malloc is given a
        // 32-bit size.
        int64_t grown = m_capacity < 4 ? 8 : 2 * static_cast<int64_t>(m_capacity);
        int64_t bytes = grown * static_cast<int64_t>(sizeof(BlockRecord));
        if (bytes > INT32_MAX) return UMC_ERR_ALLOC;
        BlockRecord* table = static_cast<BlockRecord*>(dsp_malloc(static_cast<int32_t>(bytes)));
        if (!table) return UMC_ERR_ALLOC;
        for (int32_t i = 0; i < m_count; ++i) table[i] = m_records[i];
        for (int64_t i = m_count; i < grown; ++i) table[i] = BlockRecord{nullptr, 0, 0, 0, 0, 0};
        dsp_free(m_records);
        m_records = table;
        m_capacity = static_cast<int32_t>(grown);
        taken = &m_records[m_count++];
    }

    if (!(taken->block && taken->id == 0 && Fits(*taken, size, align))) {
        // A raw block holds the request at any start: size plus the alignment (tested before
        // adding, so that a huge size cannot wrap around to a small block).
        const bool too_large = size > static_cast<uint64_t>(INT32_MAX) - align;
        const uint64_t raw = too_large ? 0 : size + align;
        uint8_t* block = too_large ? nullptr : static_cast<uint8_t*>(dsp_malloc(static_cast<int32_t>(raw)));
        if (!block) {
            // The record stays in the table as an empty one, which a later Alloc can take.
            taken->block = nullptr;
            taken->blockSize = 0;
            taken->id = 0;
            return UMC_ERR_ALLOC;
        }
        taken->block = block;
        taken->blockSize = raw;
    }
    // Lock recomputes the aligned start from this value, so a reused block must carry the new
    // request's alignment.
    taken->alignment = align;
    taken->lockCount = 0;
    taken->freed = 0;
    if (++m_lastId == 0) ++m_lastId;  // 0 marks a free record, so a wrapped counter skips it
    taken->id = m_lastId;
    *id = m_lastId;
    return UMC_OK;
}

void* DefaultMemoryAllocator::Lock(uint32_t id) {
    BlockRecord* r = Find(id);
    // A block freed while locked keeps its id until the last Unlock, but accepts no further locks.
    if (!r || !r->block || r->freed) return nullptr;
    ++r->lockCount;
    return reinterpret_cast<void*>(
        AlignUp(reinterpret_cast<uintptr_t>(r->block), static_cast<uintptr_t>(r->alignment)));
}

Result DefaultMemoryAllocator::Unlock(uint32_t id) {
    BlockRecord* r = Find(id);
    if (!r || !r->block || r->lockCount < 1) return UMC_ERR_NOT_INITIALIZED;
    // Completes a Free made while locked: after Lock, Lock, Free, the first Unlock leaves the
    // count at 1 and the second makes the block reusable.
    if (--r->lockCount == 0 && r->freed) r->id = 0;
    return UMC_OK;
}

Result DefaultMemoryAllocator::Free(uint32_t id) {
    BlockRecord* r = Find(id);
    if (!r || !r->block || r->freed) return UMC_ERR_NOT_INITIALIZED;
    r->freed = 1;
    if (r->lockCount == 0) r->id = 0;
    return UMC_OK;
}

Result DefaultMemoryAllocator::ForceFree(uint32_t id) {
    if (id == 0) return UMC_ERR_NOT_INITIALIZED;
    BlockRecord* r = Find(id);
    // An id that is not in the table counts as already freed, whereas Free reports an error for
    // it.
    if (!r) return UMC_OK;
    if (!r->block) return UMC_ERR_NOT_INITIALIZED;
    r->freed = 1;
    // Outstanding locks are dropped, so addresses obtained from Lock must no longer be used: the
    // block may go to the next request.
    r->lockCount = 0;
    r->id = 0;
    return UMC_OK;
}

}  // namespace UMC
