// The two filters of naxo-decode's graph: a file source that pushes a compressed stream from its own
// thread once paused, and a sink that writes what it receives to a WAV (or headerless) file through
// PcmFileWriter, following in-band type changes.
#pragma once

#include <windows.h>

#include <streams.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/pcm_writer.h"

namespace naxo_tools {

// How the source cuts the file into samples.
enum class SourcePacking {
    kChunks,       // fixed-size samples, the first one timed at 0 (MPEG audio: the codec finds frames)
    kTimedChunks,  // fixed-size samples of PCM-like payload, each timed from the byte rate
    kAes3Packets,  // one AES3 packet (4-byte header, then the payload) per sample
};

class FileSource;

class FileSourcePin final : public CBaseOutputPin {
public:
    FileSourcePin(FileSource* owner, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* type) override;  // the offered type only
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    // The source's own pooled allocator (see sample_allocator.h), handed to the decoder's input.
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
    STDMETHODIMP Notify(IBaseFilter*, Quality) override { return S_OK; }

private:
    FileSource* const m_owner;
};

class FileSource final : public CBaseFilter {
public:
    // Takes over the file (opened for binary reading); one reference.
    static FileSource* Create(FILE* file, const CMediaType& type, SourcePacking packing, uint32_t chunk,
                              uint32_t bytesPerSecond);

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;

    IPin* OutputPin() { return m_pin; }
    bool ReadFailed() const { return m_readFailed; }
    uint64_t BytesSent() const { return m_bytesSent; }

private:
    FileSource(FILE* file, const CMediaType& type, SourcePacking packing, uint32_t chunk, uint32_t bytesPerSecond,
               HRESULT* phr);
    ~FileSource() override;
    void Stream();
    void JoinThread();
    // The next sample's bytes into buffer (at most capacity); 0 at the end of the file.
    size_t ReadSample(BYTE* buffer, size_t capacity);

    friend class FileSourcePin;
    CCritSec m_lock;
    FileSourcePin* m_pin = nullptr;
    FILE* m_file;
    CMediaType m_type;
    SourcePacking m_packing;
    uint32_t m_chunk;
    uint32_t m_bytesPerSecond;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_readFailed{false};
    std::atomic<uint64_t> m_bytesSent{0};
};

// The PCM format of an audio media type (WAVEFORMATEX or WAVEFORMATEXTENSIBLE, PCM or float);
// false when the type is not one the sink writes.
bool PcmFormatOfType(const AM_MEDIA_TYPE& type, PcmFormat* format);

class WavSink;

class WavSinkPin final : public CBaseInputPin {
public:
    WavSinkPin(WavSink* owner, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    // The sink's pooled allocator (see sample_allocator.h), unless the sink was made to leave the
    // choice to the runtime's memory allocator.
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;

private:
    WavSink* const m_owner;
};

class WavSink final : public CBaseFilter, public IAMFilterMiscFlags {
public:
    // Writes through `writer` (a writer without a file is a null sink); one reference. The input
    // pin offers its own pooled allocator, or with runtimeAllocator the runtime's CLSID_MemoryAllocator.
    static WavSink* Create(PcmFileWriter* writer, bool runtimeAllocator = false);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    IPin* InputPin() { return m_pin; }
    // A stream that ended while paused is complete once the graph runs.
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP Stop() override;

    // Read after the graph stopped.
    bool Ended() const { return m_ended; }             // a format change ended the output
    bool WriteFailed() const { return m_writeFailed; }
    uint64_t Samples() const { return m_samples; }
    const std::vector<std::string>& TypeChanges() const { return m_typeChanges; }

private:
    WavSink(PcmFileWriter* writer, bool runtimeAllocator, HRESULT* phr);
    ~WavSink() override;
    friend class WavSinkPin;
    void Finish();  // once: EC_COMPLETE

    CCritSec m_lock;
    CCritSec m_receiveLock;
    WavSinkPin* m_pin = nullptr;
    PcmFileWriter* m_writer;
    const bool m_runtimeAllocator;
    IMemAllocator* m_pool = nullptr;
    PcmFormat m_format;  // of the samples that arrive now
    bool m_hasFormat = false;
    bool m_ended = false;
    bool m_writeFailed = false;
    bool m_completed = false;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_completePending{false};
    uint64_t m_samples = 0;
    std::vector<std::string> m_typeChanges;  // in-band and renegotiated output types, in order
};

}  // namespace naxo_tools
