/*
 * Checks the tables that turn status, stream, color format and renderer codes into names and back,
 * along with rounding up and some audio type constants. Expected texts and numbers are written out
 * here, so a row or constant changed in the library shows as a mismatch. Lookup by code yields
 * UTF-16 text, which is narrowed for comparing and printing; an unknown code gives a fallback
 * text. Lookup by name returns a status and writes the code through a pointer, which it leaves
 * alone when nothing matches.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "umc/umc_defs.h"
#include "umc/umc_names.h"

namespace {

// A null pointer gives an empty string. Units of 0x80 and above become '?', so that they fail a
// comparison instead of being cut down to a byte that might match.
std::string Narrow(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) out += static_cast<char>(*s < 0x80 ? *s : '?');
    return out;
}

TEST(StatusText, EveryCodeHasItsText) {
    struct Row {
        UMC::Result code;
        const char* text;
    };
    // Texts are compared letter for letter, so a change of wording in the library's table needs
    // the same change here.
    const Row rows[] = {
        {UMC::UMC_OK, "No any errors"},
        {UMC::UMC_ERR_FAILED, "General operation fault"},
        {UMC::UMC_ERR_NOT_INITIALIZED, "Object was not initialized before usage"},
        {UMC::UMC_ERR_TIMEOUT, "Timeout"},
        {UMC::UMC_ERR_NOT_ENOUGH_DATA, "Not enough data"},
        {UMC::UMC_ERR_NULL_PTR, "Zero pointer was passed as param"},
        {UMC::UMC_ERR_INIT, "Failed to initialize codec"},
        {UMC::UMC_ERR_SYNC, "Required suncronization code was not found"},
        {UMC::UMC_ERR_NOT_ENOUGH_BUFFER, "Buffer size is not enough"},
        {UMC::UMC_ERR_END_OF_STREAM, "End of stream"},
        {UMC::UMC_ERR_OPEN_FAILED, "Device/file open error"},
        {UMC::UMC_ERR_ALLOC, "Failed to allocate memory"},
        {UMC::UMC_ERR_INVALID_STREAM, "Invalid stream"},
        {UMC::UMC_ERR_UNSUPPORTED, "Unsupported"},
        {UMC::UMC_ERR_NOT_IMPLEMENTED, "Not implemented yet"},
        {UMC::UMC_ERR_INVALID_PARAMS, "Incorrect parameters"},
    };
    // The constants carry the codes of the table, in its order.
    const int32_t codes[] = {0, -999, -998, -987, -996, -995, -899, -897, -896, -895, -894, -883, -882, -879, -878, -876};
    // Has to stop the test, because the loop indexes the library's table by the row count of this
    // one and would run past a shorter table.
    ASSERT_EQ(std::size(UMC::kStatusNames), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].text);
        EXPECT_EQ(rows[i].code, codes[i]);
        EXPECT_EQ(Narrow(UMC::GetStatusText(rows[i].code)), rows[i].text);
        EXPECT_EQ(UMC::kStatusNames[i].code, codes[i]);
    }
    // Values such as -997 and -877 lie in gaps between real codes, so a lookup that took the
    // nearest entry would be caught.
    for (int32_t unknown : {1, 3, -1, -997, -877, INT32_MIN, INT32_MAX}) EXPECT_EQ(Narrow(UMC::GetStatusText(unknown)), "UNDEF");
}

TEST(NameTables, FirstRowWinsByCodeAndNamesIgnoreCase) {
    // The second argument is the number of rows to search and the third the code. Several names
    // can share a code: AGL leads to 0xC as well, but asking for 0xC gives the first row.
    EXPECT_EQ(Narrow(UMC::NameOf(UMC::kVideoRendererNames, 17, 0xC)), "MACOS AGL");
    EXPECT_EQ(Narrow(UMC::NameOf(UMC::kVideoStreamTypeNames, 18, 0x50000)), "VC1_VIDEO");
    EXPECT_EQ(Narrow(UMC::NameOf(UMC::kAudioStreamTypeNames, 22, 0x777)), "ARM-NB");
    EXPECT_EQ(Narrow(UMC::NameOf(UMC::kAudioStreamTypeNames, 22, 3)), "UNDEF");  // float LPCM has no row
    EXPECT_EQ(Narrow(UMC::NameOf(UMC::kAudioStreamTypeNames, 0, 1)), "UNDEF");
    // A negative count must search nothing; taken as unsigned, it would run far past the table.
    EXPECT_EQ(Narrow(UMC::NameOf(UMC::kAudioStreamTypeNames, -1, 1)), "UNDEF");

    for (const char16_t* agl : {u"AGL", u"agl", u"AgL"}) {
        int32_t code = -1;
        EXPECT_EQ(UMC::VideoRendererByName(agl, &code), UMC::UMC_OK);
        EXPECT_EQ(code, 0xC);
    }
    // This value has to survive all the failed lookups below.
    int32_t code = 12345;
    EXPECT_EQ(UMC::CodeOf(UMC::kVideoRendererNames, 0, u"DX", &code), UMC::UMC_ERR_INVALID_PARAMS);
    EXPECT_EQ(UMC::AudioStreamTypeByName(u"MP1L", &code), UMC::UMC_ERR_INVALID_PARAMS);   // a prefix is no match
    // One character too many is a miss as well, so the comparison must reach the end of both
    // strings.
    EXPECT_EQ(UMC::AudioStreamTypeByName(u"MP1L33", &code), UMC::UMC_ERR_INVALID_PARAMS);
    EXPECT_EQ(UMC::AudioStreamTypeByName(u"", &code), UMC::UMC_ERR_INVALID_PARAMS);
    EXPECT_EQ(code, 12345);
}

// Each lookup searches its own table to its last row.
TEST(NameTables, EachLookupReachesItsWholeTable) {
    using Lookup = UMC::Result (*)(const char16_t*, int32_t*);
    struct Case {
        Lookup lookup;
        size_t rows, table_rows;
        const char16_t* first;
        int32_t first_code;
        const char16_t* last;
        int32_t last_code;
    };
    // Row counts are stated as numbers next to std::size, so a table that grows has to be noted
    // here. The last names are in lower case, and finding them shows that the lookup's own row
    // count covers the table.
    const Case cases[] = {
        {UMC::AudioRendererByName, 9, std::size(UMC::kAudioRendererNames), u"default", 0, u"file writer", 6},
        {UMC::AudioStreamTypeByName, 22, std::size(UMC::kAudioStreamTypeNames), u"undef", 0, u"mu-law", 7},
        {UMC::ColorFormatByName, 22, std::size(UMC::kColorFormatNames), u"yv12", 0, u"d3d_surface", 0x17},
        {UMC::SystemStreamTypeByName, 32, std::size(UMC::kSystemStreamTypeNames), u"undef", 0, u"flv", 0x8000000},
        {UMC::VideoRendererByName, 17, std::size(UMC::kVideoRendererNames), u"default", 0, u"crc", 0x10},
        {UMC::VideoStreamTypeByName, 18, std::size(UMC::kVideoStreamTypeNames), u"undef", 0, u"avs", 0x60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.last));
        EXPECT_EQ(c.table_rows, c.rows);
        int32_t code = -1;
        EXPECT_EQ(c.lookup(c.first, &code), UMC::UMC_OK);
        EXPECT_EQ(code, c.first_code);
        EXPECT_EQ(c.lookup(c.last, &code), UMC::UMC_OK);
        EXPECT_EQ(code, c.last_code);
    }
    int32_t code = 0;
    EXPECT_EQ(UMC::AudioStreamTypeByName(u"mp1l3", &code), UMC::UMC_OK);
    EXPECT_EQ(code, 0x140);
    EXPECT_EQ(UMC::VideoStreamTypeByName(u"vc1", &code), UMC::UMC_OK);
    EXPECT_EQ(code, 0x50000);
    EXPECT_EQ(UMC::SystemStreamTypeByName(u"MPEG2TTS", &code), UMC::UMC_OK);
    EXPECT_EQ(code, 0x12C1);
}

TEST(AlignUp, RoundsToTheNextMultiple) {
    // 17 goes up to 32, while 32 and 0 are multiples already and stay. A step of 1 changes
    // nothing.
    EXPECT_EQ(UMC::AlignUp<uint32_t>(17, 16), 32u);
    EXPECT_EQ(UMC::AlignUp<uint32_t>(32, 16), 32u);
    EXPECT_EQ(UMC::AlignUp<uint32_t>(0, 16), 0u);
    EXPECT_EQ(UMC::AlignUp<uint64_t>(1, 0x200000), 0x200000u);
    EXPECT_EQ(UMC::AlignUp<uint32_t>(5, 1), 5u);
}

TEST(AudioFormatKind, MpegTypesAreVersionOrLayer) {
    // The version and the layer occupy separate bits: MPEG1 layer 3 is 0x100 | 0x40 = 0x140, and
    // MPEG2 layer 2 is 0x200 | 0x20 = 0x220.
    EXPECT_EQ(UMC::MPEG1_L1_AUDIO, 0x110u);
    EXPECT_EQ(UMC::MPEG1_L3_AUDIO, 0x140u);
    EXPECT_EQ(UMC::MPEG2_L2_AUDIO, 0x220u);
    EXPECT_EQ(UMC::LPCM_FLOAT_AUDIO, 3u);
    EXPECT_EQ(UMC::AES3_AUDIO, 5u);
}

}  // namespace
