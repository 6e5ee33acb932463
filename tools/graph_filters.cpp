/*
 * Implements a DirectShow source that pushes a file downstream from a worker thread, and a sink
 * that hands decoded audio to a PcmFileWriter. Pausing the stopped source starts the worker, which
 * reads, stamps and delivers samples until the file ends, downstream refuses one or Stop() makes
 * it quit. The sink's pin turns media types into a PcmFormat and passes sample data on with the
 * format in force. End of stream, a format change or a write error leads to Finish(), which
 * signals EC_COMPLETE. State changes run under m_lock; the sink's receiving side runs under
 * m_receiveLock.
 */
#include "tools/graph_filters.h"

#include "tools/sample_allocator.h"

#include <evcode.h>
#include <ks.h>
#include <ksmedia.h>
#include <mmreg.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace naxo_tools {

namespace {
// Neither class is registered: the program creates its filters itself.
// {6F0B7C62-3D7E-4C1A-9B55-8E2D61A4C301}
const CLSID kFileSourceClsid = {0x6f0b7c62, 0x3d7e, 0x4c1a, {0x9b, 0x55, 0x8e, 0x2d, 0x61, 0xa4, 0xc3, 0x01}};
// {6F0B7C62-3D7E-4C1A-9B55-8E2D61A4C302}
const CLSID kWavSinkClsid = {0x6f0b7c62, 0x3d7e, 0x4c1a, {0x9b, 0x55, 0x8e, 0x2d, 0x61, 0xa4, 0xc3, 0x02}};

constexpr size_t kAes3Header = 4;
// The payload length is a 16-bit field, so a packet takes at most 4 + 65535 = 65539 bytes.
constexpr size_t kLargestAes3Packet = kAes3Header + 0xFFFF;
}  // namespace

// ---------------------------------------------------------------------------------------------
FileSourcePin::FileSourcePin(FileSource* owner, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"File source output", owner, lock, phr, L"Output"), m_owner(owner) {}

HRESULT FileSourcePin::CheckMediaType(const CMediaType* type) {
    return type && *type == m_owner->m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT FileSourcePin::GetMediaType(int position, CMediaType* type) {
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_owner->m_type);
}

// Starts from what the input pin asked for and only raises it: a request for 4 buffers of 1000
// bytes with a chunk of 4096 becomes 8 buffers of 4096.
HRESULT FileSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    ALLOCATOR_PROPERTIES wanted = *props;
    wanted.cBuffers = std::max(wanted.cBuffers, 8L);
    const long size = m_owner->m_packing == SourcePacking::kAes3Packets ? static_cast<long>(kLargestAes3Packet)
                                                                         : static_cast<long>(m_owner->m_chunk);
    wanted.cbBuffer = std::max(wanted.cbBuffer, size);
    if (wanted.cbAlign <= 0)
        wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr))
        return hr;
    // The allocator may grant less than was asked. A buffer below size is refused, because
    // ReadSample would cut a long AES3 payload short and then take payload bytes for the next
    // header.
    return actual.cbBuffer >= size ? S_OK : E_FAIL;
}

// On success the new allocator's reference stays with the caller through *allocator; on failure it
// is released here and the pointer cleared, so nobody releases it again.
HRESULT FileSourcePin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    if (!pin || !allocator)
        return E_POINTER;
    *allocator = new (std::nothrow) PooledAllocator();
    if (!*allocator)
        return E_OUTOFMEMORY;
    ALLOCATOR_PROPERTIES props{};
    pin->GetAllocatorRequirements(&props);  // E_NOTIMPL leaves them zero
    // The size is settled before NotifyAllocator, so the input pin is told of an allocator whose
    // properties are already set. FALSE means that the samples are not read-only.
    HRESULT hr = DecideBufferSize(*allocator, &props);
    if (SUCCEEDED(hr))
        hr = pin->NotifyAllocator(*allocator, FALSE);
    if (FAILED(hr)) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    return hr;
}

// The file belongs to this call from the start, whatever the outcome: it is closed here when the
// allocation fails, and by the destructor when construction reports an error or a pin is missing.
FileSource* FileSource::Create(FILE* file, const CMediaType& type, SourcePacking packing, uint32_t chunk,
                               uint32_t bytesPerSecond) {
    HRESULT hr = S_OK;
    auto* source = new (std::nothrow) FileSource(file, type, packing, chunk, bytesPerSecond, &hr);
    if (!source) {
        std::fclose(file);
        return nullptr;
    }
    if (FAILED(hr) || !source->m_pin) {
        delete source;
        return nullptr;
    }
    // A base-class object starts with a count of zero; this is the one reference the caller gets
    // and must release.
    source->NonDelegatingAddRef();
    return source;
}

