/*
 * Carries audio blocks from an input pin to an output pin of a DirectShow filter and changes the
 * output format while the graph runs. BeginReceive prepares for a sample and DeliverBlock takes
 * finished blocks; when a block's format differs from the output type, ChangeOutputFormat builds a
 * new type, ReconnectOutputNow gets downstream to take it, and DeliverData copies the block out.
 * m_stream_lock orders the data calls, the state lock flushes and state changes. m_pending_output
 * hands a change asked for on another thread to the streaming thread or to Stop.
 */
#include "base/dshow/ds_base_audio.h"

#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>

#include <climits>
#include <cstring>
#include <new>

#include "base/dshow/Logging.h"

ds_base_audio::ds_base_audio(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(name, outer, lock ? lock : &m_filter_lock, clsid, phr) {
    // The pins write their result through phr, so a caller that passes null gets a local one in
    // its place.
    HRESULT local = S_OK;
    if (!phr)
        phr = &local;
    CCritSec* pinLock = pStateLock();
    m_input = new (std::nothrow) input_pin(this, pinLock, phr);
    m_output = new (std::nothrow) output_pin(this, pinLock, phr);
    // An error already reported by a pin is kept; only a failed allocation without one becomes
    // E_OUTOFMEMORY.
    if ((!m_input || !m_output) && SUCCEEDED(*phr))
        *phr = E_OUTOFMEMORY;
}

ds_base_audio::~ds_base_audio() {
    delete m_input;
    delete m_output;
}

// The pointer is lent without a reference: the filter owns both pins and deletes them in its
// destructor.
CBasePin* ds_base_audio::GetPin(int n) {
    if (n == 0)
        return m_input;
    if (n == 1)
        return m_output;
    return nullptr;
}

HRESULT ds_base_audio::CheckInputType(const CMediaType* type) {
    if (!type)
        return E_POINTER;
    // A type without a format block is let through here, so later code must not count on one being
    // present.
    if (!type->Format() || type->FormatLength() == 0)
        return S_OK;  // the parser decides
    if (!IsEqualGUID(*type->FormatType(), FORMAT_WaveFormatEx) || !IsFormatBlockSound(type))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The channel count is read only after the block has been checked as a wave format; 255
    // channels pass, 256 do not.
    if (reinterpret_cast<const WAVEFORMATEX*>(type->Format())->nChannels > 255)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Accepts a type when its subtype and format tag equal those of one offered by GetOutputMediaType.
// Rate, channels and bits are not compared, so a type that differs only in these passes. The loop
// has no limit of its own: GetOutputMediaType must return something other than S_OK once its list
// ends.
HRESULT ds_base_audio::CheckOutputType(const CMediaType* type) {
    if (!type)
        return E_POINTER;
    if (!m_input->IsConnected())
        return E_UNEXPECTED;
    // Two bytes are enough because only wFormatTag, the first field, is read.
    if (!IsEqualGUID(*type->Type(), MEDIATYPE_Audio) || !type->Format() || type->FormatLength() < sizeof(WORD))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const WORD tag = reinterpret_cast<const WAVEFORMATEX*>(type->Format())->wFormatTag;
    for (int i = 0;; ++i) {
        CMediaType offered;
        if (GetOutputMediaType(i, &offered) != S_OK)
            break;
        if (IsEqualGUID(*offered.Subtype(), *type->Subtype()) && offered.Format() && offered.FormatLength() >= 2 &&
            reinterpret_cast<const WAVEFORMATEX*>(offered.Format())->wFormatTag == tag)
            return S_OK;
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT ds_base_audio::GetMediaType(int position, CMediaType* type) {
    if (!type)
        return E_POINTER;
    if (!m_input->IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (position < 0)
        return E_INVALIDARG;
    return GetOutputMediaType(position, type);
}

HRESULT ds_base_audio::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    if (!m_output->IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (!allocator || !props)
        return E_POINTER;
    props->cBuffers = 32;
    // The buffer size comes from the lSampleSize of the output type, so that field must cover the
    // largest block: DeliverData refuses one that does not fit.
    props->cbBuffer = static_cast<long>(m_output->CurrentMediaType().lSampleSize);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(props, &actual);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT ds_base_audio::OnPinMediaTypeSet(PIN_DIRECTION dir, const CMediaType* type) {
    if (!type)
        return E_POINTER;
    if (dir == PINDIR_OUTPUT) {
        HRESULT hr = SetMediaTypeOutput(type);
        return FAILED(hr) ? hr : S_OK;
    }
    FILTER_STATE state = State_Stopped;
    // The timeout of 0 takes the state as it is now, without waiting for a transition to end.
    GetState(0, &state);
    if (state != State_Stopped)
        return S_OK;  // changes while streaming come with the samples
    HRESULT hr = SetMediaTypeInput(type);
    if (FAILED(hr))
        return hr;
    // The output was agreed on for the old input type, so it is negotiated again. Its result is
    // returned at the end, but the two notifications below run even if it failed, since the input
    // type has been set by then.
    if (m_output->IsConnected())
        hr = ReconnectPin(m_output, nullptr);
    OnInputTypeChanged();
    RefreshStatusParams();
    return hr;
}

// Takes the state lock and not m_stream_lock: a Receive that waits for a free buffer holds the
// stream lock, and this flush is what gets it going again.
HRESULT ds_base_audio::BeginFlush() {
    CAutoLock lock(pStateLock());
    return m_output->DeliverBeginFlush();
}

HRESULT ds_base_audio::EndFlush() {
    CAutoLock lock(pStateLock());
    return m_output->DeliverEndFlush();
}

HRESULT ds_base_audio::EndOfStream() {
    // Waits for a Receive in progress, so the end of the stream cannot overtake its data.
    CAutoLock lock(&m_stream_lock);
    StreamingScope scope(this);
    HRESULT hr = m_input->CheckStreaming();
    if (FAILED(hr))
        return hr;
    if (!m_output->IsConnected())
        return S_OK;
    // Comes before the end of stream is passed on, so that blocks delivered from here still arrive
    // ahead of it.
    OnEndOfStream();
    return m_output->DeliverEndOfStream();
}

HRESULT ds_base_audio::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CAutoLock lock(&m_stream_lock);
    StreamingScope scope(this);
    m_rate = rate;
    // Reset before the new segment is announced, so that data left from the old one is not sent
    // out under the new times.
    ResetDecoder();
    return m_output->DeliverNewSegment(start, stop, rate);
}

STDMETHODIMP ds_base_audio::Pause() {
    CAutoLock lock(pStateLock());
    // Only the step from stopped starts streaming; going from running to paused leaves it as it
    // is.
    if (m_State == State_Stopped)
        StartStreaming();
    // With no input nobody upstream will send an end of stream, so it is sent here; a renderer
    // would otherwise wait for data that cannot come.
    if (!m_input->IsConnected() && m_output->IsConnected())
        m_output->DeliverEndOfStream();
    return CBaseFilter::Pause();
}

STDMETHODIMP ds_base_audio::Stop() {
    // The base class goes first: it marks the filter stopped and decommits the output, which frees
    // a Receive waiting for a buffer.
    HRESULT hr = CBaseFilter::Stop();
    // A Receive that passed its state check before the stop finishes first (its output is
    // decommitted now, so it cannot wait long): nothing streams while the stopped paths run.
    // The two locks are taken one after the other, never together.
    { CAutoLock wait(&m_stream_lock); }
    CAutoLock lock(pStateLock());
    StopStreaming();
    OnStopped();
    // A reconnection asked for while streaming that no sample took over: done now.
    CMediaType pending;
    // Runs after the stream has been shut down, so ReconnectOutputNow takes its stopped path. The
    // outcome does not change what Stop returns.
    if (m_pending_output.Take(&pending))
        ReconnectOutputNow(&pending);
    return hr;
}

// Copies one block into a buffer of the output's allocator and sends it on. GetDeliveryBuffer can
// wait until downstream gives a buffer back. The block is not split: one larger than the buffer is
// refused with E_FAIL, and nothing is delivered.
HRESULT ds_base_audio::DeliverData(const BYTE* data, long size, REFERENCE_TIME start, REFERENCE_TIME stop) {
    LogMessage(LOG_TRACE, 1, L"%s enter", L"ds_base_audio::DeliverData");
    IMediaSample* sample = nullptr;
    HRESULT hr = m_output->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (hr != S_OK || !sample) {
        LogMessage(LOG_TRACE, 1, L"%s FAILED GetDeliveryBuffer", L"ds_base_audio::DeliverData");
        if (sample)
            sample->Release();
        // S_OK without a sample would look like success to the caller, so it is turned into
        // E_FAIL.
        return hr != S_OK ? hr : E_FAIL;
    }
    BYTE* buffer = nullptr;
    if (sample->GetSize() < size || FAILED(sample->GetPointer(&buffer)) || !buffer) {
        LogMessage(LOG_TRACE, 1, L"%s FAILED sample_size < data_size", L"ds_base_audio::DeliverData");
        sample->Release();
        return E_FAIL;
    }
    if (size > 0)
        std::memcpy(buffer, data, static_cast<size_t>(size));
    sample->SetActualDataLength(size);
    sample->SetTime(&start, &stop);
    // Set by the in-band path of ReconnectOutputNow. The type must be attached before Deliver, and
    // clearing the flag keeps it off the samples that follow.
    if (m_attach_type) {
        // The first block after an in-band change tells downstream its new type.
        sample->SetMediaType(&m_output->CurrentMediaType());
        sample->SetDiscontinuity(TRUE);
        m_attach_type = false;
    }
    // Asked first so that the two CDisp2 texts are not built for each block while the log is off.
    if (LogEnabled(LOG_TRACE, 1))
        LogMessage(LOG_TRACE, 1, L"DeliverData time %s, dur %s", CDisp2(start).Text(), CDisp2(stop - start).Text());
    m_output->Deliver(sample);
    LogMessage(LOG_TRACE, 1, L"%s exit", L"ds_base_audio::DeliverData");
    sample->Release();
    return S_OK;
}

// Compares a block's format with the current output type. The channel mask counts only for an
// extensible format; a plain WAVEFORMATEX has no place for one, so a block that differs in its
// mask alone still matches.
bool ds_base_audio::OutputTypeMatches(DWORD sampleRate, WORD channels, DWORD channelMask, WORD bitsPerSample) {
    const CMediaType& mt = m_output->CurrentMediaType();
    if (!mt.Format() || mt.FormatLength() < sizeof(WAVEFORMATEX))
        return false;
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
    if (wfx->nSamplesPerSec != sampleRate || wfx->nChannels != channels || wfx->wBitsPerSample != bitsPerSample)
        return false;
    if (wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mt.FormatLength() >= sizeof(WAVEFORMATEXTENSIBLE))
        return reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wfx)->dwChannelMask == channelMask;
    return true;
}

HRESULT ds_base_audio::DeliverBlock(const BYTE* data, long size, REFERENCE_TIME start, REFERENCE_TIME stop,
                                    DWORD sampleRate, WORD channels, DWORD channelMask, WORD bitsPerSample) {
    // With nothing connected the block is discarded and counts as success.
    if (!m_output->IsConnected())
        return S_OK;
    if (!OutputTypeMatches(sampleRate, channels, channelMask, bitsPerSample)) {
        HRESULT hr = ChangeOutputFormat(sampleRate, channels, channelMask, bitsPerSample);
        if (FAILED(hr))
            return hr;
        // ReconnectOutput also returns S_OK when it has only queued the change, so success alone
        // does not prove that the type is in place.
        if (!OutputTypeMatches(sampleRate, channels, channelMask, bitsPerSample))
            return VFW_E_TYPE_NOT_ACCEPTED;  // not taken over yet: dropped, the next block tries again
    }
    return DeliverData(data, size, start, stop);
}

HRESULT ds_base_audio::ChangeOutputFormat(DWORD sampleRate, WORD channels, DWORD channelMask, WORD bitsPerSample) {
    if (!m_output->IsConnected())
        return S_OK;
    // Works on a copy, so the pin's own type is untouched until the change is carried out.
    // Subtype, format tag and lSampleSize keep their values.
    CMediaType mt(m_output->CurrentMediaType());
    if (!mt.Format() || mt.FormatLength() < sizeof(WAVEFORMATEX))
        return E_FAIL;
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt.Format());
    wfx->nSamplesPerSec = sampleRate;
    wfx->nChannels = channels;
    wfx->wBitsPerSample = bitsPerSample;
    // Both derived fields must follow the new values: 6 channels of 16 bits give a block of 12
    // bytes, and at 48000 Hz 576000 bytes a second.
    wfx->nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
    wfx->nAvgBytesPerSec = wfx->nBlockAlign * sampleRate;
    if (wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mt.FormatLength() >= sizeof(WAVEFORMATEXTENSIBLE)) {
        auto* ext = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(wfx);
        ext->dwChannelMask = channelMask;
        ext->Samples.wValidBitsPerSample = bitsPerSample;
    }
    return ReconnectOutput(&mt);
}

// Looks for a type change carried by a sample and returns 0 when it copied one into type, 1 when
// there is none.
int ds_base_audio::GetSampleMediaType(IMediaSample* sample, CMediaType* type) {
    if (!sample || !type)
        return 1;
    AM_MEDIA_TYPE* attached = nullptr;
    if (sample->GetMediaType(&attached) == S_OK && attached) {
        *type = *attached;
        // GetMediaType hands out an allocated copy that the caller must free. The pointer in the
        // IMediaSample2 properties below belongs to the sample and must not be freed.
        DeleteMediaType(attached);
        return 0;
    }
    IMediaSample2* s2 = nullptr;
    int result = 1;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&s2))) && s2) {
        AM_SAMPLE2_PROPERTIES props{};
        if (SUCCEEDED(s2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props))) &&
            (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props.pMediaType) {
            *type = *props.pMediaType;
            result = 0;
        }
        s2->Release();
    }
    return result;
}

