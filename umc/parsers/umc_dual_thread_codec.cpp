#include "umc/parsers/umc_dual_thread_codec.h"

#include <new>

namespace UMC {

UMC_DEFINE_TYPE_NAME(DualThreadedCodec)

DualThreadedCodec::DualThreadedCodec() = default;

DualThreadedCodec::~DualThreadedCodec() { DualThreadedCodec::Close(); }

Result DualThreadedCodec::SetComponents(BaseCodec* codec, MediaBuffer* input, MediaBuffer* output) {
    if (!codec) return UMC_ERR_NULL_PTR;
    m_codec = codec;
    m_input = input;
    m_output = output;
    m_owns = 1;
    m_buffered = input ? 1 : 0;
    return UMC_OK;
}

BaseCodec* CreateDualThreadedCodec(BaseCodec* codec, MediaBuffer* input, MediaBuffer* output) {
    DualThreadedCodec* d = new (std::nothrow) DualThreadedCodec;
    if (!d) return nullptr;
    if (d->SetComponents(codec, input, output) != UMC_OK) {
        delete d;
        return nullptr;
    }
    return d;
}

Result DualThreadedCodec::InitFromParams(DualThreadedCodecSetup* setup) {
    Close();
    if (!setup || !setup->codec || !setup->inputBuffer || !setup->codecParams || !setup->bufferParams)
        return UMC_ERR_NULL_PTR;
    Result r = setup->codec->Init(setup->codecParams);
    if (r != UMC_OK) return r;
    BaseCodecParams info;
    r = setup->codec->GetInfo(&info);
    if (r != UMC_OK) return r;
    if (info.suggestedInputSize > setup->bufferParams->m_prefInputBufferSize)
        setup->bufferParams->m_prefInputBufferSize = info.suggestedInputSize;
    r = setup->inputBuffer->Init(setup->bufferParams);
    if (r != UMC_OK) return r;
    m_codec = setup->codec;
    m_input = setup->inputBuffer;
    m_owns = 0;
    m_buffered = 1;
    return UMC_OK;
}

Result DualThreadedCodec::Push(MediaData* data, MediaBuffer* buffer) {
    // Everything that fits, in as many samples as it takes.
    while (data->GetDataSize() > 0) {
        m_inWork.Assign(*data);
        Result r = buffer->BeginWrite(&m_inWork);
        if (r != UMC_OK) return r;
        const uint64_t before = data->GetDataSize();
        r = data->MoveDataTo(&m_inWork);
        if (r != UMC_OK) return r;
        if (data->GetDataSize() == before) return UMC_ERR_NOT_ENOUGH_BUFFER;
        r = buffer->EndWrite(&m_inWork, 0);
        if (r != UMC_OK) return r;
        data->SetTime(-1, -1);
    }
    return UMC_OK;
}

Result DualThreadedCodec::RetryInit() {
    MediaData head;
    Result r = m_input->BeginRead(&head);
    if (r != UMC_OK) return r == UMC_ERR_NOT_ENOUGH_DATA ? UMC_ERR_NOT_INITIALIZED : r;
    m_pendingInit->headerData = &head;
    r = m_codec->Init(m_pendingInit);
    m_pendingInit->headerData = nullptr;
    if (r != UMC_OK) return r;
    m_pendingInit = nullptr;
    return UMC_ERR_NOT_ENOUGH_DATA;  // ready: the caller calls again
}

Result DualThreadedCodec::Init(BaseCodecParams* params) {
    if (!m_codec) return UMC_ERR_NOT_INITIALIZED;
    if (!params) return UMC_ERR_NULL_PTR;
    if (m_input && params->headerData) {
        Result r = Push(params->headerData, m_input);
        params->headerData = nullptr;
        if (r != UMC_OK) return r;
        m_pendingInit = params;
        r = RetryInit();
        return r == UMC_ERR_NOT_INITIALIZED || r == UMC_ERR_NOT_ENOUGH_DATA ? UMC_OK : r;
    }
    return m_codec->Init(params);
}

namespace {
// A step that passed over bytes that were no frame: the buffered input behind them goes on.
bool Skipped(Result r) { return r == UMC_ERR_SYNC || r == UMC_ERR_INVALID_STREAM; }
}  // namespace

// One decoding step into the room after what `dst` already holds: the codecs write at the data
// pointer, so each step gets a view of the free room and its output is added to dst's data.
Result DualThreadedCodec::DecodeStep(MediaData* src, MediaData* dst, bool* produced) {
    AudioData step;
    AudioData* audio = CastToAudioData(dst);
    const uint64_t used = static_cast<uint64_t>(dst->GetDataPointer() - dst->GetBufferPointer()) + dst->GetDataSize();
    const uint64_t room = dst->GetBufferSize() > used ? dst->GetBufferSize() - used : 0;
    step.SetBufferPointer(dst->GetBufferPointer() ? dst->GetBufferPointer() + used : nullptr, room);
    if (audio)
        step.m_info = audio->m_info;
    const Result r = m_codec->GetFrame(src, &step);
    if (step.GetDataSize() > 0 && step.GetDataPointer() == dst->GetDataPointer() + dst->GetDataSize()) {
        int64_t start = 0, end = 0;
        step.GetTime(start, end);
        int64_t first = 0, last = 0;
        dst->GetTime(first, last);
        dst->SetDataSize(dst->GetDataSize() + step.GetDataSize());
        dst->SetTime(*produced ? first : start, end);
        if (audio)
            audio->m_info = step.m_info;
        *produced = true;
    }
    return r;
}

Result DualThreadedCodec::GetFrame(MediaData* in, MediaData* out) {
    if (!m_codec) return UMC_ERR_NOT_INITIALIZED;
    if (m_input && in) {
        Result r = Push(in, m_input);
        if (r != UMC_OK && r != UMC_ERR_NOT_ENOUGH_BUFFER) return r;
    }
    if (m_pendingInit) return RetryInit();

    // Without an input buffer the codec decodes once, straight from the input; with one it goes on
    // while the buffer offers data and the codec takes it, each step releasing what it consumed.
    // Each step's output goes behind the last (into the caller's output, or as one sample of the
    // output buffer), so nothing decoded in this call is overwritten.
    Result r = UMC_OK;
    bool produced = false;
    for (;;) {
        MediaData src;
        MediaData* from = in;
        if (m_input) {
            r = m_input->BeginRead(&src);
            if (r != UMC_OK) break;
            from = &src;
        }
        if (!from) {
            r = UMC_ERR_NULL_PTR;
            break;
        }
        const uint64_t before = from->GetDataSize();
        bool stepProduced = false;
        if (m_output) {
            r = m_output->BeginWrite(&m_outWork);
            if (r != UMC_OK) {
                if (m_input) m_input->EndRead(&src);
                break;
            }
            r = DecodeStep(from, &m_outWork, &stepProduced);
            m_output->EndWrite(&m_outWork, 0);
        } else {
            r = DecodeStep(from, out, &stepProduced);
        }
        produced = produced || stepProduced;
        const bool consumed = from->GetDataSize() < before;
        if (m_input) m_input->EndRead(&src);
        if (!m_buffered || !consumed || !(r == UMC_OK || Skipped(r))) break;
    }
    if (m_output && out) {
        // As much of the decoded data as the caller's output takes; the rest waits for the next call.
        const uint64_t had = out->GetDataSize();
        MediaData ready;
        while (m_output->BeginRead(&ready) == UMC_OK) {
            const uint64_t offered = ready.GetDataSize();
            const Result moved = ready.MoveDataTo(out);
            const uint64_t left = ready.GetDataSize();
            m_output->EndRead(&ready);
            if (moved != UMC_OK || left > 0 || left == offered) break;
        }
        if (out->GetDataSize() > had) {
            produced = true;
            if (AudioData* audio = CastToAudioData(out)) audio->m_info = m_outWork.m_info;
        }
    }
    // Output delivered: what stopped the steps (input used up, output full, bytes skipped) is no failure.
    if (produced && (r == UMC_ERR_NOT_ENOUGH_DATA || r == UMC_ERR_NOT_ENOUGH_BUFFER || Skipped(r))) r = UMC_OK;
    return r;
}

Result DualThreadedCodec::GetInfo(BaseCodecParams* info) {
    if (!m_codec || m_pendingInit) return UMC_ERR_NOT_INITIALIZED;
    return m_codec->GetInfo(info);
}

Result DualThreadedCodec::SetParams(BaseCodecParams* params) {
    if (!m_codec) return UMC_ERR_NOT_INITIALIZED;
    return m_codec->SetParams(params);
}

Result DualThreadedCodec::Reset() {
    if (!m_codec) return UMC_ERR_NOT_INITIALIZED;
    if (m_input) m_input->Reset();
    if (m_output) m_output->Reset();
    return m_codec->Reset();
}

Result DualThreadedCodec::Close() {
    if (m_owns) {
        delete m_codec;
        delete m_input;
        delete m_output;
    }
    m_codec = nullptr;
    m_input = m_output = nullptr;
    m_owns = m_buffered = 0;
    m_pendingInit = nullptr;
    return BaseCodec::Close();
}

}  // namespace UMC
