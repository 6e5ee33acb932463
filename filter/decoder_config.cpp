#include "filter/decoder_config.h"

#include <new>
#include <vector>

#include <atlcomcli.h>

#include "filter/channel_mask_param.h"
#include "filter/param_table.h"
#include "umc/umc_mp3_info_params.h"

namespace NAXO {

const GUID kDecoderClsid = {0x7EC22329, 0xA916, 0x4F81, {0x99, 0x26, 0x18, 0x7C, 0x43, 0x50, 0xD3, 0x17}};
const GUID kCodecParamsId = {0xA5F8E351, 0x1798, 0x4B26, {0xA2, 0x1E, 0x77, 0x84, 0xF3, 0x6D, 0x57, 0xB5}};

namespace {

using ModuleConfig::LoadWhole;
using ModuleConfig::StoreWhole;

std::optional<uint32_t> Query(const UMC::InfoParamList* list, const UMC::InfoGuid& id) {
  UMC::InfoValue value = {};
  if (UMC::InfoParamListGetByGuid(list, &id, &value) != 0) return std::nullopt;
  return value.value;
}

// The codec's parameter record handed out as VT_UNKNOWN: a small object of its own, so that the
// caller's VariantClear releases it and never touches the record. QueryInterface for
// kCodecParamsId answers the same object; Params() is the record (owned by the engine).
class CodecParamsHandle final : public IUnknown {
public:
  explicit CodecParamsHandle(void* params) noexcept : params(params) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kCodecParamsId)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&references)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = ::InterlockedDecrement(&references);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  void* params;

private:
  volatile LONG references = 1;
};

}  // namespace

stream_info ReadStreamInfo(const UMC::InfoParamList* list, uint32_t codec_input_mask) {
  stream_info info;
  info.codec_input_mask = codec_input_mask;
  if (!list) return info;
  info.input_stream_type = Query(list, UMC::kInfoInputStreamType);
  info.mode = Query(list, UMC::kInfoMode);
  info.channel_mode = Query(list, UMC::kInfoChannelMode);
  info.channel_mask = Query(list, UMC::kInfoChannelMask);
  info.sample_rate = Query(list, UMC::kInfoSampleRate);
  info.bit_rate = Query(list, UMC::kInfoBitRate);
  info.bit_rate_mode = Query(list, UMC::kInfoBitRateMode);
  return info;
}

// ---- decoder_mc

decoder_mc::decoder_mc(decoder_host* host, decoder_config* config)
    : CModuleConfigImpl<decoder_config>(&kDecoderClsid, 0, config), host(host) {
  BuildDecoderParams(*this, *config);
}

decoder_mc::~decoder_mc() = default;

HRESULT STDMETHODCALLTYPE decoder_mc::QueryInterface(REFIID riid, void** ppv) {
  return host->ConfigOwner()->QueryInterface(riid, ppv);
}
ULONG STDMETHODCALLTYPE decoder_mc::AddRef() { return host->ConfigOwner()->AddRef(); }
ULONG STDMETHODCALLTYPE decoder_mc::Release() { return host->ConfigOwner()->Release(); }

HRESULT decoder_mc::CheckLoadVersion() { return Version() == 0 ? S_OK : E_FAIL; }

HRESULT STDMETHODCALLTYPE decoder_mc::Load(IStream* stream) {
  loadingImage = true;
  presetDeferred = false;
  const HRESULT hr = CModuleConfig::Load(stream);
  loadingImage = false;
  if (presetDeferred)
    if (ModuleConfig::CBaseParam* preset = FindParam(&kMixPresetId)) preset->SetChanged(true);
  presetDeferred = false;
  return hr;
}

HRESULT STDMETHODCALLTYPE decoder_mc::GetValue(const GUID* id, VARIANT* value) {
  if (!value) return E_POINTER;
  if (id && IsEqualGUID(*id, kCodecParamsId)) {
    ::VariantInit(value);
    void* params = host->CodecParams();
    if (!params) return E_FAIL;
    IUnknown* handle = new (std::nothrow) CodecParamsHandle(params);
    if (!handle) return E_OUTOFMEMORY;
    value->vt = VT_UNKNOWN;
    value->punkVal = handle;
    return S_OK;
  }
  RefreshStatusParams();
  return CModuleConfig::GetValue(id, value);
}

