// Texts of the result codes and the framework's name tables with their lookups.
#pragma once

#include <cstdint>

#include "umc/umc_defs.h"

namespace UMC {

// Names are UTF-16 in every build.
struct NameTableRow {
    int32_t code;
    const char16_t* name;
};

extern const NameTableRow kStatusNames[16];
extern const NameTableRow kAudioStreamTypeNames[22];
extern const NameTableRow kAudioRendererNames[9];
extern const NameTableRow kVideoRendererNames[17];
extern const NameTableRow kColorFormatNames[22];
extern const NameTableRow kVideoStreamTypeNames[18];
extern const NameTableRow kSystemStreamTypeNames[32];

// The first row with the code wins; "UNDEF" when none has it.
const char16_t* NameOf(const NameTableRow* table, int32_t rows, int32_t code);
// Compares names ignoring letter case; stores the first matching row's code, else -876 and
// code untouched.
Result CodeOf(const NameTableRow* table, int32_t rows, const char16_t* name, int32_t* code);

const char16_t* GetStatusText(Result code);

Result AudioRendererByName(const char16_t* name, int32_t* code);
Result AudioStreamTypeByName(const char16_t* name, int32_t* code);
Result ColorFormatByName(const char16_t* name, int32_t* code);
Result SystemStreamTypeByName(const char16_t* name, int32_t* code);
Result VideoRendererByName(const char16_t* name, int32_t* code);
Result VideoStreamTypeByName(const char16_t* name, int32_t* code);

}  // namespace UMC
