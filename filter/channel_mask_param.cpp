/*
 * Converts speaker masks to and from text and decides which masks the channel settings accept.
 * Text output and validation both read their VARIANT through MaskOf, so the special values -1 and
 * 0 are compared as plain integers whatever type the caller passed. The system version decides a
 * parameter's start value and whether -1 is a valid channel map. The channel map is also checked
 * against the pending channels choice, so when both change, the choice has to be set first.
 */
#include "filter/channel_mask_param.h"

#include <bit>
#include <cwchar>

#include <atlcomcli.h>

#include "filter/param_table.h"

namespace NAXO {

namespace {

// Indexed by bit number: the two empty entries keep the later names in place.
const wchar_t* const kSpeakerNames[18] = {L"L",  L"R",  L"C",  L"LFE", L"LB",  L"RB",  L"",    L"",    L"CB",
                                          L"LS", L"RS", L"CT", L"LTF", L"CTF", L"RTF", L"LTB", L"CTB", L"RTB"};

// The system's major version; false when it cannot be read.
bool SystemMajorVersion(DWORD& major) {
  OSVERSIONINFOW info = {};
  // GetVersionExW fails unless the structure's size is filled in first.
  info.dwOSVersionInfoSize = sizeof info;  // 276
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!::GetVersionExW(&info)) return false;
#pragma GCC diagnostic pop
  major = info.dwMajorVersion;
  return true;
}

HRESULT TextResult(const std::wstring& text, BSTR* out) {
  if (!out) return S_OK;
  *out = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A whole text converted by wcstol in base; false when something is left over.
bool WholeNumber(const wchar_t* text, size_t length, int base, long& value) {
  // Empty text counts as whole and gives 0. A number too large for long is clamped by wcstol and
  // still counts as whole.
  wchar_t* end = nullptr;
  value = std::wcstol(text, &end, base);
  return end == text + length;
}

}  // namespace

int DefaultMaskForOs(int given) {
  DWORD major = 0;
  if (!SystemMajorVersion(major)) return given;
  return major < 6 ? -1 : 0;
}

bool SystemBeforeMajor6() {
  DWORD major = 0;
  return SystemMajorVersion(major) && major < 6;
}

std::wstring SpeakerNames(uint32_t mask) {
  std::wstring text;
  // A flag rather than text.empty(), because bits 6 and 7 add empty names: 0x140 gives ", CB".
  bool first = true;
  for (unsigned bit = 0; bit < 18 && (mask >> bit) != 0; ++bit) {
    if (!(mask & (1u << bit))) continue;
    if (!first) text += L", ";
    text += kSpeakerNames[bit];
    first = false;
  }
  return text;
}

bool MaskOf(const VARIANT* value, int& mask) {
  if (!value) return false;
  if (value->vt == VT_INT) {
    mask = value->intVal;
    return true;
  }
  CComVariant copy;
  // Checked before the conversion, which would otherwise be handed the null pointer.
  if (ModuleConfig::HoldsNullPointer(value)) return false;
  if (FAILED(::VariantChangeType(&copy, const_cast<VARIANT*>(value), 0, VT_INT))) return false;
  mask = copy.intVal;
  return true;
}

// ---- ChannelMask / ChannelConfig

ChannelMask::ChannelMask(ModuleConfig::CModuleConfig* owner, const GUID* id, BOOL readOnly, int defaultValue,
                         const wchar_t* name, BOOL userFlag, int* external)
    : ModuleConfig::CParamImpl<int>(owner, id, readOnly, defaultValue, external, name, userFlag, TRUE) {
  // The base constructor saw only the given default, so the default, pending and external values
  // are all replaced here to agree. The parameter hides the member, hence this->.
  const int initial = DefaultMaskForOs(defaultValue);
  this->defaultValue = initial;
  pending = initial;
  ModuleConfig::StoreWhole(external, initial);
}

ChannelMask::~ChannelMask() = default;

HRESULT STDMETHODCALLTYPE ChannelMask::ValueToText(const VARIANT* value, BSTR* text) {
  int mask = 0;
  if (!MaskOf(value, mask)) return E_INVALIDARG;
  try {
    // Tested before the names are built: as an unsigned mask, -1 has every bit set and would list
    // all 18 entries.
    if (mask == -1) return TextResult(L"Not use", text);
    if (mask == 0) return TextResult(L"Auto", text);
    return TextResult(SpeakerNames(static_cast<uint32_t>(mask)), text);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT STDMETHODCALLTYPE ChannelMask::TextToValue(BSTR text, VARIANT* value) {
  if (!value) return E_POINTER;
  ::VariantClear(value);
  value->vt = VT_INT;
  value->intVal = 0;
  const wchar_t* s = text ? text : L"";
  // The BSTR's own length: a text with an embedded zero is not consumed whole.
  const size_t length = text ? ::SysStringLen(text) : 0;
  long number = 0;
  // Only lower-case prefixes count. "0x" alone reads as 0, while "0b12" stores 1 and returns
  // E_INVALIDARG.
  if (length >= 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'b')) {
    const bool whole = WholeNumber(s + 2, length - 2, s[1] == L'x' ? 16 : 2, number);
    value->intVal = static_cast<int>(number);
    return whole ? S_OK : E_INVALIDARG;
  }
  if (WholeNumber(s, length, 10, number)) {
    value->intVal = static_cast<int>(number);
    return S_OK;
  }
  // Reached by text that is not wholly decimal, such as "0X3F".
  return ModuleConfig::CParamImpl<int>::TextToValue(text, value);
}

ChannelConfig::~ChannelConfig() = default;

HRESULT STDMETHODCALLTYPE ChannelConfig::ValueToText(const VARIANT* value, BSTR* text) {
  int mask = 0;
  // A value that cannot be converted falls through to the base method, which answers E_INVALIDARG.
  if (MaskOf(value, mask) && mask == -1) {
    try {
      return TextResult(L"Unknown", text);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  return ChannelMask::ValueToText(value, text);
}

// ---- validators

bool ChannelChoiceValidator::IsValid(const VARIANT* value) {
  int mask = 0;
  return MaskOf(value, mask) && (mask == -1 || mask == 0);
}

bool ChannelMixValidator::IsValid(const VARIANT* value) {
  int mask = 0;
  return MaskOf(value, mask) && (mask == -1 || (mask >= 1 && mask <= kLargestMask));
}

bool ChannelMapValidator::IsValid(const VARIANT* value) {
  int mask = 0;
  if (!MaskOf(value, mask)) return false;
  if (mask == 0) return true;
  if (mask == -1) return SystemBeforeMajor6();
  // Compared unsigned, so negative masks other than -1 are refused too: -2 becomes 0xFFFFFFFE.
  if (static_cast<uint32_t>(mask) > static_cast<uint32_t>(kLargestMask)) return false;
  if (!config) return false;
  CComPtr<IParamConfig> choice;
  if (FAILED(config->GetParamConfig(&kChannelsChoiceId, &choice)) || !choice) return false;
  CComVariant pending;
  if (FAILED(choice->GetValue(&pending, FALSE))) return false;
  int c = 0;
  if (!MaskOf(&pending, c)) return false;
  const uint32_t allowed = NormalizeChannelMask(static_cast<uint32_t>(c));
  if (allowed == 0) return false;
  // Only the number of speakers counts, not their positions: if allowed is 0x3F (six bits), 0x60F
  // passes with six and 0x63F fails with eight.
  return std::popcount(static_cast<uint32_t>(mask)) <= std::popcount(allowed);
}

}  // namespace NAXO
