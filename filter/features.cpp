/*
 * Maps an audio media type onto codec parameters, opens the codec with them, and derives the type
 * for the decoded output. A format enters through SetInputType, which fills codecParams with
 * defaults and lets the subclass refine them. InitDecoder has to follow, since it reads both
 * codecParams and the stored input type. BuildOutputMediaType works from the same parameters: it
 * lays down a PCM block and hands it to the subclass to settle channels, mask and tag. The
 * infoList pointer, set as the last step of an init and cleared on close, is what readiness is
 * judged by.
 */
#include "filter/features.h"

#include <mmreg.h>
#include <uuids.h>

#include <cstring>
#include <new>

#include <atlcomcli.h>

#include "filter/channel_mask_param.h"
#include "filter/mixer.h"
#include "filter/param_table.h"

namespace NAXO {

const GUID kSubtypeDvdLpcm = {0xE06D8032, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

namespace {

const GUID kSubtypeMpeg1AudioPayload = {0xE436EB87, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID kSubtypeMpeg1Packet = {0xE436EB80, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID kSubtypeMpeg1Payload = {0xE436EB81, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID kSubtypeWaveMpeg = {0x00000050, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kSubtypeMpeg2Audio = {0xE06D802B, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
const GUID kSubtypeMp3 = {0x00000055, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kSubformatPcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kSubformatFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

constexpr ULONG kWaveFormatBytes = 18;  // WAVEFORMATEX without padding
// An extensible block is the 18-byte head plus 22 extension bytes, so cbSize 22 goes with a total
// of 40. The two constants must stay in step.
constexpr ULONG kExtensibleBytes = 40;
constexpr ULONG kExtensibleExtra = 22;
constexpr ULONG kLayer3Extra = 12;  // MPEGLAYER3WAVEFORMAT after its WAVEFORMATEX
constexpr ULONG kMpeg1Extra = 22;   // MPEG1WAVEFORMAT after its WAVEFORMATEX

// Byte order, not numeric order of the fields. The set only needs a consistent strict ordering,
// and equal GUIDs compare as neither less nor greater.
bool GuidLess(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }

// The media type's WAVEFORMATEX, or null when its block is too short to hold one. The block is
// outside input: every field past the first 18 bytes is read only when the block holds it.
const WAVEFORMATEX* WaveFormat(const CMediaType& type) {
  // The pointer returned points into the type's own block, so it dies when that block is freed or
  // reallocated.
  if (!type.Format() || type.FormatLength() < kWaveFormatBytes) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(type.Format());
}

// Bytes the block really carries after its WAVEFORMATEX, as far as cbSize claims.
ULONG ExtraBytes(const CMediaType& type) {
  const WAVEFORMATEX* wf = WaveFormat(type);
  if (!wf) return 0;
  // Cannot wrap, because WaveFormat has already refused blocks under 18 bytes. A 30-byte block
  // claiming cbSize 22 yields 12; one claiming 4 yields 4.
  const ULONG present = type.FormatLength() - kWaveFormatBytes;
  return wf->cbSize < present ? wf->cbSize : present;
}

// The offset counts from the start of the block, not from its extension, and only the block length
// is checked, not cbSize. The copy makes alignment irrelevant, and out keeps its old value on
// failure.
template <class T>
bool ReadAt(const CMediaType& type, ULONG offset, T& out) {
  if (!type.Format() || type.FormatLength() < offset + sizeof(T)) return false;
  std::memcpy(&out, type.Format() + offset, sizeof(T));
  return true;
}

// SubFormat sits at offset 24: the 18-byte head, 2 bytes of valid bits and 4 of channel mask. A
// block tagged plain IEEE float does not count here, only an extensible one.
bool IsExtensibleFloat(const CMediaType& type) {
  const WAVEFORMATEX* wf = WaveFormat(type);
  GUID sub = {};
  return wf && wf->wFormatTag == WAVE_FORMAT_EXTENSIBLE && ExtraBytes(type) >= kExtensibleExtra &&
         ReadAt(type, 24, sub) && IsEqualGUID(sub, kSubformatFloat);
}

}  // namespace

// ---- feature_codec

UMC::Result feature_codec::Close() {
  // The codec's own result is dropped; callers see the wrapper's.
  if (m_codec) m_codec->Close();
  return DualThreadedCodec::Close();
}

// ---- feature

feature::feature(const wchar_t* name, IModuleConfig* config)
    : name(name ? name : L""), codecWrapper(new feature_codec), config(config) {}

feature::~feature() {
  // Header data is allocated by StoreHeaderData and owned through the parameters, so it has to go
  // while codecParams still exists.
  if (codecParams) {
    delete codecParams->headerData;
    codecParams->headerData = nullptr;
  }
  // FreeMediaType clears the block pointer and length, so the CMediaType destructors that run
  // afterwards find nothing left to free.
  FreeMediaType(inputType);
  FreeMediaType(outputType);
  delete inputBuffer;
  delete bufferParams;
  delete codecParams;
  delete codecWrapper;
}

HRESULT feature::QueryInterface(REFIID, void**) { return E_NOTIMPL; }
// Nothing is counted: a feature lives until its owner deletes it, whatever AddRef and Release are
// called.
ULONG feature::AddRef() { return 0; }
ULONG feature::Release() { return 0; }
UMC::StreamParser* feature::GetParser() { return nullptr; }
int feature::Reserved5() { return 1; }
bool feature::Reserved7() { return true; }
ULONG feature::GetOutputFormatSize() { return kWaveFormatBytes; }
UMC::Result feature::InitDecoder() { return UMC::UMC_OK; }
UMC::Result feature::Reserved12() { return UMC::UMC_OK; }
void feature::Reserved13() {}

UMC::Result feature::SetInputType(const CMediaType& type) {
  UMC::AudioCodecParams* params = UMC::CastToAudioCodecParams(codecParams);
  if (!params) return UMC::UMC_ERR_NULL_PTR;
  const UMC::Result r = SetDecoderParamsFromFormat(type, params);
  // The type is stored even when the parameters were refused, and an allocation failure here hides
  // that earlier error. InitDecoder later looks at this copy's subtype.
  if (FAILED(inputType.Set(type))) return UMC::UMC_ERR_ALLOC;
  return r;
}

UMC::Result feature::StoreHeaderData(const CMediaType& type, ULONG skip, UMC::BaseCodecParams* params) {
  const WAVEFORMATEX* wf = WaveFormat(type);
  const ULONG extra = ExtraBytes(type);
  // Success does not mean something was stored: with no bytes left after skip, the parameters stay
  // as they were.
  if (!wf || wf->cbSize < 2 || extra <= skip) return UMC::UMC_OK;
  const ULONG count = extra - skip;
  UMC::MediaData* header = new (std::nothrow) UMC::MediaData;
  if (!header) return UMC::UMC_ERR_ALLOC;
  // Rounds up to a multiple of 4 and adds 4, so at least 4 spare bytes follow the data: 10 bytes
  // allocate 16, 12 also allocate 16. SetDataSize below reports the real count.
  if (header->Alloc(((count + 3) & ~3u) + 4) != UMC::UMC_OK) {
    delete header;
    return UMC::UMC_ERR_ALLOC;
  }
  std::memcpy(header->GetBufferPointer(), type.Format() + kWaveFormatBytes + skip, count);
  header->SetDataSize(count);
  // The old header goes only once the new one is complete, so a failed allocation leaves the
  // parameters usable.
  delete params->headerData;
  params->headerData = header;
  return UMC::UMC_OK;
}

UMC::Result feature::SetDecoderParamsFromFormat(const CMediaType& type, UMC::AudioCodecParams* params) {
  if (!params) return UMC::UMC_ERR_NULL_PTR;
  params->inputInfo.streamType = 0;
  params->outputInfo.streamType = 0;
  // Works on a zeroed local copy, so a missing block and zero fields take the same defaults below
  // without the caller's type being changed.
  WAVEFORMATEX wf = {};
  if (const WAVEFORMATEX* given = WaveFormat(type)) std::memcpy(&wf, given, kWaveFormatBytes);
  if (!wf.wBitsPerSample) wf.wBitsPerSample = 16;
  if (!wf.nSamplesPerSec) wf.nSamplesPerSec = 32000;
  if (!wf.nChannels) wf.nChannels = 2;
  for (UMC::AudioFormatInfo* info : {&params->inputInfo, &params->outputInfo}) {
    info->sampleRate = wf.nSamplesPerSec;
    info->bitsPerSample = wf.wBitsPerSample;
    info->channels = wf.nChannels;
    // The mask is derived from the channel count alone; a mask carried by an extensible block is
    // not read here.
    info->channelMask = DefaultChannelMask(wf.nChannels);
  }
  // Bytes per second to bits per second: 16000 becomes 128000. Without a block this is 0.
  params->inputInfo.bitRate = wf.nAvgBytesPerSec * 8u;
  // Has to come after the loop, because the subclass overwrites some of these values, such as the
  // output depth and the input stream type.
  const UMC::Result r = SetDecoderParams(type, params);
  const ULONG skip = wf.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? kExtensibleExtra : 0;
  const UMC::Result h = StoreHeaderData(type, skip, params);
  // The header is stored even if the subclass reported an error, but that error is the one
  // returned.
  return r != UMC::UMC_OK ? r : h;
}

HRESULT feature::BuildOutputMediaType(int64_t at, CMediaType& type) {
  UMC::AudioCodecParams* params = UMC::CastToAudioCodecParams(codecParams);
  if (!params) return E_POINTER;
  const ULONG size = GetOutputFormatSize();
  BYTE* block = type.AllocFormatBuffer(size);
  if (!block) return E_OUTOFMEMORY;
  // The extension of a 40-byte block is not written in this method, so it must start out as zeros.
  std::memset(block, 0, size);
  WAVEFORMATEX* wf = reinterpret_cast<WAVEFORMATEX*>(block);
  wf->wFormatTag = WAVE_FORMAT_PCM;
  wf->nSamplesPerSec = params->outputInfo.sampleRate;
  wf->wBitsPerSample = static_cast<WORD>(params->outputInfo.bitsPerSample);
  wf->nChannels = static_cast<WORD>(params->outputInfo.channels);
  // Stereo at 16 bits gives 4 bytes per frame, and at 48000 Hz 192000 bytes per second. The
  // subclass recomputes both if it changes the channel count.
  wf->nBlockAlign = static_cast<WORD>(wf->nChannels * wf->wBitsPerSample / 8);
  wf->nAvgBytesPerSec = wf->nBlockAlign * wf->nSamplesPerSec;
  // 0 for an 18-byte block, 22 for a 40-byte one. md_feature::BuildOutputFormat tells the two
  // apart by this field.
  wf->cbSize = static_cast<WORD>(size - kWaveFormatBytes);
  type.SetType(&MEDIATYPE_Audio);
  type.SetSubtype(&MEDIASUBTYPE_PCM);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  type.SetTemporalCompression(FALSE);
  type.SetSampleSize(kOutputSampleSize);
  // A time of -1 stands for the feature's own current time.
  return BuildOutputFormat(at == -1 ? time : at, type);
}

UMC::Result feature::ResetDecoder() {
  // infoList is left alone, so a ready decoder still counts as ready after a reset.
  const UMC::Result r = codecWrapper->Reset();
  Reserved12();
  return r;
}

UMC::Result feature::CloseDecoder() {
  const UMC::Result r = codecWrapper->Close();
  // Cleared whatever Close returned, so IsDecoderReady turns false even after a failed close.
  infoList = nullptr;
  time = -1;
  inputType.InitMediaType();
  outputType.InitMediaType();
  return r;
}

// ---- md_feature

md_feature::md_feature(const wchar_t* name, IModuleConfig* config) : feature(name, config), subtypes(GuidLess) {
  // The codec belongs to this class, while the parameters made next are freed by the base
  // destructor.
  codec = new UMC::MP3Decoder;
  UMC::MP3DecoderParams* params = new UMC::MP3DecoderParams;
  params->StrictHeaderCheck = 1;
  codecParams = params;
  for (const GUID* id : {&kSubtypeMpeg1AudioPayload, &kSubtypeMpeg1Packet, &kSubtypeMpeg1Payload, &kSubtypeWaveMpeg,
                         &kSubtypeMpeg2Audio, &kSubtypeMp3, &kSubtypeDvdLpcm, &kSubtypeAes3Payload})
    subtypes.insert(*id);
}

md_feature::~md_feature() {
  infoList = nullptr;  // the codec's list goes with the codec
  // The wrapper holds the codec without owning it: close it while the codec is still there.
  if (codecWrapper) codecWrapper->Close();
  delete aes3;
  delete codec;
}

// Null until InitDecoder has run with an AES3 input type.
UMC::StreamParser* md_feature::GetParser() { return aes3; }

bool md_feature::CanDecode(const CMediaType& type) {
  // For the MPEG subtypes this lookup is the whole test. LPCM and AES3 also have their format
  // checked, but a type without a usable block passes: AES3 at 44100 Hz is refused, AES3 with no
  // block is accepted.
  if (!subtypes.count(*type.Subtype())) return false;
  const WAVEFORMATEX* wf = WaveFormat(type);
  if (IsEqualGUID(*type.Subtype(), kSubtypeDvdLpcm))
    return !wf || wf->wBitsPerSample == 16 || wf->wBitsPerSample == 24 || wf->wBitsPerSample == 32;
  if (IsEqualGUID(*type.Subtype(), kSubtypeAes3Payload))
    return !wf || (wf->nSamplesPerSec == 48000 &&
                   (wf->wBitsPerSample == 16 || wf->wBitsPerSample == 20 || wf->wBitsPerSample == 24) &&
                   wf->nChannels >= 1 && wf->nChannels <= 16);
  return true;
}

int md_feature::Setting(const GUID& id, int fallback) {
  if (!config) return fallback;
  CComVariant value;
  int mask = fallback;
  // No configuration, a failed read and a value MaskOf cannot convert all end in the fallback, so
  // callers cannot tell them from a stored value equal to it.
  if (FAILED(config->GetValue(&id, &value)) || !MaskOf(&value, mask)) return fallback;
  return mask;
}

ULONG md_feature::GetOutputFormatSize() {
  return Setting(kChannelsMapId, -1) != -1 ? kExtensibleBytes : kWaveFormatBytes;
}

UMC::Result md_feature::SetDecoderParams(const CMediaType& type, UMC::AudioCodecParams* params) {
  if (!params) return UMC::UMC_ERR_NULL_PTR;
  const GUID& subtype = *type.Subtype();
  const WAVEFORMATEX* wf = WaveFormat(type);
  uint32_t streamType = 0;
  ULONG skip = 0;
  if (IsEqualGUID(subtype, kSubtypeAes3Payload)) {
    streamType = UMC::AES3_AUDIO;
    // Overrides the depth copied from the input block: AES3 payloads come out as 16 bits whatever
    // they carry.
    params->outputInfo.bitsPerSample = 16;
  } else if (IsEqualGUID(subtype, kSubtypeDvdLpcm)) {
    streamType = IsExtensibleFloat(type) ? UMC::LPCM_FLOAT_AUDIO : UMC::LPCM_AUDIO;
  } else if (wf) {
    // The rate picks the high bits and the layer is or-ed in below, so MP3 at 44100 Hz becomes
    // 0x140. The block's own rate is tested, not the defaulted one in params; under 8000 Hz
    // neither bit is set.
    if (wf->nSamplesPerSec >= 32000)
      streamType = 0x100;
    else if (wf->nSamplesPerSec >= 8000)
      streamType = 0x200;
    if (wf->wFormatTag == WAVE_FORMAT_MPEGLAYER3) {
      streamType |= 0x40;
      WORD id = 0;
      // Offset 18 holds wID, where 2 is MPEGLAYER3_ID_CONSTANTFRAMESIZE. A block too short for the
      // field gives 0.
      params->inputInfo.bitRateMode = (ReadAt(type, 18, id) && id == 2) ? 1 : 0;
      skip = kLayer3Extra;
    } else if (wf->wFormatTag == WAVE_FORMAT_MPEG) {
      WORD layer = 0;
      DWORD headBitRate = 0;
      // fwHeadLayer is a set of flags, with 4 for layer 3. A block that names several layers at
      // once matches none of them and adds no bit.
      if (ReadAt(type, 18, layer)) streamType |= layer == 1 ? 0x10 : layer == 2 ? 0x20 : layer == 4 ? 0x40 : 0;
      if (ReadAt(type, 20, headBitRate)) params->inputInfo.bitRateMode = headBitRate == 0 ? 2 : 0;
      skip = kMpeg1Extra;
    } else if (wf->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
      skip = kExtensibleExtra;
    }
    params->outputInfo.bitsPerSample = 16;
  }
  params->inputInfo.streamType = streamType;
  return StoreHeaderData(type, skip, params);
}

HRESULT md_feature::BuildOutputFormat(int64_t, CMediaType& type) {
  UMC::AudioCodecParams* params = UMC::CastToAudioCodecParams(codecParams);
  if (!params || type.FormatLength() < kWaveFormatBytes) return E_INVALIDARG;
  const bool floatLpcm = params->inputInfo.streamType == UMC::LPCM_FLOAT_AUDIO;

  // Three sources in rising priority: the input layout, the user's channel choice, then the mix
  // preset. A setting its validator rejects is skipped silently and the previous mask stands.
  uint32_t mask = params->inputInfo.channelMask;
  const int choice = Setting(kChannelsChoiceId, 0);
  if (choice != 0) {
    CComVariant v(choice, VT_INT);
    if (ChannelChoiceValidator(config).IsValid(&v))
      mask = NormalizeChannelMask(choice == -1 ? params->outputInfo.channelMask : static_cast<uint32_t>(choice));
  }
  const int preset = Setting(kMixPresetId, -1);
  if (preset != -1) {
    CComVariant v(preset, VT_INT);
    if (ChannelMixValidator(config).IsValid(&v)) mask = NormalizeChannelMask(static_cast<uint32_t>(preset));
  }

  WAVEFORMATEX* wf = reinterpret_cast<WAVEFORMATEX*>(type.Format());
  // The channel count follows the mask, so the sizes written earlier are stale. Six channels at 16
  // bits and 48000 Hz give 12 and 576000.
  wf->nChannels = static_cast<WORD>(CountChannels(mask));
  wf->nBlockAlign = static_cast<WORD>(wf->nChannels * wf->wBitsPerSample / 8);
  wf->nAvgBytesPerSec = wf->nBlockAlign * wf->nSamplesPerSec;
  if (wf->cbSize == 0) {
    // Mono and stereo integer audio can be described by the 18-byte block; more channels, or
    // float, need the extension.
    if (wf->nChannels <= 2 && !floatLpcm) return S_OK;
    // Reallocation may move the block, which is why wf is taken again, and the added bytes are
    // undefined until cleared.
    BYTE* grown = type.ReallocFormatBuffer(kExtensibleBytes);
    if (!grown) return E_OUTOFMEMORY;
    std::memset(grown + kWaveFormatBytes, 0, kExtensibleBytes - kWaveFormatBytes);
    wf = reinterpret_cast<WAVEFORMATEX*>(grown);
    wf->cbSize = kExtensibleExtra;
  }
  if (type.FormatLength() < kExtensibleBytes) return E_INVALIDARG;
  WAVEFORMATEXTENSIBLE* ext = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(type.Format());
  const int map = Setting(kChannelsMapId, -1);
  if (map != -1) {
    CComVariant v(map, VT_INT);
    // Map 0, or a map the validator rejects, falls back to the mask worked out above.
    ext->dwChannelMask = (map == 0 || !ChannelMapValidator(config).IsValid(&v)) ? mask : static_cast<DWORD>(map);
  } else {
    // With no map set the mask is SPEAKER_ALL, which names no particular positions.
    ext->dwChannelMask = 0x80000000u;
  }
  ext->Samples.wValidBitsPerSample = wf->wBitsPerSample;
  wf->wFormatTag = floatLpcm ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_EXTENSIBLE;
  ext->SubFormat = floatLpcm ? kSubformatFloat : kSubformatPcm;
  return S_OK;
}

UMC::Result md_feature::InitDecoder() {
  // Both pointers are nulled before anything is allocated, so an early return leaves nothing stale
  // for the destructor or a later init.
  delete inputBuffer;
  inputBuffer = nullptr;
  delete bufferParams;
  bufferParams = nullptr;
  inputBuffer = new (std::nothrow) UMC::LinearBuffer;
  bufferParams = new (std::nothrow) UMC::MediaBufferParams;
  if (!inputBuffer || !bufferParams) return UMC::UMC_ERR_ALLOC;
  bufferParams->m_prefInputBufferSize = 4096;
  bufferParams->m_prefOutputBufferSize = 0;
  bufferParams->m_numberOfFrames = 100;

  // The parser is made once and kept, so a later init for another AES3 input reuses it.
  if (IsEqualGUID(*inputType.Subtype(), kSubtypeAes3Payload) && !aes3) {
    aes3 = new (std::nothrow) UMC::AES3Parser;
    if (!aes3) return UMC::UMC_ERR_ALLOC;
    UMC::StreamParserParams none;
    aes3->Open(&none);
  }

  UMC::DualThreadedCodecSetup setup;
  setup.bufferParams = bufferParams;
  setup.inputBuffer = inputBuffer;
  setup.codecParams = codecParams;
  setup.codec = codec;
  UMC::Result r = codecWrapper->InitFromParams(&setup);
  if (r != UMC::UMC_OK) return r;
  r = codec->SetParams(codecParams);
  // A codec that takes no parameters after opening is acceptable.
  if (r != UMC::UMC_OK && r != UMC::UMC_ERR_NOT_IMPLEMENTED) return r;
  r = codec->GetInfo(codecParams);
  // The codec may have nothing to report before it has seen data; that is no failure either.
  if (r != UMC::UMC_OK && r != UMC::UMC_WRN_INFO_NOT_READY) return r;
  // Left to the end, so that on a first init a failed step leaves the decoder not ready.
  infoList = codec->GetInfoParamList();
  return UMC::UMC_OK;
}

}  // namespace NAXO
