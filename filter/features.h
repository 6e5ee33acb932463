// Decoding features: what one kind of input needs (accepted subtypes, a codec with its
// parameters behind the two-buffer wrapper, an input buffer, the user's channel settings from the
// configuration object, the negotiated media types). The filter drives its codec through the
// decoder engine instead and builds none of these.
#pragma once

#include <windows.h>

#include <cstdint>
#include <set>
#include <string>

#include <mtype.h>

#include "filter/media_types.h"
#include "module_config/interfaces.h"
#include "umc/audio_codec.h"
#include "umc/parsers/umc_aes3_parser.h"
#include "umc/parsers/umc_dual_thread_codec.h"
#include "umc/parsers/umc_media_buffer.h"
#include "umc/umc_mp3_decoder.h"

namespace NAXO {

// The two-buffer wrapper; closing it closes the wrapped codec first.
class feature_codec : public UMC::DualThreadedCodec {
public:
  UMC::Result Close() override;
};

class feature {
public:
  feature(const wchar_t* name, IModuleConfig* config);
  feature(const feature&) = delete;
  feature& operator=(const feature&) = delete;

  // Three slots of IUnknown's shape; a feature is no COM object.
  virtual HRESULT QueryInterface(REFIID riid, void** ppv);
  virtual ULONG AddRef();
  virtual ULONG Release();
  virtual ~feature();
  virtual UMC::StreamParser* GetParser();
  virtual int Reserved5();
  virtual bool CanDecode(const CMediaType& type) = 0;
  virtual bool Reserved7();
  // Bytes of the output format block.
  virtual ULONG GetOutputFormatSize();
  virtual UMC::Result SetDecoderParams(const CMediaType& type, UMC::AudioCodecParams* params) = 0;
  virtual HRESULT BuildOutputFormat(int64_t time, CMediaType& type) = 0;
  virtual UMC::Result InitDecoder();
  virtual UMC::Result Reserved12();
  virtual void Reserved13();

  UMC::Result SetInputType(const CMediaType& type);
  UMC::Result SetDecoderParamsFromFormat(const CMediaType& type, UMC::AudioCodecParams* params);
  HRESULT BuildOutputMediaType(int64_t time, CMediaType& type);
  UMC::Result ResetDecoder();
  UMC::Result CloseDecoder();
  bool IsDecoderReady() const noexcept { return infoList != nullptr; }

  const std::wstring& Name() const noexcept { return name; }
  UMC::BaseCodecParams* CodecParams() const noexcept { return codecParams; }
  const CMediaType& InputType() const noexcept { return inputType; }
  int64_t Time() const noexcept { return time; }

protected:
  // Extra format bytes (after skip bytes of the block's own extension) become the parameters'
  // header data, replacing an earlier one.
  static UMC::Result StoreHeaderData(const CMediaType& type, ULONG skip, UMC::BaseCodecParams* params);

  std::wstring name;
  feature_codec* codecWrapper = nullptr;
  UMC::BaseCodecParams* codecParams = nullptr;
  UMC::MediaBuffer* inputBuffer = nullptr;
  UMC::MediaBufferParams* bufferParams = nullptr;
  UMC::InfoParamList* infoList = nullptr;  // the codec's, not owned
  IModuleConfig* config;                   // the filter's configuration object
  int64_t time = -1;
  CMediaType inputType;
  CMediaType outputType;
  uint64_t reserved[2] = {};
};

// MPEG audio, DVD LPCM and AES3 payloads over UMC::MP3Decoder.
class md_feature : public feature {
public:
  md_feature(const wchar_t* name, IModuleConfig* config);
  ~md_feature() override;

  UMC::StreamParser* GetParser() override;
  bool CanDecode(const CMediaType& type) override;
  // 40 (extensible) unless "Channels map" is "Not use", then 18.
  ULONG GetOutputFormatSize() override;
  UMC::Result SetDecoderParams(const CMediaType& type, UMC::AudioCodecParams* params) override;
  HRESULT BuildOutputFormat(int64_t time, CMediaType& type) override;
  UMC::Result InitDecoder() override;

  const std::set<GUID, bool (*)(const GUID&, const GUID&)>& Subtypes() const noexcept { return subtypes; }
  UMC::MP3Decoder* Codec() const noexcept { return codec; }

private:
  int Setting(const GUID& id, int fallback);

  std::set<GUID, bool (*)(const GUID&, const GUID&)> subtypes;
  UMC::MP3Decoder* codec = nullptr;
  UMC::AES3Parser* aes3 = nullptr;
};

// Subtypes the MPEG-audio feature accepts, beside the MPEG ones (the AES3 one is
// kSubtypeAes3Payload from the media-type code).
extern const GUID kSubtypeDvdLpcm;  // {E06D8032-DB46-11CF-B4D1-00805F6CBBEA}

}  // namespace NAXO
