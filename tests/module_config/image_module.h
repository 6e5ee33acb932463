// A module whose set has one parameter of each class the stream image carries, and its image at
// the defaults written out by hand, byte for byte.
#pragma once

#include "tests/module_config/test_module.h"

namespace mctest {

// {A1B2C3D4-E5F6-0718-293A-4B5C6D7E8F0n}
inline GUID ImageId(int n) { return {0xa1b2c3d4, 0xe5f6, 0x0718, {0x29, 0x3a, 0x4b, 0x5c, 0x6d, 0x7e, 0x8f, static_cast<BYTE>(n)}}; }
inline const GUID kLevelId = ImageId(1), kStatusId = ImageId(2), kTimeId = ImageId(3), kSmallId = ImageId(4),
                  kMaskId = ImageId(5), kTextId = ImageId(6), kHiddenId = ImageId(7);

struct ImageRecord {
  int level, status;
  long long time;
  unsigned char small;
  unsigned long mask;
  BSTR text;
  int hidden;
};

class ImageModule : public TestModule<ImageRecord> {
public:
  static constexpr ULONG kVersion = 3;

  explicit ImageModule(ULONG version = kVersion) : TestModule<ImageRecord>(version) {
    acceptedVersion = kVersion;
    ImageRecord& r = record;
    level = AddParam(new CParamImpl<int>(this, &kLevelId, FALSE, 55, &r.level, L"Level", TRUE, TRUE));
    level->SetValidator(new CParamRange<int>(0, 100));
    AddParam(new CParamImpl<int>(this, &kStatusId, TRUE, 4, &r.status, L"Status", TRUE, TRUE));
    AddParam(new CParamImpl<long long>(this, &kTimeId, FALSE, 0x0102030405060708ll, &r.time, L"Time", FALSE, TRUE));
    AddParam(new CParamImpl<unsigned char>(this, &kSmallId, FALSE, 0xab, &r.small, L"Small", FALSE, TRUE));
    AddParam(new CParamImpl<unsigned long>(this, &kMaskId, FALSE, 0xdeadbeef, &r.mask, L"Mask", TRUE, TRUE));
    AddParam(new CParamStr(this, &kTextId, FALSE, &r.text, L"abc", L"Text", FALSE));
    AddParam(new CParamImpl<int>(this, &kHiddenId, FALSE, 7, &r.hidden, L"Hidden", FALSE, FALSE));
  }

  // Every value and flag as the interfaces answer them, pending and committed.
  std::vector<std::wstring> Snapshot() {
    std::vector<std::wstring> out;
    for (size_t i = 0; i < ParamCount(); ++i) {
      IParamConfig* param = ParamAt(i)->Config();
      for (BOOL committed : {FALSE, TRUE}) {
        CComVariant v, text;
        param->GetValue(&v, committed);
        VariantChangeType(&text, &v, 0, VT_BSTR);
        out.push_back(text.bstrVal ? text.bstrVal : L"<null>");
      }
      BOOL flag = FALSE;
      param->GetUserFlag(&flag);
      out.push_back(flag ? L"flag" : L"-");
    }
    return out;
  }

  CParamImpl<int>* level = nullptr;
};

inline CComPtr<ImageModule> MakeImageModule(ULONG version = ImageModule::kVersion) {
  CComPtr<ImageModule> module;
  module.Attach(new ImageModule(version));
  module->AddRef();
  return module;
}

inline std::string IdHex(int n) { return "D4C3B2A1 F6E5 1807 293A4B5C6D7E8F" + std::string(n < 16 ? "0" : "") + "0123456789ABCDEF"[n]; }

inline const std::string kFormatHex = "93A20343 D4A3 0740 BD8CDD0E090E971B";

// The defaults' image: version 3, six writable parameters (the read-only one is left out).
inline std::vector<uint8_t> DefaultImage() {
  return Hex(kFormatHex + "03000000 06000000" +
             IdHex(1) + "1600 37000000 01000000" +
             IdHex(3) + "1400 0807060504030201 00000000" +
             IdHex(4) + "1100 AB 00000000" +
             IdHex(5) + "1300 EFBEADDE 01000000" +
             IdHex(6) + "0800 08000000 6100620063000000 00000000" +
             IdHex(7) + "1600 07000000 00000000");
}

// Other values for every parameter; Hidden is not persisted, so only its flag is taken.
inline std::vector<uint8_t> OtherImage() {
  return Hex(kFormatHex + "03000000 06000000" +
             IdHex(1) + "1600 11000000 00000000" +
             IdHex(3) + "1400 0100000000000080 01000000" +
             IdHex(4) + "1100 01 00000000" +
             IdHex(5) + "1300 03000000 00000000" +
             IdHex(6) + "0800 06000000 78007900 0000 01000000" +
             IdHex(7) + "1600 09000000 01000000");
}

}  // namespace mctest