// A chunk of 0 is raised to 1, since a read of no bytes would look like the end of the file.
FileSource::FileSource(FILE* file, const CMediaType& type, SourcePacking packing, uint32_t chunk,
                       uint32_t bytesPerSecond, HRESULT* phr)
    : CBaseFilter(L"File source", nullptr, &m_lock, kFileSourceClsid, phr),
      m_file(file),
      m_type(type),
      m_packing(packing),
      m_chunk(std::max<uint32_t>(chunk, 1)),
      m_bytesPerSecond(bytesPerSecond) {
    m_pin = new (std::nothrow) FileSourcePin(this, &m_lock, phr);
}

FileSource::~FileSource() {
    // The worker uses both the pin and the file, so it has to be gone before either is destroyed.
    JoinThread();
    delete m_pin;
    if (m_file)
        std::fclose(m_file);
}

CBasePin* FileSource::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

// Wine's graph pauses every filter and runs them only once none is in transition: the stream
// starts on Pause, not on Run.
STDMETHODIMP FileSource::Pause() {
    CAutoLock guard(&m_lock);
    // Taken before the base call, which changes m_State. Going from running back to paused must
    // leave the present worker alone; only a start from stopped creates one.
    const bool wasStopped = m_State == State_Stopped;
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr) || !wasStopped || !m_pin->IsConnected())
        return hr;
    // A worker that ran to the end of the file is still joinable, and assigning over a joinable
    // std::thread terminates the program. JoinThread also sets m_quit, so the flag is cleared
    // after it and before the new thread starts.
    JoinThread();
    m_quit = false;
    m_thread = std::thread([this] { Stream(); });
    return hr;
}

STDMETHODIMP FileSource::Stop() {
    // Raised before the base call, so that a worker woken by the decommit finds it set.
    m_quit = true;
    HRESULT hr;
    {
        CAutoLock guard(&m_lock);
        hr = CBaseFilter::Stop();  // decommits: a GetDeliveryBuffer that waits for a buffer returns
    }
    // Joined after the decommit, as a worker waiting for a buffer would otherwise never return,
    // and outside the lock, so that a delivery still under way cannot be stuck waiting for it.
    JoinThread();
    return hr;
}

// Can be called repeatedly, also when no worker was ever started. It leaves m_quit set, and must
// not be called from the worker itself.
void FileSource::JoinThread() {
    m_quit = true;
    if (m_thread.joinable())
        m_thread.join();
}

size_t FileSource::ReadSample(BYTE* buffer, size_t capacity) {
    if (m_packing != SourcePacking::kAes3Packets) {
        const size_t got = std::fread(buffer, 1, std::min<size_t>(capacity, m_chunk), m_file);
        // A read error and the end of the file both give 0 bytes and end the stream; m_readFailed
        // is what tells them apart.
        if (got == 0 && std::ferror(m_file))
            m_readFailed = true;
        return got;
    }
    // An AES3 packet: its header announces the payload length (big-endian, first two bytes).
    size_t got = std::fread(buffer, 1, kAes3Header, m_file);
    // One to three stray bytes at the end of the file are still returned as a last short sample.
    if (got < kAes3Header) {
        if (std::ferror(m_file))
            m_readFailed = true;
        return got;
    }
    // Bytes 0x07 0x80 give 0x0780 = 1920, so the whole sample is 1924 bytes. The header stays in
    // front of the payload.
    const size_t payload = (size_t(buffer[0]) << 8) | buffer[1];
    // The subtraction is unsigned and needs a capacity of at least the header size;
    // DecideBufferSize asks for kLargestAes3Packet.
    const size_t want = std::min(payload, capacity - kAes3Header);
    got += std::fread(buffer + kAes3Header, 1, want, m_file);
    if (std::ferror(m_file))
        m_readFailed = true;
    return got;
}

