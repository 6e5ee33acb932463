/*
 * Defines the parameter ids and builds the parameter table over the fields of a configuration
 * struct. For each entry the builder creates a parameter bound to one field, adds it to the module
 * configuration, then attaches a range or validator and the named values through the pointer it
 * gets back. The sequence of these additions is part of the interface, so an entry inserted or
 * moved in the middle shifts the ones after it.
 */
#include "filter/param_table.h"

#include "filter/channel_mask_param.h"
#include "filter/decoder_config.h"

namespace NAXO {

using ModuleConfig::CLimitImpl;
using ModuleConfig::CParamImpl;
using ModuleConfig::CParamRange;

// A const object at namespace scope has internal linkage by default. The extern declarations in
// the included header give these ids external linkage, so each new id needs a declaration there as
// well.
const GUID kStreamTypeId = {0xE970A9A5, 0x48C9, 0x40DB, {0xA2, 0xBB, 0x0F, 0x42, 0xB5, 0xF4, 0x0D, 0x8C}};
const GUID kLayerId = {0x776A3853, 0x7EE8, 0x42B0, {0x81, 0xDC, 0xA0, 0xE4, 0xCA, 0x2F, 0x2C, 0xDC}};
const GUID kStereoModeId = {0x29CF6A68, 0xCFB7, 0x4F0A, {0xB3, 0x5D, 0x99, 0x15, 0x5D, 0xAD, 0x29, 0x69}};
const GUID kBitRateId = {0x6764BCBD, 0xE971, 0x480E, {0xA4, 0x0D, 0xDA, 0xBD, 0x92, 0xA0, 0x33, 0x02}};
const GUID kBitRateModeId = {0x81FB253D, 0xD9E6, 0x4490, {0xAF, 0x9D, 0xA4, 0x63, 0xEF, 0x00, 0xA2, 0x78}};
const GUID kSampleRateId = {0xE8FB4E4F, 0x9B77, 0x4831, {0xB1, 0x98, 0xCC, 0x53, 0xD1, 0x09, 0xC3, 0xB3}};
const GUID kChannelsConfigurationId = {0xC095B27F, 0x4609, 0x435D, {0x98, 0x3E, 0x93, 0xFE, 0xFF, 0x84, 0xBA, 0x45}};
const GUID kMuteId = {0x60309A0A, 0x30F4, 0x4654, {0x90, 0xED, 0x7C, 0x22, 0x98, 0xE3, 0xC8, 0x7A}};
const GUID kChannelsChoiceId = {0xA0128CCE, 0x9FD8, 0x48A7, {0xA9, 0x6F, 0x91, 0x07, 0x19, 0xD3, 0x9D, 0xF7}};
const GUID kMixPresetId = {0xC1E1A09A, 0x70E7, 0x4FB7, {0xA6, 0xD3, 0xF4, 0xF9, 0x64, 0xBE, 0x85, 0x65}};
const GUID kChannelsMapId = {0x378A5284, 0xC8B6, 0x4231, {0xB3, 0x0D, 0xE9, 0x37, 0x1B, 0x84, 0x0D, 0xDA}};
const GUID kMediaTime1Id = {0x3903A73E, 0x6A89, 0x4E09, {0x8E, 0x9F, 0x95, 0xE8, 0xA5, 0x6F, 0x61, 0x4D}};
const GUID kMediaTime2Id = {0xBCF5D243, 0xB80E, 0x400A, {0x9B, 0x60, 0x03, 0x5A, 0x1D, 0x3E, 0x5C, 0x38}};

namespace {

struct NamedValue {
  const wchar_t* name;
  int value;
};

// The numbers must stay equal to StreamTypeValue in the header, which the status refresh reports.
const NamedValue kStreamTypes[] = {{L"Unknown", 0}, {L"MPEG-1", 1}, {L"MPEG-2", 2},
                                   {L"MPEG-2,5", 3}, {L"LPCM", 4},   {L"AES3", 5}};
const NamedValue kLayers[] = {{L"Unknown", 0}, {L"Layer I", 1}, {L"Layer II", 2}, {L"Layer III", 3}};
const NamedValue kStereoModes[] = {
    {L"Unknown", 0}, {L"Single channel", 1}, {L"Dual channel", 2}, {L"Joint stereo", 3}, {L"Stereo", 4}};
// There is no entry for an unknown mode, so the parameter has to start at 1 or 2.
const NamedValue kBitRateModes[] = {{L"VBR", 1}, {L"CBR", 2}};
// Yes comes first, so the position in this list is not the value: entry 0 stands for 1.
const NamedValue kYesNo[] = {{L"Yes", 1}, {L"No", 0}};
// Each value is the output speaker mask of the mix; -1 mixes nothing.
const NamedValue kMixPresets[] = {
    {L"Not use", -1},          {L"Mono", 4},
    {L"Stereo", 3},            {L"3/0 3 front", 7},
    {L"2/1 surround", 19},     {L"3/1 surround", 23},
    {L"2/2 quadro", 51},       {L"3/2 5 channels", 55},
    {L"4/2 6 channels", 0x5033}, {L"5/2 7 channels", 0x5037},
    {L"5/3 8 channels", 0x5137}, {L"1.1 mono", 12},
    {L"2.1 stereo", 11},       {L"3.1 front", 15},
    {L"3.1 surround", 27},     {L"4.1 surround", 31},
    {L"4.1 quadro", 59},       {L"5.1 channels", 63},
    {L"7.1 front", 255},       {L"7.1 surround", 0x63F},
};

// N is deduced from the array itself, so a row added to a table is picked up without a count to
// update.
template <size_t N>
void AddNames(ModuleConfig::CBaseParam* param, const NamedValue (&values)[N]) {
  for (const NamedValue& v : values) param->AddValidValue(new CLimitImpl<int>(v.value, v.name));
}

// Takes userFlag before the initial value, while the CParamImpl constructor wants it after the
// name. BOOL and int convert silently, so swapped arguments would still compile.
CParamImpl<int>* IntParam(decoder_mc& mc, const GUID& id, BOOL readOnly, BOOL userFlag, int initial, int* field,
                          const wchar_t* name) {
  return mc.AddParam(new CParamImpl<int>(&mc, &id, readOnly, initial, field, name, userFlag, TRUE));
}

}  // namespace

// Every parameter receives the address of its field, so c must stay in place while the parameters
// use it. The calls below add 13 entries, and kParamCount has to change with them.
void BuildDecoderParams(decoder_mc& mc, decoder_config& c) {
  ModuleConfig::CBaseParam* p = IntParam(mc, kStreamTypeId, TRUE, TRUE, 0, &c.stream_type, L"Stream type");
  p->SetValidator(new CParamRange<int>(0, 4));
  AddNames(p, kStreamTypes);

  p = IntParam(mc, kLayerId, TRUE, TRUE, 0, &c.layer, L"Layer");
  p->SetValidator(new CParamRange<int>(0, 3));
  AddNames(p, kLayers);

  p = IntParam(mc, kStereoModeId, TRUE, TRUE, 0, &c.stereo_mode, L"Stereo mode");
  p->SetValidator(new CParamRange<int>(0, 4));
  AddNames(p, kStereoModes);

  // An open-ended number: it gets neither a range nor named values, as does the sample rate below.
  IntParam(mc, kBitRateId, TRUE, TRUE, 0, &c.bit_rate, L"Bit rate (kbps)");

  p = IntParam(mc, kBitRateModeId, TRUE, FALSE, 2, &c.bit_rate_mode, L"Bit rate mode");
  p->SetValidator(new CParamRange<int>(1, 2));
  AddNames(p, kBitRateModes);

  IntParam(mc, kSampleRateId, TRUE, TRUE, 0, &c.sample_rate, L"Sample rate (Hz)");

  mc.AddParam(new ChannelConfig(&mc, &kChannelsConfigurationId, TRUE, -1, L"Channels configuration", TRUE,
                                &c.channels_configuration));

  p = IntParam(mc, kMuteId, FALSE, FALSE, 0, &c.mute, L"Mute");
  AddNames(p, kYesNo);

  p = mc.AddParam(new ChannelMask(&mc, &kChannelsChoiceId, FALSE, -1, L"Channels choice", FALSE, &c.channels_choice));
  // This validator and the two below receive mc instead of fixed bounds.
  p->SetValidator(new ChannelChoiceValidator(&mc));

  p = IntParam(mc, kMixPresetId, FALSE, TRUE, -1, &c.mix_preset, L"Mix preset");
  p->SetValidator(new ChannelMixValidator(&mc));
  // The values are sums of speaker bits: 5.1 is 63 = 1+2+4+8+16+32, and 7.1 surround adds the side
  // pair 0x200 and 0x400 to give 0x63F.
  AddNames(p, kMixPresets);

  // The initial value depends on the system the table is built on: -1 where SystemBeforeMajor6()
  // holds, 0 elsewhere.
  p = mc.AddParam(new ChannelMask(&mc, &kChannelsMapId, FALSE, SystemBeforeMajor6() ? -1 : 0, L"Channels map", FALSE,
                                  &c.channels_map));
  p->SetValidator(new ChannelMapValidator(&mc));

  // Built directly because IntParam handles only int fields. Both media times have the same
  // display name, so only the id tells them apart.
  mc.AddParam(new CParamImpl<long long>(&mc, &kMediaTime1Id, TRUE, 0, &c.media_time1, L"Media time value", FALSE, TRUE));
  mc.AddParam(new CParamImpl<long long>(&mc, &kMediaTime2Id, TRUE, 0, &c.media_time2, L"Media time value", FALSE, TRUE));
}

}  // namespace NAXO
