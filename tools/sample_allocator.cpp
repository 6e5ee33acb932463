/*
 * A pool of media samples lends out buffers and takes them back under one critical section.
 * SetProperties fixes the sizes, Commit builds the samples, GetBuffer lends one, and the sample's
 * last Release returns it through ReleaseBuffer, which wakes a waiter. A sample that is out holds
 * a reference on the allocator, so the pool outlives what it has lent. Decommit only stops the
 * lending; the memory stays for the next Commit.
 */
#include "tools/sample_allocator.h"

#include <streams.h>

#include <cstdlib>
#include <new>

namespace naxo_tools {

PooledSample::~PooledSample() {
    if (m_type)
        DeleteMediaType(m_type);
}

STDMETHODIMP PooledSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) PooledSample::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

STDMETHODIMP_(ULONG) PooledSample::Release() {
    const LONG left = InterlockedDecrement(&m_refs);
    if (left == 0) {
        // Back to the pool; the sample held a reference on its allocator while it was out.
        PooledAllocator* owner = m_owner;
        // Once the sample is on the free list another thread may take it, or delete it through
        // SetProperties, so from here on only the locals are used. The allocator's reference goes
        // last, since dropping it can destroy the allocator and this sample with it.
        owner->ReleaseBuffer(this);
        owner->Release();
    }
    return static_cast<ULONG>(left);
}

// GetBuffer calls this under the allocator's lock, while nobody else holds the sample. The old
// times stay in their fields; the cleared flags are what hide them.
void PooledSample::Reset() {
    m_refs = 1;
    m_actual = 0;
    m_sync = m_preroll = m_discontinuity = false;
    m_hasTime = m_hasStop = m_hasMediaTime = false;
    if (m_type) {
        DeleteMediaType(m_type);
        m_type = nullptr;
    }
}

STDMETHODIMP PooledSample::GetPointer(BYTE** buffer) {
    if (!buffer)
        return E_POINTER;
    *buffer = m_buffer;
    return S_OK;
}

STDMETHODIMP PooledSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (!start || !stop)
        return E_POINTER;
    if (!m_hasTime)
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_start;
    // A start without a stop still yields a usable interval: a start of 400000 gives a stop of
    // 400001, and the success code tells the caller that the stop was made up.
    if (!m_hasStop) {
        *stop = m_start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *stop = m_stop;
    return S_OK;
}

// A null start clears both times, even if a stop is given; a start alone leaves the stop unset.
STDMETHODIMP PooledSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    m_hasTime = start != nullptr;
    m_hasStop = start && stop;
    if (start)
        m_start = *start;
    if (m_hasStop)
        m_stop = *stop;
    return S_OK;
}

STDMETHODIMP PooledSample::SetActualDataLength(long length) {
    // A full buffer is allowed, so length may equal m_size. A refused length leaves the previous
    // one in place.
    if (length < 0 || length > m_size)
        return VFW_E_BUFFER_OVERFLOW;
    m_actual = length;
    return S_OK;
}

// The caller gets its own copy and must free it with DeleteMediaType. S_FALSE with a null pointer
// means that the sample carries no type.
STDMETHODIMP PooledSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type)
        return E_POINTER;
    *type = nullptr;
    if (!m_type)
        return S_FALSE;
    *type = CreateMediaType(m_type);
    return *type ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP PooledSample::SetMediaType(AM_MEDIA_TYPE* type) {
    if (m_type) {
        DeleteMediaType(m_type);
        m_type = nullptr;
    }
    if (!type)
        return S_OK;
    m_type = CreateMediaType(type);
    return m_type ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP PooledSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
    if (!start || !stop)
        return E_POINTER;
    if (!m_hasMediaTime)
        return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_mediaStart;
    *stop = m_mediaStop;
    return S_OK;
}

STDMETHODIMP PooledSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
    // Unlike SetTime, this needs both ends: one null pointer clears the pair.
    m_hasMediaTime = start && stop;
    if (m_hasMediaTime) {
        m_mediaStart = *start;
        m_mediaStop = *stop;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
PooledAllocator::PooledAllocator() {
    InitializeCriticalSection(&m_lock);
    InitializeConditionVariable(&m_freed);
}

PooledAllocator::~PooledAllocator() {
    // No lock is needed: lent samples hold references, so at a count of zero every sample is back
    // and no caller is left.
    FreeBuffers();
    DeleteCriticalSection(&m_lock);
}

STDMETHODIMP PooledAllocator::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
        *ppv = static_cast<IMemAllocator*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) PooledAllocator::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