void FileSource::Stream() {
    // Each start plays the file from the beginning, so the byte count that the timestamps rest on
    // starts again too.
    std::rewind(m_file);
    m_bytesSent = 0;
    bool first = true;
    while (!m_quit) {
        IMediaSample* sample = nullptr;
        // Waits until downstream gives a buffer back, which is what keeps the reader from running
        // ahead of the decoder.
        if (FAILED(m_pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample)
            return;  // stopping
        BYTE* buffer = nullptr;
        sample->GetPointer(&buffer);
        const size_t got = buffer ? ReadSample(buffer, static_cast<size_t>(sample->GetSize())) : 0;
        // Leaves the loop instead of returning, so that the end of the stream is still announced
        // below.
        if (got == 0) {
            sample->Release();
            break;
        }
        sample->SetActualDataLength(static_cast<long>(got));
        const uint64_t at = m_bytesSent;
        // Times are in units of 100 ns and come from the total byte count, so rounding does not
        // add up from sample to sample. At 192000 bytes per second, a second chunk of 19200 bytes
        // runs from 1000000 to 2000000, that is 0.1 s to 0.2 s. Without a byte rate only the first
        // sample is timed.
        if (m_packing == SourcePacking::kTimedChunks && m_bytesPerSecond) {
            REFERENCE_TIME start = static_cast<REFERENCE_TIME>(at * 10000000ull / m_bytesPerSecond);
            REFERENCE_TIME stop = static_cast<REFERENCE_TIME>((at + got) * 10000000ull / m_bytesPerSecond);
            sample->SetTime(&start, &stop);
        } else if (first) {
            REFERENCE_TIME start = 0;
            sample->SetTime(&start, nullptr);
        }
        // Every MPEG sample may be entered at (the codec finds the frames); an AES3 sample starts a
        // packet; LPCM is cut at whole sample groups.
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(first);
        first = false;
        m_bytesSent += got;
        const HRESULT hr = m_pin->Deliver(sample);
        sample->Release();
        // Compared with S_OK and not tested with FAILED, because S_FALSE is a success code that
        // means no more data is wanted.
        if (hr != S_OK)
            return;  // downstream wants no more (stopping, or an error it reported itself)
    }
    if (!m_quit)
        m_pin->DeliverEndOfStream();
}

// ---------------------------------------------------------------------------------------------
bool PcmFormatOfType(const AM_MEDIA_TYPE& type, PcmFormat* format) {
    // Without its last member, cbSize, the structure has 16 bytes; plain PCM types may come in
    // that shorter form.
    if (!IsEqualGUID(type.majortype, MEDIATYPE_Audio) || !IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) ||
        !type.pbFormat || type.cbFormat < sizeof(WAVEFORMATEX) - sizeof(WORD))
        return false;
    // Zeroed first, so that cbSize reads as 0 when the block ends before it. Copying also avoids
    // relying on the alignment of pbFormat.
    WAVEFORMATEX wfx{};
    std::memcpy(&wfx, type.pbFormat, std::min<size_t>(type.cbFormat, sizeof wfx));
    // Filled in a local, so *format is untouched when the type is refused.
    PcmFormat f;
    f.rate = wfx.nSamplesPerSec;
    f.channels = wfx.nChannels;
    f.bits = wfx.wBitsPerSample;
    if (wfx.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // 22 is what the extensible form adds to WAVEFORMATEX: 40 - 18 bytes. Both the block and
        // its cbSize must cover it before the larger structure is copied.
        if (type.cbFormat < sizeof(WAVEFORMATEXTENSIBLE) || wfx.cbSize < 22)
            return false;
        WAVEFORMATEXTENSIBLE ext;
        std::memcpy(&ext, type.pbFormat, sizeof ext);
        f.mask = ext.dwChannelMask;
        if (ext.Samples.wValidBitsPerSample && ext.Samples.wValidBitsPerSample < f.bits)
            f.bits = ext.Samples.wValidBitsPerSample;
        if (IsEqualGUID(ext.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
            f.isFloat = true;
        else if (!IsEqualGUID(ext.SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
            return false;
    } else if (wfx.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        f.isFloat = true;
    } else if (wfx.wFormatTag != WAVE_FORMAT_PCM) {
        return false;
    }
    if (f.channels == 0 || f.channels > 32 || f.rate == 0 || f.bits == 0 || f.bits > 32 ||
        (f.isFloat && f.bits != 32 && f.bits != 64))
        return false;
    *format = f;
    return true;
}

WavSinkPin::WavSinkPin(WavSink* owner, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"WAV sink input", owner, lock, phr, L"Input"), m_owner(owner) {}

HRESULT WavSinkPin::CheckMediaType(const CMediaType* type) {
    PcmFormat f;
    return type && PcmFormatOfType(*type, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT WavSinkPin::SetMediaType(const CMediaType* type) {
    HRESULT hr = CBaseInputPin::SetMediaType(type);
    if (FAILED(hr))
        return hr;
    // Receive reads the format under this lock. The first type is simply adopted; a later one is
    // listed as a change only when it differs.
    CAutoLock guard(&m_owner->m_receiveLock);
    PcmFormat f;
    if (PcmFormatOfType(*type, &f)) {
        if (m_owner->m_hasFormat && !(f == m_owner->m_format))
            m_owner->m_typeChanges.push_back("reconnected: " + DescribePcm(f));
        m_owner->m_format = f;
        m_owner->m_hasFormat = true;
    }
    return S_OK;
}

STDMETHODIMP WavSinkPin::Receive(IMediaSample* sample) {
    // Anything but S_OK, such as S_FALSE during a flush, goes straight back upstream.
    HRESULT hr = CBaseInputPin::Receive(sample);  // checks an attached type
    if (hr != S_OK)
        return hr;
    CAutoLock guard(&m_owner->m_receiveLock);
    if (m_owner->m_ended || m_owner->m_writeFailed)
        return S_FALSE;
    AM_MEDIA_TYPE* attached = nullptr;
    // An attached type applies from this very sample on, so it is adopted before the data is
    // written. GetMediaType hands out a copy that must be freed here.
    if (sample->GetMediaType(&attached) == S_OK && attached) {
        PcmFormat f;
        if (PcmFormatOfType(*attached, &f)) {
            m_owner->m_typeChanges.push_back("in-band: " + DescribePcm(f));
            m_owner->m_format = f;
            m_owner->m_hasFormat = true;
        }
        DeleteMediaType(attached);
    }
    BYTE* data = nullptr;
    const long length = sample->GetActualDataLength();
    // An empty sample is accepted without being counted, though a type attached to it has already
    // taken effect.
    if (FAILED(sample->GetPointer(&data)) || !data || length <= 0 || !m_owner->m_hasFormat)
        return S_OK;
    ++m_owner->m_samples;
    // The writer alone decides whether a new format can go on in the same output; this code only
    // records how it ended.
    switch (m_owner->m_writer->WriteBlock(m_owner->m_format, data, static_cast<size_t>(length))) {
    case PcmFileWriter::Status::kOk:
        return S_OK;
    case PcmFileWriter::Status::kChanged:
        m_owner->m_ended = true;
        break;
    case PcmFileWriter::Status::kWriteError:
        m_owner->m_writeFailed = true;
        break;
    }
    // The output ends here: the graph is told it is complete, upstream that no more is wanted.
    m_owner->Finish();
    return S_FALSE;
}

STDMETHODIMP WavSinkPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    // Waits for a Receive in progress, so completion is not signalled before its data reached the
    // writer. After an early end, Finish does nothing more.
    CAutoLock guard(&m_owner->m_receiveLock);
    m_owner->Finish();
    return S_OK;
}

STDMETHODIMP WavSinkPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator)
        return E_POINTER;
    if (m_owner->m_runtimeAllocator)
        return CBaseInputPin::GetAllocator(allocator);
    CAutoLock guard(m_owner->pStateLock());
    // Created on first request and then kept, so later calls get the same pool. The sink holds one
    // reference until its destructor; the AddRef below is the caller's.
    if (!m_owner->m_pool)
        m_owner->m_pool = new (std::nothrow) PooledAllocator();
    if (!m_owner->m_pool)
        return E_OUTOFMEMORY;
    m_owner->m_pool->AddRef();
    *allocator = m_owner->m_pool;
    return S_OK;
}

// The writer is borrowed: it must outlive the sink, and its owner has to call
// PcmFileWriter::Finish() for the final header.
WavSink* WavSink::Create(PcmFileWriter* writer, bool runtimeAllocator) {
    HRESULT hr = S_OK;
    auto* sink = new (std::nothrow) WavSink(writer, runtimeAllocator, &hr);
    if (!sink)
        return nullptr;
    if (FAILED(hr) || !sink->m_pin) {
        delete sink;
        return nullptr;
    }
    sink->NonDelegatingAddRef();
    return sink;
}

WavSink::WavSink(PcmFileWriter* writer, bool runtimeAllocator, HRESULT* phr)
    : CBaseFilter(L"WAV sink", nullptr, &m_lock, kWavSinkClsid, phr), m_writer(writer), m_runtimeAllocator(runtimeAllocator) {
    m_pin = new (std::nothrow) WavSinkPin(this, &m_lock, phr);
}

WavSink::~WavSink() {
    delete m_pin;
    if (m_pool)
        m_pool->Release();
}

STDMETHODIMP WavSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // The graph asks for this interface to learn which filters are renderers, whose completion it
    // waits for.
    if (riid == IID_IAMFilterMiscFlags)
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* WavSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

STDMETHODIMP WavSink::Run(REFERENCE_TIME start) {
    HRESULT hr = CBaseFilter::Run(start);
    if (SUCCEEDED(hr)) {
        // Set before m_completePending is looked at, while Finish sets the pending flag before it
        // looks at m_running. If the two overlap on different threads, at least one sees the
        // other's flag, and the exchange lets only one of them send the event.
        m_running = true;
        if (m_completePending.exchange(false))
            NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
    return hr;
}

STDMETHODIMP WavSink::Stop() {
    // Cleared first, so that a stream ending from here on leaves its completion pending.
    m_running = false;
    return CBaseFilter::Stop();
}

// The graph counts EC_COMPLETE from a running renderer only: one that ends while paused tells it
// on Run.
void WavSink::Finish() {
    // Reached from both Receive and EndOfStream, with m_receiveLock held; m_completed keeps the
    // second call from signalling again.
    if (m_completed)
        return;
    m_completed = true;
    m_completePending = true;
    if (m_running && m_completePending.exchange(false))
        NotifyEvent(EC_COMPLETE, S_OK, 0);
}

}  // namespace naxo_tools
