// The base of an audio transform filter: one input and one output pin, a filter lock and a
// streaming lock, flushing, end of stream, new segments, state changes, the delivery of PCM into
// output samples and the renegotiation of the output type. Codec work is left to the hooks.
//
// Locks: the filter lock (the base filter's state lock, shared by the pins) serialises state
// changes, flushing and connection on the application thread; the streaming lock serialises
// Receive, EndOfStream and NewSegment on the upstream thread. No path holds both. An output
// reconnection asked for by another thread while the filter streams is handed to the streaming
// thread (PendingValue) and done there before its next sample, so the output type and the
// allocator change only on the thread that delivers.
#pragma once

#include <windows.h>

#include <streams.h>

#include <atomic>

#include "base/dshow/pending_value.h"
#include "base/dshow/pins.h"

class ds_base_audio : public CBaseFilter {
public:
    ds_base_audio(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr);
    ~ds_base_audio() override;

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    const AMOVIESETUP_FILTER* GetSetupData() override { return nullptr; }

    // Hooks; the pins call them too.
    virtual HRESULT OnCompleteConnect(PIN_DIRECTION dir, IPin* peer) { return S_OK; }
    virtual HRESULT OnBreakConnect(PIN_DIRECTION dir) { return S_OK; }
    virtual HRESULT CheckInputType(const CMediaType* type);
    virtual HRESULT CheckOutputType(const CMediaType* type);
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT SetMediaTypeInput(const CMediaType* type) = 0;
    virtual HRESULT SetMediaTypeOutput(const CMediaType* type) = 0;
    // The position-th offered output type: S_OK, or anything else past the end.
    virtual HRESULT GetOutputMediaType(int position, CMediaType* type) = 0;
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    virtual void OnEndOfStream() {}
    virtual bool IsOutputFormatLocked() { return false; }  // nothing calls it
    virtual bool IsDrainPending() { return false; }        // nothing calls it
    virtual void ResetDecoder() = 0;
    virtual void OnStopped() {}
    virtual void OnInputTypeChanged() = 0;
    virtual void RefreshStatusParams() = 0;
    virtual void SetMediaTimes(LONGLONG a, LONGLONG b) {}

    // From the pins.
    HRESULT BeginFlush();
    HRESULT EndFlush();
    HRESULT EndOfStream();
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    HRESULT OnPinMediaTypeSet(PIN_DIRECTION dir, const CMediaType* type);
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props);
    HRESULT GetMediaType(int position, CMediaType* type);

    // Copies a block into an output sample and delivers it; a block larger than the sample is
    // dropped (E_FAIL).
    HRESULT DeliverData(const BYTE* data, long size, REFERENCE_TIME start, REFERENCE_TIME stop);
    // Delivers a block of the given format: when it differs from the output type, the output is
    // reconnected first; when that fails, the block is dropped (downstream never gets PCM of a
    // layout or rate it did not accept) and the next block tries again.
    HRESULT DeliverBlock(const BYTE* data, long size, REFERENCE_TIME start, REFERENCE_TIME stop, DWORD sampleRate,
                         WORD channels, DWORD channelMask, WORD bitsPerSample);
    // The output type with a new rate, layout and depth, reconnected.
    HRESULT ChangeOutputFormat(DWORD sampleRate, WORD channels, DWORD channelMask, WORD bitsPerSample);
    // Renegotiates the output type. On the streaming thread, or while stopped, at once; from another
    // thread while the filter streams, the type is handed to the streaming thread, which reconnects
    // before its next sample (S_OK: taken; the filter's own output state follows when it is done).
    HRESULT ReconnectOutput(const CMediaType* type);
    // 0 and the type when the sample carries one, 1 when it does not.
    static int GetSampleMediaType(IMediaSample* sample, CMediaType* type);

    // Whether the output's current type describes PCM of this format.
    bool OutputTypeMatches(DWORD sampleRate, WORD channels, DWORD channelMask, WORD bitsPerSample);
    input_pin* InputPin() const { return m_input; }
    output_pin* OutputPin() const { return m_output; }
    double PlaybackRate() const { return m_rate; }
    CCritSec* FilterLock() { return &m_filter_lock; }
    CCritSec* StreamingLock() { return &m_stream_lock; }

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

protected:
    // Marks the calling thread as the streaming thread for the life of a streaming call (taken
    // under the streaming lock).
    class StreamingScope {
    public:
        explicit StreamingScope(ds_base_audio* f) : m_f(f) { m_f->m_streaming_thread = GetCurrentThreadId(); }
        ~StreamingScope() { m_f->m_streaming_thread = 0; }

    private:
        ds_base_audio* m_f;
    };
    bool OnStreamingThread() const { return m_streaming_thread.load() == GetCurrentThreadId(); }
    // A reconnection another thread asked for: done here, on the streaming thread.
    void ApplyPendingOutput();
    // The start of a receive, under the streaming lock: false when the sample is finished with
    // here (dropped while stopped or unconnected, or a non-media sample passed downstream, whose
    // answer is in *result); otherwise a pending reconnection has been done.
    bool BeginReceive(IMediaSample* sample, HRESULT* result);
    // The sample's times, INT64_MAX for a missing one.
    static void ReadSampleTimes(IMediaSample* sample, long length, REFERENCE_TIME* start, REFERENCE_TIME* stop);
    // The reconnection itself (stopped: through the graph; streaming: dynamic, in-band or full).
    HRESULT ReconnectOutputNow(const CMediaType* type);

    input_pin* m_input = nullptr;
    output_pin* m_output = nullptr;
    double m_rate = 1.0;
    CCritSec m_stream_lock;
    CCritSec m_filter_lock;

private:
    std::atomic<DWORD> m_streaming_thread{0};
    PendingValue<CMediaType> m_pending_output;
    // Set by an in-band output change: the next delivered sample carries the new type.
    bool m_attach_type = false;
};
