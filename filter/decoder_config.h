// The filter's configuration: the record of committed values, the configuration object
// NAXO::decoder_mc built from the parameter table, its hooks (stream-image version check, the
// status refresh before every IModuleConfig::GetValue, the mix-preset commit) and the per-host
// settings key. The filter plugs in through decoder_host.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <optional>
#include <string>

#include <wxutil.h>

#include "module_config/module_config.h"

namespace UMC {
struct InfoParamList;
}

namespace NAXO {

// Every field is the committed value of one parameter of the table, in table order.
struct decoder_config {
  int32_t stream_type;
  int32_t layer;
  int32_t stereo_mode;
  int32_t bit_rate;
  int32_t bit_rate_mode;
  int32_t sample_rate;
  int32_t channels_configuration;  // speaker mask
  int32_t mute;
  int32_t channels_choice;  // speaker mask
  int32_t mix_preset;       // speaker mask, -1 no mixing
  int32_t channels_map;     // speaker mask
  int64_t media_time1;
  int64_t media_time2;
};

// The filter's class id, which its configuration object answers.
extern const GUID kDecoderClsid;  // {7EC22329-A916-4F81-9926-187C4350D317}
// IModuleConfig::GetValue of this id answers the engine's codec parameters (VT_UNKNOWN).
extern const GUID kCodecParamsId;  // {A5F8E351-1798-4B26-A21E-7784F36D57B5}

// What the codec's stream-information list answered, copied whole by the filter under the lock
// that guards the codec, so that a status refresh on one thread never reads the codec while the
// streaming thread changes it. An empty optional is a query that failed.
struct stream_info {
  std::optional<uint32_t> input_stream_type, mode, channel_mode, channel_mask, sample_rate, bit_rate, bit_rate_mode;
  uint32_t codec_input_mask = 0;  // channel mask of the input description of the codec parameters
};

// Reads the seven values from the codec's list (call it under the codec's lock).
stream_info ReadStreamInfo(const UMC::InfoParamList* list, uint32_t codec_input_mask);

// What the configuration object needs of the filter. NAXO::filter derives from it.
class decoder_host {
public:
  // The filter's controlling unknown: the configuration object's IUnknown.
  virtual IUnknown* ConfigOwner() = 0;
  // The filter lock (state changes, connection), held across a commit's hook.
  virtual CCritSec* FilterLock() = 0;
  // false while the codec has no stream-information list (never initialised); else a copy made
  // under the codec's lock. Called on any thread, the streaming thread included.
  virtual bool GetStreamInfo(stream_info& info) = 0;
  // Whether the current input layout (the codec parameters' input mask) mixes to preset.
  virtual bool CanMixTo(int preset) = 0;
  // The output layout for a newly committed preset (-1: the input's own), then the output type
  // built and the output pin reconnected; the reconnect's result. Called under the filter lock.
  virtual HRESULT ApplyMixPreset(int preset) = 0;
  // The engine's codec parameter record, for kCodecParamsId; null when there is none.
  virtual void* CodecParams() { return nullptr; }

protected:
  ~decoder_host() = default;
};

class decoder_mc : public ModuleConfig::CModuleConfigImpl<decoder_config> {
public:
  // Builds every parameter of the table at its default over *config (which must outlive this).
  decoder_mc(decoder_host* host, decoder_config* config);
  ~decoder_mc() override;

  // IUnknown: the filter's.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // Refreshes the status parameters first.
  HRESULT STDMETHODCALLTYPE GetValue(const GUID* id, VARIANT* value) override;
  // A stream image is restored before any input is connected (a host loading a saved graph): a
  // mix preset that cannot be taken over yet does not fail the load; it stays proposed and
  // marked, so that the next commit offers it again.
  HRESULT STDMETHODCALLTYPE Load(IStream* stream) override;
  // Stream images of version 0 only.
  HRESULT CheckLoadVersion() override;
  // Takes a changed "Mix preset" over under the filter lock, when the input layout mixes to it.
  HRESULT ApplyChanges(long count, const GUID* ids, VARIANT* reason) override;

  // The seven status values from the codec's stream information, written whole.
  void RefreshStatusParams();
  void SetMediaTimes(int64_t a, int64_t b);

  // The user's settings of this host application: read into pending proposals at construction,
  // written at destruction. Failures (the registry, memory) are silent; nothing throws.
  void LoadHostSettings() noexcept;
  void SaveHostSettings() noexcept;

private:
  decoder_host* host;
  CCritSec statusLock;  // one refresh at a time (two threads may read the status together)
  int32_t lastBitRate = 0;
  bool loadingImage = false;
  bool presetDeferred = false;
};

// "Software\Movarin\" + product + "\" + the host executable's file name. The name is used as
// one key name: "." and "..", an empty name or one that cannot be read give the key without it.
// Null when memory runs out.
BSTR MakeHostRegistryKey(const wchar_t* prefix, const wchar_t* product);
// The same for a given module path (the part after its last backslash).
BSTR MakeHostRegistryKeyFor(const wchar_t* prefix, const wchar_t* product, const wchar_t* modulePath);
// The full path of the process's executable; empty when it cannot be read.
std::wstring HostExecutablePath();

inline constexpr wchar_t kSettingsPrefix[] = L"Software\\Movarin\\";
inline constexpr wchar_t kProductName[] = L"Movarin MPEG Audio Decoder (x64)";

}  // namespace NAXO
