// Parameters that hold speaker masks (WAVEFORMATEXTENSIBLE channel-mask bits; -1 "Not use",
// 0 "Auto"): their text forms, their parsing of typed-in numbers, their start value by operating
// system, and the validators of the channel settings and of the mix preset.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <string>

#include "module_config/interfaces.h"
#include "module_config/limits.h"
#include "module_config/params.h"
#include "filter/mixer.h"

namespace NAXO {

// Largest mask a mix preset or the channel map may hold (every named speaker but bits 6 and 7).
inline constexpr int kLargestMask = 261951;  // 0x3FF3F

// -1 before major version 6 of the system (no automatic layout there), else 0; given when the
// version cannot be read.
int DefaultMaskForOs(int given);
// True when the system reports a major version below 6.
bool SystemBeforeMajor6();

// The short speaker names of the set bits of mask, bit 0 first, joined by ", "; bits 6 and 7
// have empty names, bits above 17 none.
std::wstring SpeakerNames(uint32_t mask);

// The value as a 32-bit integer, converted on a copy; false when it cannot be converted.
bool MaskOf(const VARIANT* value, int& mask);

class ChannelMask : public ModuleConfig::CParamImpl<int> {
public:
  // Persisted; default, pending and committed value become DefaultMaskForOs(defaultValue).
  ChannelMask(ModuleConfig::CModuleConfig* owner, const GUID* id, BOOL readOnly, int defaultValue, const wchar_t* name,
              BOOL userFlag, int* external);
  ~ChannelMask() override;

  // "Not use" for -1, "Auto" for 0, else the speaker names.
  HRESULT STDMETHODCALLTYPE ValueToText(const VARIANT* value, BSTR* text) override;
  // "0x..." in base 16, "0b..." in base 2, else base 10; names are not parsed back.
  HRESULT STDMETHODCALLTYPE TextToValue(BSTR text, VARIANT* value) override;
};

// The status parameter: -1 reads "Unknown".
class ChannelConfig : public ChannelMask {
public:
  using ChannelMask::ChannelMask;
  ~ChannelConfig() override;
  HRESULT STDMETHODCALLTYPE ValueToText(const VARIANT* value, BSTR* text) override;
};

// Each holds the configuration object it guards (no reference: the object owns the validator).
class ChannelChoiceValidator : public ModuleConfig::CValueValidator {
public:
  explicit ChannelChoiceValidator(IModuleConfig* config) noexcept : config(config) {}
  bool IsValid(const VARIANT* value) override;  // -1 or 0

private:
  IModuleConfig* config;
};

class ChannelMapValidator : public ModuleConfig::CValueValidator {
public:
  explicit ChannelMapValidator(IModuleConfig* config) noexcept : config(config) {}
  // 0; -1 before major version 6; else a mask of no more speakers than the pending "Channels
  // choice" allows.
  bool IsValid(const VARIANT* value) override;

private:
  IModuleConfig* config;
};

class ChannelMixValidator : public ModuleConfig::CValueValidator {
public:
  explicit ChannelMixValidator(IModuleConfig* config) noexcept : config(config) {}
  bool IsValid(const VARIANT* value) override;  // -1, or 1 to kLargestMask

private:
  IModuleConfig* config;
};

}  // namespace NAXO
