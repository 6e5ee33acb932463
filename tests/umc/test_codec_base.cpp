/*
 * Checks what the codec base classes do by themselves: how Init and Close manage the memory
 * allocator, how a caller's allocator is turned away, and what SetParams and GetDuration answer
 * when nothing overrides them. A stub codec fills in the remaining operations and exposes two
 * inherited members, so the tests can see ownership directly. Allocators are told apart by the ids
 * they hand out, and asking for an id uses it up, so the order of those calls matters.
 */
#include <gtest/gtest.h>

#include "umc/audio_codec.h"

namespace {

// The smallest codec: the base classes' own behaviour is what is under test.
class TestCodec : public UMC::AudioCodec {
public:
    UMC::Result GetFrame(UMC::MediaData*, UMC::MediaData*) override { return UMC::UMC_OK; }
    UMC::Result GetInfo(UMC::BaseCodecParams*) override { return UMC::UMC_OK; }
    UMC::Result Reset() override { return UMC::UMC_OK; }
    UMC::MemoryAllocator* allocator() const { return m_memoryAllocator; }
    bool owns() const { return m_ownsAllocator != 0; }
};

// Compares field by field, so a failure names the member; a byte compare could also trip on
// padding.
void ExpectZero(const UMC::AudioFormatInfo& i) {
    EXPECT_EQ(i.channels, 0u);
    EXPECT_EQ(i.sampleRate, 0u);
    EXPECT_EQ(i.bitRate, 0u);
    EXPECT_EQ(i.bitRateMode, 0u);
    EXPECT_EQ(i.bitsPerSample, 0u);
    EXPECT_EQ(i.duration, 0.0);
    EXPECT_EQ(i.streamType, 0u);
    EXPECT_EQ(i.reserved1, 0u);
    EXPECT_EQ(i.channelMask, 0u);
    EXPECT_EQ(i.streamId, 0u);
    EXPECT_EQ(i.isProtected, 0u);
    EXPECT_EQ(i.reserved2, 0u);
}

TEST(CodecParams, StartAtZero) {
    UMC::MP3DecoderParams p;
    EXPECT_EQ(p.headerData, nullptr);
    EXPECT_EQ(p.memoryAllocator, nullptr);
    EXPECT_EQ(p.suggestedInputSize, 0u);
    EXPECT_EQ(p.suggestedOutputSize, 0u);
    EXPECT_EQ(p.mpegVersion, 0u);
    EXPECT_EQ(p.layer, 0u);
    ExpectZero(p.inputInfo);
    ExpectZero(p.outputInfo);
    EXPECT_EQ(p.framesDecoded, 0u);
    EXPECT_EQ(p.diagnosticStream, nullptr);
    EXPECT_EQ(p.LfeUpsampleMode, 0u);
    EXPECT_EQ(p.StrictHeaderCheck, 0u);
}

// An allocator's first id is 1, so a fresh allocator is one whose first Alloc gives 1.
uint32_t NextId(UMC::MemoryAllocator* a) {
    // Starts at 0 so that an Alloc which writes nothing can't pass for the first id, 1.
    uint32_t id = 0;
    EXPECT_EQ(a->Alloc(&id, 16, 1, 16), UMC::UMC_OK);
    return id;
}

TEST(BaseCodec, InitCreatesOneOwnedAllocatorAndCloseDeletesIt) {
    TestCodec codec;
    UMC::AudioCodecParams params;
    EXPECT_EQ(codec.Init(nullptr), UMC::UMC_ERR_NULL_PTR);
    EXPECT_EQ(codec.allocator(), nullptr);

    ASSERT_EQ(codec.Init(&params), UMC::UMC_OK);
    UMC::MemoryAllocator* first = codec.allocator();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(codec.owns());
    EXPECT_TRUE(first->IsTypeOf(&UMC::DefaultMemoryAllocator::TypeName));
    // Uses up id 1. The same allocator must give 2 after the second Init, which shows that its
    // count was not restarted either.
    EXPECT_EQ(NextId(first), 1u);

    ASSERT_EQ(codec.Init(&params), UMC::UMC_OK);  // kept, not replaced
    EXPECT_EQ(codec.allocator(), first);
    EXPECT_EQ(NextId(first), 2u);

    EXPECT_EQ(codec.Close(), UMC::UMC_OK);
    EXPECT_EQ(codec.allocator(), nullptr);
    EXPECT_FALSE(codec.owns());
    EXPECT_EQ(codec.Close(), UMC::UMC_OK);

    ASSERT_EQ(codec.Init(&params), UMC::UMC_OK);
    ASSERT_NE(codec.allocator(), nullptr);
    // The address alone can't prove a new object, since the heap may hand back the freed one; a
    // count that starts at 1 again does.
    EXPECT_EQ(NextId(codec.allocator()), 1u);  // a new allocator
}  // the destructor deletes the owned allocator (the sanitizers report a leak otherwise)

TEST(BaseCodec, RefusesACallersAllocator) {
    UMC::DefaultMemoryAllocator mine;
    UMC::BaseCodecParams with_allocator;
    // This one lives on the stack, so a codec that took it as its own would delete an object that
    // never came from new.
    with_allocator.memoryAllocator = &mine;

    TestCodec fresh;
    EXPECT_EQ(fresh.Init(&with_allocator), UMC::UMC_ERR_INIT);
    EXPECT_EQ(fresh.allocator(), nullptr);

    TestCodec owning;
    UMC::BaseCodecParams none;
    ASSERT_EQ(owning.Init(&none), UMC::UMC_OK);
    UMC::MemoryAllocator* owned = owning.allocator();
    // A refused Init on a codec that is already set up must leave its earlier allocator in place.
    EXPECT_EQ(owning.Init(&with_allocator), UMC::UMC_ERR_INIT);
    EXPECT_EQ(owning.allocator(), owned);
}

TEST(BaseCodec, UnimplementedOperations) {
    TestCodec codec;
    UMC::BaseCodecParams params;
    EXPECT_EQ(codec.SetParams(nullptr), UMC::UMC_ERR_NULL_PTR);
    EXPECT_EQ(codec.SetParams(&params), UMC::UMC_ERR_NOT_IMPLEMENTED);
    // A value the call has to overwrite: GetDuration writes -1 even though it returns an error.
    float seconds = 5.0f;
    EXPECT_EQ(codec.GetDuration(&seconds), UMC::UMC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(seconds, -1.0f);
    EXPECT_EQ(codec.GetDuration(nullptr), UMC::UMC_ERR_NULL_PTR);
}

}  // namespace