void decoder_mc::RefreshStatusParams() {
  stream_info info;
  if (!host->GetStreamInfo(info)) return;
  CAutoLock lock(&statusLock);
  decoder_config& c = *config;

  int32_t streamType = LoadWhole(&c.stream_type);
  if (info.input_stream_type) {
    const uint32_t t = *info.input_stream_type;
    if (t == 2 || t == 3)
      streamType = kStreamTypeLpcm;
    else if (t == 5)
      streamType = kStreamTypeAes3;
    else if ((t & 0x300) == 0x100)
      streamType = kStreamTypeMpeg1;
    else if ((t & 0x300) == 0x200)
      streamType = kStreamTypeMpeg2;
  }
  if (info.mode) {
    const uint32_t m = *info.mode;
    if (m & 0x10)
      StoreWhole(&c.layer, 1);
    else if (m & 0x20)
      StoreWhole(&c.layer, 2);
    else if (m & 0x40)
      StoreWhole(&c.layer, 3);
  }
  if (info.channel_mode) {
    static const int32_t kStereoModes[4] = {4, 3, 2, 1};
    StoreWhole(&c.stereo_mode, kStereoModes[(*info.channel_mode >> 2) & 3]);
  }
  const uint32_t mask = info.channel_mask ? *info.channel_mask : info.codec_input_mask;
  StoreWhole(&c.channels_configuration, static_cast<int32_t>(NormalizeChannelMask(mask)));
  if (info.sample_rate) {
    StoreWhole(&c.sample_rate, static_cast<int32_t>(*info.sample_rate));
    // Every stream below 16 kHz reads as MPEG-2.5, LPCM and AES3 included.
    if (static_cast<int32_t>(*info.sample_rate) < 16000) streamType = kStreamTypeMpeg25;
  }
  StoreWhole(&c.stream_type, streamType);
  if (info.bit_rate) StoreWhole(&c.bit_rate, static_cast<int32_t>(*info.bit_rate) / 1000);
  if (info.bit_rate_mode) {
    const int32_t kbps = LoadWhole(&c.bit_rate);
    int32_t mode;
    if (*info.bit_rate_mode == 1) {
      mode = kBitRateCbr;
    } else if (*info.bit_rate_mode == 2) {
      mode = kBitRateVbr;
    } else if (kbps != lastBitRate) {
      mode = kBitRateVbr;  // the rate moved since the last refresh
      lastBitRate = kbps;
    } else {
      mode = kBitRateCbr;
    }
    StoreWhole(&c.bit_rate_mode, mode);
  }
}

void decoder_mc::SetMediaTimes(int64_t a, int64_t b) {
  StoreWhole(&config->media_time1, a);
  StoreWhole(&config->media_time2, b);
}

HRESULT decoder_mc::ApplyChanges(long count, const GUID* ids, VARIANT*) {
  CAutoLock lock(host->FilterLock());
  if (count < 1 || !ids) return S_OK;
  const int32_t committed = LoadWhole(&config->mix_preset);
  int32_t next = committed;
  bool changed = false;
  HRESULT last = S_OK;
  ModuleConfig::CBaseParam* preset = nullptr;
  for (long i = 0; i < count; ++i) {
    ModuleConfig::CBaseParam* param = FindParam(&ids[i]);
    last = param ? S_OK : E_INVALIDARG;
    // Only the mix preset is taken over; the other settings stay as they were committed.
    if (!param || !IsEqualGUID(ids[i], kMixPresetId)) continue;
    CComVariant pending;
    int value = 0;
    if (FAILED(param->GetValue(&pending, FALSE)) || !MaskOf(&pending, value)) continue;
    next = value;
    changed = next != committed;
    preset = param;
  }
  if (!changed) return last;
  // A preset the input's layout does not mix to is refused: it stays pending and the commit fails,
  // so that it cannot become the committed preset that later connections would fail on.
  if (next != -1 && !host->CanMixTo(next)) {
    if (!loadingImage) return E_INVALIDARG;
    presetDeferred = true;  // restored from an image: kept for the next commit
    return S_OK;
  }
  CComVariant value(next, VT_INT);
  const HRESULT stored = preset->SetCommittedValue(&value);
  if (FAILED(stored)) return stored;
  return host->ApplyMixPreset(next);
}

// ---- per-host settings

std::wstring HostExecutablePath() {
  try {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
      const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (n == 0) return {};
      if (n < path.size()) return std::wstring(path.data(), n);
      if (path.size() >= 32768) return {};  // cut short: not a name to use
      path.resize(path.size() * 2);
    }
  } catch (...) {
    return {};
  }
}

BSTR MakeHostRegistryKeyFor(const wchar_t* prefix, const wchar_t* product, const wchar_t* modulePath) {
  try {
    std::wstring key = std::wstring(prefix ? prefix : L"") + (product ? product : L"");
    const std::wstring path = modulePath ? modulePath : L"";
    const size_t slash = path.rfind(L'\\');
    if (slash != std::wstring::npos) {
      const std::wstring name = path.substr(slash + 1);
      // One key name, never a path: a backslash cannot be in it, and "." or ".." are not taken.
      if (!name.empty() && name != L"." && name != L".." && name.find(L'\0') == std::wstring::npos)
        key += L'\\' + name;
    }
    return ::SysAllocStringLen(key.data(), static_cast<UINT>(key.size()));
  } catch (...) {
    return nullptr;  // out of memory: no key, the load or save is skipped
  }
}

BSTR MakeHostRegistryKey(const wchar_t* prefix, const wchar_t* product) {
  const std::wstring path = HostExecutablePath();
  return MakeHostRegistryKeyFor(prefix, product, path.c_str());
}

namespace {

// Runs use with the per-host key; without one (out of memory) nothing is read or written, and
// nothing escapes (the save runs in a destructor).
template <class Use>
void WithHostKey(Use use) noexcept {
  try {
    CComBSTR key;
    key.Attach(MakeHostRegistryKey(kSettingsPrefix, kProductName));
    if (key) use(static_cast<BSTR>(key));
  } catch (...) {
  }
}

}  // namespace

void decoder_mc::LoadHostSettings() noexcept {
  WithHostKey([this](BSTR key) { LoadFromRegistry(HKEY_CURRENT_USER, key, TRUE); });
}

void decoder_mc::SaveHostSettings() noexcept {
  WithHostKey([this](BSTR key) { SaveToRegistry(HKEY_CURRENT_USER, key, TRUE); });
}

}  // namespace NAXO
