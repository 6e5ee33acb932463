// A stand-in for the decoder filter in these tests: the filter layer joined to the decoder engine
// the way the decoder filter joins them (input type parsed into the stream format, engine
// initialised, blocks delivered through DeliverBlock), with a "mix preset" that folds stereo to
// mono, set from the application thread while the streaming thread decodes.
#pragma once

#include <windows.h>

#include <streams.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/dshow/ds_dec_audio.h"
#include "base/dshow/ds_enc_audio.h"
#include "filter/media_types.h"
#include "filter/mpa_decoder.h"

namespace dstest {

class TestDecoder final : public ds_dec_audio, private MpaDecoder {
public:
    static TestDecoder* Create();  // one reference

    IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }
    IPin* InPin() { return static_cast<IPin*>(InputPin()); }
    IPin* OutPin() { return static_cast<IPin*>(OutputPin()); }

    // The application thread's preset change: the blocks are folded to mono (or not) from now on
    // and the output is reconnected for that layout.
    HRESULT SetMono(bool mono);

    // ds_base_audio / ds_dec_audio hooks.
    HRESULT SetMediaTypeInput(const CMediaType* type) override;
    HRESULT SetMediaTypeOutput(const CMediaType* type) override;
    HRESULT GetOutputMediaType(int position, CMediaType* type) override;
    HRESULT StartStreaming() override;
    void ResetDecoder() override { AudioDecoder::Reset(); }
    void OnInputTypeChanged() override {}
    void RefreshStatusParams() override {}
    HRESULT DecodeData(const BYTE* data, long size, REFERENCE_TIME start, REFERENCE_TIME stop,
                       bool syncPoint) override;

    // Engine hooks.
    void OnAudioData(UMC::AudioData* data) override;
    int32_t OnDeliverAudio(AudioOutputBlock* block) override;

    std::atomic<int> decodeCalls{0};
    std::atomic<int> inputTypes{0};
    std::atomic<int> deliveredBlocks{0};
    std::atomic<int> droppedBlocks{0};

private:
    explicit TestDecoder(HRESULT* phr);
    NAXO::StreamFormat OutputFormat() const;

    NAXO::StreamFormat m_format{};  // changed only while stopped or on the streaming thread
    std::atomic<bool> m_mono{false};
};

// The encoder twin with hooks that log their calls.
class TestEncoder final : public ds_enc_audio {
public:
    static TestEncoder* Create();
    IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }

    HRESULT SetMediaTypeInput(const CMediaType* type) override;
    HRESULT SetMediaTypeOutput(const CMediaType*) override { return S_OK; }
    HRESULT GetOutputMediaType(int position, CMediaType* type) override;
    void ResetDecoder() override { Log("ResetDecoder"); }
    void OnInputTypeChanged() override {}
    void RefreshStatusParams() override {}
    HRESULT EncodeData(const BYTE* data, long size, REFERENCE_TIME, REFERENCE_TIME) override;
    HRESULT EncClose() override { Log("EncClose"); return S_OK; }
    HRESULT EncInit() override { Log("EncInit"); return S_OK; }
    HRESULT EncRecconect() override { Log("EncRecconect"); return S_OK; }

    std::vector<std::string> Calls();
    std::vector<uint8_t> Encoded();

private:
    explicit TestEncoder(HRESULT* phr);
    void Log(const char* what);

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<uint8_t> m_encoded;
    CMediaType m_inputType;
};

}  // namespace dstest
