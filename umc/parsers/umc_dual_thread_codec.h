// A codec between an input media buffer and an optional output buffer, so that callers may
// hand it input and take output in pieces of any size.
#pragma once

#include "umc/base_codec.h"
#include "umc/parsers/umc_media_buffer.h"

namespace UMC {

struct DualThreadedCodecSetup {
    MediaBufferParams* bufferParams = nullptr;
    MediaBuffer* inputBuffer = nullptr;
    BaseCodecParams* codecParams = nullptr;
    BaseCodec* codec = nullptr;
};

class DualThreadedCodec : public BaseCodec {
    UMC_DECLARE_TYPE(DualThreadedCodec, BaseCodec)

public:
    DualThreadedCodec();
    ~DualThreadedCodec() override;

    Result Init(BaseCodecParams* params) override;
    Result GetFrame(MediaData* in, MediaData* out) override;
    Result GetInfo(BaseCodecParams* info) override;
    Result Close() override;
    Result Reset() override;
    Result SetParams(BaseCodecParams* params) override;
    // Takes ownership of the three.
    virtual Result SetComponents(BaseCodec* codec, MediaBuffer* input, MediaBuffer* output);

    Result InitFromParams(DualThreadedCodecSetup* setup);

protected:
    Result Push(MediaData* data, MediaBuffer* buffer);
    Result RetryInit();
    Result DecodeStep(MediaData* src, MediaData* dst, bool* produced);

    BaseCodec* m_codec = nullptr;
    MediaBuffer* m_input = nullptr;
    MediaBuffer* m_output = nullptr;
    uint8_t m_owns = 0;
    uint8_t m_buffered = 0;
    BaseCodecParams* m_pendingInit = nullptr;
    MediaData m_inWork;
    AudioData m_outWork;  // carries the format of the blocks the codec writes into the output buffer
};

BaseCodec* CreateDualThreadedCodec(BaseCodec* codec, MediaBuffer* input, MediaBuffer* output);

}  // namespace UMC
