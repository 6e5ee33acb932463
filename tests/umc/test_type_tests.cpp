/*
 * Checks the run-time type test of the media classes, in which the address of a static name
 * function serves as the type's id. IsTypeOf goes by that address and IsTypeOfName by the text the
 * function returns, so the two agree on the library's own ids and differ for a function from
 * elsewhere with the same text. One template asks an object about each listed type and compares
 * the answers with its expected class chain. The casts must follow the same chain and give null
 * outside it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "umc/audio_codec.h"
#include "umc/media_data.h"
#include "umc/memory_allocator.h"

namespace {

// Name functions of classes from elsewhere that carry a media class's name.
const char* ForeignMediaData() { return "MediaData"; }
const char* ForeignAudioData() { return "AudioData"; }
const char* ForeignBaseCodec() { return "BaseCodec"; }
const char* LowerCaseMediaData() { return "mediadata"; }
// Has an address but no text, so the comparison by name must check the result before reading it.
const char* Unnamed() { return nullptr; }

struct NamedType {
    UMC::TypeNameFunc id;
    const char* name;
};
// A new media class needs a row here, or nothing tests whether the other classes wrongly answer to
// it.
const NamedType kTypes[] = {
    {&UMC::MediaData::TypeName, "MediaData"},
    {&UMC::AudioData::TypeName, "AudioData"},
    {&UMC::BaseCodecParams::TypeName, "BaseCodecParams"},
    {&UMC::AudioCodecParams::TypeName, "AudioCodecParams"},
    {&UMC::MP3DecoderParams::TypeName, "MP3DecoderParams"},
    {&UMC::BaseCodec::TypeName, "BaseCodec"},
    {&UMC::AudioCodec::TypeName, "AudioCodec"},
    {&UMC::MemoryAllocator::TypeName, "MemoryAllocator"},
    {&UMC::DefaultMemoryAllocator::TypeName, "DefaultMemoryAllocator"},
};

// Every known type id asked both ways: yes exactly for the names of the class chain.
template <class T>
void ExpectAnswersTo(const T& object, std::vector<std::string> chain) {
    // Walks the whole table and not just the chain, so a wrong yes is caught as well as a missing
    // one. For AudioData two of the nine rows must say yes and seven no.
    for (const NamedType& t : kTypes) {
        SCOPED_TRACE(t.name);
        EXPECT_STREQ(t.id(), t.name);
        bool in_chain = false;
        for (const std::string& n : chain) in_chain |= (n == t.name);
        EXPECT_EQ(object.IsTypeOf(t.id), in_chain);
        EXPECT_EQ(object.IsTypeOfName(t.id), in_chain);
    }
    EXPECT_FALSE(object.IsTypeOf(nullptr));
    EXPECT_FALSE(object.IsTypeOfName(nullptr));
    EXPECT_FALSE(object.IsTypeOfName(&Unnamed));
}

// Declares no TypeName, so its answers begin with AudioCodec, the nearest base that has one.
class PlainCodec : public UMC::AudioCodec {
public:
    UMC::Result GetFrame(UMC::MediaData*, UMC::MediaData*) override { return UMC::UMC_OK; }
    UMC::Result GetInfo(UMC::BaseCodecParams*) override { return UMC::UMC_OK; }
    UMC::Result Reset() override { return UMC::UMC_OK; }
};

TEST(TypeTest, EachClassAnswersToItsOwnChainOnly) {
    { SCOPED_TRACE("MediaData"); ExpectAnswersTo(UMC::MediaData(), {"MediaData"}); }
    { SCOPED_TRACE("AudioData"); ExpectAnswersTo(UMC::AudioData(), {"AudioData", "MediaData"}); }
    { SCOPED_TRACE("BaseCodecParams"); ExpectAnswersTo(UMC::BaseCodecParams(), {"BaseCodecParams"}); }
    {
        SCOPED_TRACE("AudioCodecParams");
        ExpectAnswersTo(UMC::AudioCodecParams(), {"AudioCodecParams", "BaseCodecParams"});
    }
    {
        SCOPED_TRACE("MP3DecoderParams");
        ExpectAnswersTo(UMC::MP3DecoderParams(), {"MP3DecoderParams", "AudioCodecParams", "BaseCodecParams"});
    }
    {
        SCOPED_TRACE("a codec without a name of its own");
        ExpectAnswersTo(PlainCodec(), {"AudioCodec", "BaseCodec"});
    }
    {
        SCOPED_TRACE("DefaultMemoryAllocator");
        ExpectAnswersTo(UMC::DefaultMemoryAllocator(), {"DefaultMemoryAllocator", "MemoryAllocator"});
    }
}

TEST(TypeTest, NamesFromElsewhereMatchByTextNotById) {
    UMC::AudioData audio;
    UMC::MediaData media;
    // The text is equal but the function is another one, so its address differs. A linker set to
    // fold identical functions into one could make this id test answer yes.
    EXPECT_FALSE(audio.IsTypeOf(&ForeignMediaData));
    EXPECT_TRUE(audio.IsTypeOfName(&ForeignMediaData));
    EXPECT_TRUE(audio.IsTypeOfName(&ForeignAudioData));
    // The chain runs from a class to its bases, so a plain MediaData doesn't answer to AudioData.
    EXPECT_FALSE(media.IsTypeOfName(&ForeignAudioData));
    EXPECT_FALSE(audio.IsTypeOfName(&LowerCaseMediaData));  // names compare byte for byte
    EXPECT_TRUE(PlainCodec().IsTypeOfName(&ForeignBaseCodec));
}

TEST(TypeTest, CastsGiveTheObjectOnlyForItsChain) {
    UMC::AudioData audio;
    UMC::MediaData media;
    // The static type is the base from here on, so the cast has to learn the real class from the
    // object itself.
    UMC::MediaData* as_media = &audio;
    EXPECT_EQ(UMC::CastToAudioData(as_media), &audio);
    EXPECT_EQ(UMC::CastToAudioData(&media), nullptr);
    EXPECT_EQ(UMC::CastToAudioData(static_cast<UMC::MediaData*>(nullptr)), nullptr);
    const UMC::MediaData* const_media = &audio;
    EXPECT_EQ(UMC::CastToAudioData(const_media), &audio);

    UMC::BaseCodecParams base;
    UMC::AudioCodecParams audio_params;
    UMC::MP3DecoderParams mp3_params;
    // The chain is base, audio, MP3. A cast accepts its target and what derives from it, so
    // mp3_params passes both kinds and audio_params just the first.
    EXPECT_EQ(UMC::CastToAudioCodecParams(&base), nullptr);
    EXPECT_EQ(UMC::CastToAudioCodecParams(&audio_params), &audio_params);
    EXPECT_EQ(UMC::CastToAudioCodecParams(&mp3_params), &mp3_params);
    EXPECT_EQ(UMC::CastToMP3DecoderParams(&audio_params), nullptr);
    EXPECT_EQ(UMC::CastToMP3DecoderParams(&mp3_params), &mp3_params);
    // Has to give the same answers as the cast above.
    EXPECT_EQ(UMC::CastToMP3DecoderParams2(&audio_params), nullptr);
    EXPECT_EQ(UMC::CastToMP3DecoderParams2(&mp3_params), &mp3_params);
    EXPECT_EQ(UMC::CastToMP3DecoderParams(nullptr), nullptr);
}

}  // namespace
