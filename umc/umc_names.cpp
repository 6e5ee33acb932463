/*
 * Translates between numeric codes and their display names through constant tables, one for each
 * kind of code. NameOf goes from code to name and CodeOf from name to code, ignoring ASCII case.
 * Both scan from the top and stop at the first match, so row order matters where a code appears
 * twice. The public functions at the end each bind one table to one of these two searches. The
 * tables are never modified, and the returned names are string literals that callers must not
 * free.
 */
#include "umc/umc_names.h"

#include <iterator>

namespace UMC {

// The declared size must equal the number of rows: missing rows would be zero-filled, and their
// null names would be dereferenced by CodeOf.
const NameTableRow kStatusNames[16] = {
    {0, u"No any errors"},
    {-999, u"General operation fault"},
    {-998, u"Object was not initialized before usage"},
    {-987, u"Timeout"},
    {-996, u"Not enough data"},
    {-995, u"Zero pointer was passed as param"},
    {-899, u"Failed to initialize codec"},
    {-897, u"Required suncronization code was not found"},
    {-896, u"Buffer size is not enough"},
    {-895, u"End of stream"},
    {-894, u"Device/file open error"},
    {-883, u"Failed to allocate memory"},
    {-882, u"Invalid stream"},
    {-879, u"Unsupported"},
    {-878, u"Not implemented yet"},
    {-876, u"Incorrect parameters"},
};

// Combined types are the OR of a version and a layer: MP2L3 is 0x200 | 0x40 = 0x240.
const NameTableRow kAudioStreamTypeNames[22] = {
    {0, u"UNDEF"},       {1, u"PCM"},         {2, u"LPCM"},        {4, u"AC3"},
    {8, u"TWINVQ"},      {0x100, u"MPEG1"},   {0x200, u"MPEG2"},   {0x10, u"MPEGxL1"},
    {0x20, u"MPEGxL2"},  {0x40, u"MPEGxL3"},  {0x110, u"MP1L1"},   {0x120, u"MP1L2"},
    {0x140, u"MP1L3"},   {0x210, u"MP2L1"},   {0x220, u"MP2L2"},   {0x240, u"MP2L3"},
    {0x400, u"VORBIS"},  {0x800, u"AAC"},     {0x811, u"AAC_MP4"}, {0x777, u"ARM-NB"},
    {6, u"A-LAW"},       {7, u"MU-LAW"},
};

const NameTableRow kAudioRendererNames[9] = {
    {0, u"DEFAULT"}, {1, u"DSOUND"}, {2, u"WINMM"},           {3, u"ALSA"},        {4, u"OSS"},
    {8, u"SDL"},     {7, u"MACOS COREAUDIO"}, {5, u"NULL"}, {6, u"FILE WRITER"},
};

// Code 0xC has two rows. Either name is accepted, but NameOf returns "MACOS AGL" because that row
// comes first.
const NameTableRow kVideoRendererNames[17] = {
    {0, u"DEFAULT"},   {1, u"DX"},    {2, u"BLT"},         {3, u"GDI"},    {4, u"GX"},
    {5, u"SDL"},       {0xC, u"MACOS AGL"}, {6, u"FB"},    {8, u"FILE WRITER"}, {7, u"NULL"},
    {9, u"MTWREG"},    {0xA, u"OVL2"}, {0xB, u"DXWCE"},    {0xC, u"AGL"},  {0xD, u"NO_RENDER"},
    {0xE, u"D3D"},     {0x10, u"CRC"},
};

const NameTableRow kColorFormatNames[22] = {
    {0, u"YV12"},      {1, u"NV12"},      {2, u"YUY2"},      {3, u"UYVY"},      {4, u"YUV411"},
    {5, u"YUV420"},    {6, u"YUV422"},    {7, u"YUV444"},    {9, u"YUV_VC1"},   {0xA, u"Y411"},
    {0xB, u"Y41P"},    {0xC, u"RGB32"},   {0xD, u"RGB24"},   {0xE, u"RGB565"},  {0xF, u"RGB555"},
    {0x10, u"RGB444"}, {0x11, u"GRAY"},   {0x12, u"YUV420A"}, {0x13, u"YUV422A"}, {0x14, u"YUV444A"},
    {0x15, u"YVU9"},   {0x17, u"D3D_SURFACE"},
};

// M2, M4 and VC1 are second names for codes listed above them. They must stay below, or NameOf
// would return the short forms.
const NameTableRow kVideoStreamTypeNames[18] = {
    {0, u"UNDEF"},          {1, u"UNCOMP."},      {0x11, u"MPEG1"},    {0x12, u"MPEG2"},
    {0x14, u"MPEG4"},       {0x120, u"H261"},     {0x140, u"H263"},    {0x180, u"H264"},
    {0x1200, u"DV_SD"},     {0x1800, u"DV_HD"},   {0x10000, u"WMV"},   {0x20000, u"MJPEG"},
    {0x50000, u"VC1_VIDEO"}, {0x1400, u"DV_50"},  {0x12, u"M2"},       {0x14, u"M4"},
    {0x50000, u"VC1"},      {0x60000, u"AVS"},
};

// MPEG codes combine a version and a container part: 0x1200 | 0x40 = 0x1240 is MPEG2PES.
const NameTableRow kSystemStreamTypeNames[32] = {
    {0, u"UNDEF"},           {1, u"AVI"},             {0x10, u"MP4ATOM"},      {0x100, u"ASF"},
    {0x100000, u"H26x"},     {0x110000, u"H261PV"},   {0x120000, u"H263PV"},   {0x140000, u"H264PV"},
    {0x1000, u"MPEGx"},      {0x1100, u"MPEG1"},      {0x1200, u"MPEG2"},      {0x1400, u"MPEG4"},
    {0x1010, u"MPEGxPV"},    {0x1020, u"MPEGxPA"},    {0x1040, u"MPEGxPES"},   {0x1080, u"MPEGxP"},
    {0x10C0, u"MPEGxT"},     {0x1110, u"MPEG1PV"},    {0x1120, u"MPEG1PA"},    {0x1140, u"MPEG1PES"},
    {0x1180, u"MPEG1P"},     {0x1210, u"MPEG2PV"},    {0x1220, u"MPEG2PA"},    {0x1240, u"MPEG2PES"},
    {0x1280, u"MPEG2P"},     {0x12C0, u"MPEG2T"},     {0x12C1, u"MPEG2TTS"},   {0x1410, u"MPEG4PV"},
    {0x1000000, u"VC1PV"},   {0x2000000, u"WAVE"},    {0x4000000, u"AVSPV"},   {0x8000000, u"FLV"},
};

namespace {

// Folds only A to Z; other letters, accented ones included, must match exactly.
char16_t FoldCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualIgnoringCase(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        // Testing for a difference first keeps both pointers in bounds: a shorter string's
        // terminator differs from the other's character, so the loop ends there.
        if (FoldCase(*a) != FoldCase(*b)) return false;
        if (*a == 0) return true;
    }
}

// The row count is deduced from the array type, so it follows the table when rows are added.
template <size_t N>
Result LookUp(const NameTableRow (&table)[N], const char16_t* name, int32_t* code) {
    return CodeOf(table, static_cast<int32_t>(N), name, code);
}

}  // namespace