HRESULT ds_base_audio::ReconnectOutput(const CMediaType* type) {
    if (!type)
        return E_POINTER;
    if (!m_output->IsConnected())
        return S_OK;
    // A change asked for during streaming from another thread is only queued, so S_OK does not
    // mean it has happened. BeginReceive takes it up with the next sample, or Stop does if none
    // arrives.
    if (!IsStopped() && !OnStreamingThread()) {
        m_pending_output.Post(*type);
        return S_OK;
    }
    return ReconnectOutputNow(type);
}

// Returns true when the caller should go on to process the sample. On false the sample is dealt
// with and *result is the answer to give upstream.
bool ds_base_audio::BeginReceive(IMediaSample* sample, HRESULT* result) {
    *result = S_OK;
    if (IsStopped() || !m_output->IsConnected())
        return false;
    // A reconnection another thread asked for is done here, before this sample's blocks.
    ApplyPendingOutput();
    // Samples of a stream other than the media one are handed to the downstream input as they are,
    // and its answer is passed back. Without such an input the sample is processed like the
    // others.
    if (m_input->SampleProps()->dwStreamId != AM_STREAM_MEDIA) {
        IMemInputPin* downstream = m_output->AcquirePeerInput();
        if (downstream) {
            *result = downstream->Receive(sample);
            downstream->Release();
            return false;
        }
    }
    return true;
}

