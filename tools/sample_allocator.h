// A memory allocator for the sink's input pin that waits for free buffers on a condition variable.
// The runtime's CLSID_MemoryAllocator signals a kernel semaphore for every buffer taken and given
// back, which under Wine is a round trip to wineserver per sample -- several times the cost of
// decoding the frame in it. Samples carry what IMediaSample says and nothing more.
#pragma once

#include <windows.h>

#include <dshow.h>

#include <vector>

namespace naxo_tools {

class PooledAllocator;

class PooledSample final : public IMediaSample {
public:
    PooledSample(PooledAllocator* owner, BYTE* buffer, long size) : m_owner(owner), m_buffer(buffer), m_size(size) {}
    ~PooledSample();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetPointer(BYTE** buffer) override;
    STDMETHODIMP_(long) GetSize() override { return m_size; }
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    STDMETHODIMP IsSyncPoint() override { return m_sync ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL on) override { m_sync = on != FALSE; return S_OK; }
    STDMETHODIMP IsPreroll() override { return m_preroll ? S_OK : S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL on) override { m_preroll = on != FALSE; return S_OK; }
    STDMETHODIMP_(long) GetActualDataLength() override { return m_actual; }
    STDMETHODIMP SetActualDataLength(long length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL on) override { m_discontinuity = on != FALSE; return S_OK; }
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* stop) override;

    // Taken from the pool: one reference, no properties.
    void Reset();

private:
    PooledAllocator* const m_owner;
    BYTE* const m_buffer;
    const long m_size;
    LONG m_refs = 0;
    long m_actual = 0;
    bool m_sync = false, m_preroll = false, m_discontinuity = false;
    bool m_hasTime = false, m_hasStop = false, m_hasMediaTime = false;
    REFERENCE_TIME m_start = 0, m_stop = 0;
    LONGLONG m_mediaStart = 0, m_mediaStop = 0;
    AM_MEDIA_TYPE* m_type = nullptr;
};

class PooledAllocator final : public IMemAllocator {
public:
    PooledAllocator();  // one reference
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override;

private:
    ~PooledAllocator();
    void FreeBuffers();  // under the lock, with every sample back

    LONG m_refs = 1;
    CRITICAL_SECTION m_lock;
    CONDITION_VARIABLE m_freed;
    ALLOCATOR_PROPERTIES m_props{};
    bool m_committed = false;
    std::vector<PooledSample*> m_samples;  // all of them
    std::vector<PooledSample*> m_free;
    std::vector<BYTE*> m_memory;
};

}  // namespace naxo_tools