STDMETHODIMP_(ULONG) PooledAllocator::Release() {
    const LONG left = InterlockedDecrement(&m_refs);
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

STDMETHODIMP PooledAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual)
        return E_POINTER;
    EnterCriticalSection(&m_lock);
    HRESULT hr = S_OK;
    if (m_committed)
        hr = VFW_E_ALREADY_COMMITTED;
    else if (m_free.size() != m_samples.size())
        hr = VFW_E_BUFFERS_OUTSTANDING;
    else if (request->cBuffers <= 0 || request->cbBuffer <= 0 || request->cbBuffer > (1 << 26) ||
             request->cBuffers > 1024 || request->cbPrefix < 0 || request->cbAlign < 0)
        hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) {
        m_props = *request;
        if (m_props.cbAlign == 0)
            m_props.cbAlign = 1;
        // Empty lists make the next Commit allocate with the new sizes.
        FreeBuffers();
        *actual = m_props;
    }
    LeaveCriticalSection(&m_lock);
    return hr;
}

STDMETHODIMP PooledAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props)
        return E_POINTER;
    EnterCriticalSection(&m_lock);
    *props = m_props;
    LeaveCriticalSection(&m_lock);
    return S_OK;
}

void PooledAllocator::FreeBuffers() {
    for (PooledSample* s : m_samples)
        delete s;
    // These are the addresses malloc gave. The samples' own pointers are shifted by prefix and
    // alignment and can't be passed to free.
    for (BYTE* b : m_memory)
        std::free(b);
    m_samples.clear();
    m_free.clear();
    m_memory.clear();
}

STDMETHODIMP PooledAllocator::Commit() {
    EnterCriticalSection(&m_lock);
    HRESULT hr = S_OK;
    if (m_props.cBuffers <= 0 || m_props.cbBuffer <= 0) {
        hr = VFW_E_SIZENOTSET;
    } else if (m_samples.empty()) {
        const size_t align = static_cast<size_t>(m_props.cbAlign);
        for (long i = 0; i < m_props.cBuffers && SUCCEEDED(hr); ++i) {
            BYTE* memory = static_cast<BYTE*>(std::malloc(size_t(m_props.cbPrefix) + size_t(m_props.cbBuffer) + align));
            PooledSample* s = nullptr;
            if (memory) {
                // The data starts at the first aligned address that leaves room for the prefix.
                // With memory at 1008, a prefix of 10 and an alignment of 32, at is 1018 and the
                // data begins at 1024. Rounding skips at most align - 1 bytes, which the extra
                // align bytes in the allocation cover. Division also works for alignments that are
                // not powers of two.
                const uintptr_t at = reinterpret_cast<uintptr_t>(memory) + size_t(m_props.cbPrefix);
                BYTE* data = reinterpret_cast<BYTE*>((at + align - 1) / align * align);
                s = new (std::nothrow) PooledSample(this, data, m_props.cbBuffer);
            }
            if (!s) {
                std::free(memory);
                hr = E_OUTOFMEMORY;
                break;
            }
            m_memory.push_back(memory);
            m_samples.push_back(s);
            m_free.push_back(s);
        }
        // All or nothing: a partial pool is freed, so a later Commit starts again from empty
        // lists.
        if (FAILED(hr))
            FreeBuffers();
    }
    if (SUCCEEDED(hr))
        m_committed = true;
    LeaveCriticalSection(&m_lock);
    return hr;
}

STDMETHODIMP PooledAllocator::Decommit() {
    EnterCriticalSection(&m_lock);
    m_committed = false;
    WakeAllConditionVariable(&m_freed);  // a waiting GetBuffer fails
    LeaveCriticalSection(&m_lock);
    return S_OK;
}

STDMETHODIMP PooledAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags) {
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    EnterCriticalSection(&m_lock);
    // The test is repeated after each wake, because wakes can be spurious, another thread may have
    // taken the buffer first, or Decommit may have ended the wait. The sleep gives up the lock, so
    // ReleaseBuffer can get in.
    while (m_committed && m_free.empty()) {
        if (flags & AM_GBF_NOWAIT) {
            LeaveCriticalSection(&m_lock);
            return VFW_E_TIMEOUT;
        }
        SleepConditionVariableCS(&m_freed, &m_lock, INFINITE);
    }
    if (!m_committed) {
        LeaveCriticalSection(&m_lock);
        return VFW_E_NOT_COMMITTED;
    }
    PooledSample* s = m_free.back();
    m_free.pop_back();
    s->Reset();
    AddRef();  // released when the sample comes back
    LeaveCriticalSection(&m_lock);
    *sample = s;
    return S_OK;
}

STDMETHODIMP PooledAllocator::ReleaseBuffer(IMediaSample* sample) {
    if (!sample)
        return E_POINTER;
    // This works after Decommit too, which is how the outstanding samples come home. The
    // allocator's reference is not dropped here; PooledSample::Release does that afterwards.
    EnterCriticalSection(&m_lock);
    m_free.push_back(static_cast<PooledSample*>(sample));
    WakeConditionVariable(&m_freed);
    LeaveCriticalSection(&m_lock);
    return S_OK;
}

}  // namespace naxo_tools
