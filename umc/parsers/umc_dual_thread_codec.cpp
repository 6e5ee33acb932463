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

Result DualThreadedCodec::GetFrame(MediaData* in, MediaData* out) {
    if (!m_codec) return UMC_ERR_NOT_INITIALIZED;
    if (m_input && in) {
        Result r = Push(in, m_input);
        if (r != UMC_OK && r != UMC_ERR_NOT_ENOUGH_BUFFER) return r;
    }
    if (m_pendingInit) return RetryInit();

    MediaData* dst = out;
    if (m_output) {
        Result r = m_output->BeginWrite(&m_outWork);
        if (r != UMC_OK) return r;
        dst = &m_outWork;
    }
    Result r = UMC_OK;
    if (m_input) {
        do {
            MediaData src;
            r = m_input->BeginRead(&src);
            if (r != UMC_OK) break;
            r = m_codec->GetFrame(&src, dst);
            m_input->EndRead(&src);
            if (r != UMC_OK) break;
        } while (m_buffered && !m_output);
        if (r == UMC_ERR_NOT_ENOUGH_DATA && dst->GetDataSize() > 0) r = UMC_OK;
    } else {
        r = m_codec->GetFrame(in, dst);
    }
    if (m_output) {
        m_output->EndWrite(&m_outWork, 0);
        if (out) {
            MediaData produced;
            if (m_output->BeginRead(&produced) == UMC_OK) {
                produced.MoveDataTo(out);
                m_output->EndRead(&produced);
            }
        }
    }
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