// LLONG_MAX marks a time that is not known; callers must test for it before calculating with the
// times.
void ds_base_audio::ReadSampleTimes(IMediaSample* sample, long length, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    *start = *stop = LLONG_MAX;
    const HRESULT timed = sample->GetTime(start, stop);
    if (FAILED(timed)) {
        *start = *stop = LLONG_MAX;
        return;
    }
    // This is a success code, so it gets past the FAILED test, but the stop time that comes with
    // it is not a real one.
    if (timed == VFW_S_NO_STOP_TIME)
        *stop = LLONG_MAX;
    if (LogEnabled(LOG_TRACE, 1))
        LogMessage(LOG_TRACE, 1, L"Receive time %s, size %d", CDisp2(*start).Text(), static_cast<int>(length));
    LONGLONG mediaStart = 0, mediaStop = 0;
    sample->GetMediaTime(&mediaStart, &mediaStop);
}

void ds_base_audio::ApplyPendingOutput() {
    CMediaType pending;
    // Take empties the slot, so a queued change is carried out once. ReconnectOutputNow may put it
    // back if the filter has stopped meanwhile.
    if (m_pending_output.Take(&pending))
        ReconnectOutputNow(&pending);
}

// Makes downstream take the new type. A stopped filter reconnects through the graph. A streaming
// one tries three ways in turn, from dynamic reconnection to full renegotiation, and moves on when
// one does not work. The failure paths put the previous type back on a pin that is still
// connected.
HRESULT ds_base_audio::ReconnectOutputNow(const CMediaType* type) {
    if (!m_output->IsConnected())
        return S_OK;
    // Stopped under a Receive in progress: the graph that is stopping the filter holds its own
    // lock and waits for this Receive, so the graph must not be called from here. Stop does it.
    if (IsStopped() && OnStreamingThread()) {
        m_pending_output.Post(*type);
        return VFW_E_WRONG_STATE;
    }
    // What downstream accepted until now: the pin goes back to it when the change fails, so its
    // type never claims a format the peer refused.
    const CMediaType previous(m_output->CurrentMediaType());
    // The qualified call runs the base class version, which stores the type on the pin without
    // going through an override.
    HRESULT hr = m_output->CBasePin::SetMediaType(type);
    if (FAILED(hr))
        return hr;
    // The peer comes with a reference, so each way out from here on has to release it.
    IPin* peer = m_output->AcquirePeer();
    if (!peer) {
        m_output->CBasePin::SetMediaType(&previous);
        return E_FAIL;
    }

    if (IsStopped()) {
        // Asked before ReconnectPin, which breaks the existing connection; a refusal at this point
        // costs nothing.
        hr = peer->QueryAccept(type);
        if (hr == S_OK) {
            hr = ReconnectPin(m_output, type);
            // The graph's reconnection disconnects both pins first: when the new type fails to
            // connect, the old connection is made again rather than left broken.
            if (FAILED(hr) && !m_output->IsConnected() && m_pGraph)
                m_pGraph->ConnectDirect(m_output, peer, &previous);
        } else {
            // S_FALSE is a success code, so a plain refusal is turned into an error that the
            // FAILED test below can see.
            hr = hr == S_FALSE ? VFW_E_TYPE_NOT_ACCEPTED : hr;
        }
        peer->Release();
        if (FAILED(hr) && m_output->IsConnected())
            m_output->CBasePin::SetMediaType(&previous);
        return hr;
    }

    // 1. Dynamic reconnection through the graph.
    IPinConnection* dynamic = nullptr;
    // Needs a peer with IPinConnection that accepts the type and a graph with IGraphConfig. If
    // either is absent or Reconnect fails, the in-band way is tried next.
    if (SUCCEEDED(peer->QueryInterface(IID_IPinConnection, reinterpret_cast<void**>(&dynamic))) && dynamic) {
        HRESULT accept = dynamic->DynamicQueryAccept(type);
        dynamic->Release();
        IGraphConfig* config = nullptr;
        if (SUCCEEDED(accept) && m_pGraph &&
            SUCCEEDED(m_pGraph->QueryInterface(IID_IGraphConfig, reinterpret_cast<void**>(&config))) && config) {
            hr = config->Reconnect(m_output, nullptr, type, nullptr, nullptr,
                                   AM_GRAPH_CONFIG_RECONNECT_CACHE_REMOVED_FILTERS);
            config->Release();
            if (SUCCEEDED(hr)) {
                peer->Release();
                return hr;
            }
        }
    }

    // 2. In-band: the next sample carries the type.
    IMemAllocator* allocator = m_output->Allocator();
    ALLOCATOR_PROPERTIES props{};
    // The properties serve twice: cbBuffer decides whether the type can go in-band, and the
    // renegotiation reuses them with a new size.
    if (!allocator || FAILED(hr = allocator->GetProperties(&props))) {
        peer->Release();
        m_output->CBasePin::SetMediaType(&previous);
        return allocator ? hr : E_FAIL;
    }
    // In-band works only while the existing buffers are large enough: with buffers of 192000 bytes
    // a type of 192000 passes and one of 384000 goes on to step 3. The type itself travels with
    // the next sample from DeliverData.
    if (static_cast<long>(type->lSampleSize) <= props.cbBuffer && peer->QueryAccept(type) == S_OK) {
        peer->Release();
        m_attach_type = true;
        return S_OK;
    }

    // 3. Full renegotiation.
    hr = peer->ReceiveConnection(m_output, type);
    peer->Release();
    if (SUCCEEDED(hr)) {
        // The order matters: an allocator accepts new properties only while decommitted, and it
        // must be committed again before DeliverData can get a buffer.
        props.cbBuffer = static_cast<long>(type->lSampleSize);
        ALLOCATOR_PROPERTIES actual{};
        hr = allocator->Decommit();
        if (SUCCEEDED(hr))
            hr = allocator->SetProperties(&props, &actual);
        if (SUCCEEDED(hr))
            hr = allocator->Commit();
        IMemInputPin* input = m_output->AcquirePeerInput();
        if (SUCCEEDED(hr)) {
            // The peer is told about the allocator again because its buffer size has changed;
            // FALSE says the samples are not read-only.
            hr = input ? input->NotifyAllocator(allocator, FALSE) : E_FAIL;
        }
        if (input)
            input->Release();
        if (SUCCEEDED(hr))
            return S_OK;
    }
    // Reached when the peer refused the connection and also when one of the allocator steps after
    // it failed; hr holds the error of the step that failed.
    m_output->CBasePin::SetMediaType(&previous);
    return hr;
}