const char16_t* NameOf(const NameTableRow* table, int32_t rows, int32_t code) {
    for (int32_t i = 0; table && i < rows; ++i)
        if (table[i].code == code) return table[i].name;
    // A null table and an unknown code both end here. Stream type tables also use "UNDEF" for code
    // 0, so the text alone does not tell the two apart.
    return u"UNDEF";
}

Result CodeOf(const NameTableRow* table, int32_t rows, const char16_t* name, int32_t* code) {
    // Null arguments give the same error as an unknown name, and in both cases the output is not
    // written.
    if (!table || !name || !code) return UMC_ERR_INVALID_PARAMS;
    for (int32_t i = 0; i < rows; ++i) {
        if (EqualIgnoringCase(table[i].name, name)) {
            *code = table[i].code;
            return UMC_OK;
        }
    }
    return UMC_ERR_INVALID_PARAMS;
}

// For example, -996 gives "Not enough data", and an unlisted code gives "UNDEF".
const char16_t* GetStatusText(Result code) {
    return NameOf(kStatusNames, static_cast<int32_t>(std::size(kStatusNames)), code);
}

// Case does not matter here, so "dsound" yields 1.
Result AudioRendererByName(const char16_t* name, int32_t* code) { return LookUp(kAudioRendererNames, name, code); }
Result AudioStreamTypeByName(const char16_t* name, int32_t* code) { return LookUp(kAudioStreamTypeNames, name, code); }
Result ColorFormatByName(const char16_t* name, int32_t* code) { return LookUp(kColorFormatNames, name, code); }
Result SystemStreamTypeByName(const char16_t* name, int32_t* code) {
    return LookUp(kSystemStreamTypeNames, name, code);
}
Result VideoRendererByName(const char16_t* name, int32_t* code) { return LookUp(kVideoRendererNames, name, code); }
Result VideoStreamTypeByName(const char16_t* name, int32_t* code) { return LookUp(kVideoStreamTypeNames, name, code); }

}  // namespace UMC
