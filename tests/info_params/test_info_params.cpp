// The information parameters' kinds through their constructors, and the computed parameters over
// a decoder state that has decoded a real frame (its header read apart from the decoder).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "umc/mp3dec/mp3dec.h"
#include "umc/umc_mp3_info_params.h"

using namespace UMC;

namespace {

const InfoGuid kGuid = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};

using TypedInit = void (*)(InfoParam*, const InfoGuid*, const char16_t*, uint32_t, const char16_t*, void*, uint32_t);

TEST(InfoParamKinds, TypedKindsCarryTheirTag) {
    // The three constructors share one signature, so a single table drives the same sequence of
    // steps through each kind.
    const struct {
        const char* name;
        TypedInit init;
        uint32_t tag;
    } kinds[] = {{"tag 3", InfoParamTag3Init, 3}, {"tag 8", InfoParamTag8Init, 8}, {"tag 9", InfoParamTag9Init, 9}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        // Starts at a value other than the default 7, so that the constructor's write to it can be
        // seen.
        uint32_t bound = 1234;
        InfoParam p;
        k.init(&p, &kGuid, u"Name", 0, u"Text", &bound, 7);
        EXPECT_EQ(bound, 7u) << "a writable parameter's default goes to the bound value";
        EXPECT_EQ(p.localValue, 7u);
        EXPECT_EQ(InfoParamIsReadOnly(&p), -1);
        // The answer is 0 for pending and -1 for not pending, so it must not be used as a plain
        // truth value.
        EXPECT_EQ(InfoParamIsPending(&p), -1);
        InfoValue v{};
        ASSERT_EQ(p.ops->getDefault(&p, &v), 0);
        EXPECT_EQ(v.tag, k.tag);
        EXPECT_EQ(v.value, 7u);
        // Another tag is refused; the own tag is stored at once or deferred.
        EXPECT_EQ(p.ops->setValue(&p, {k.tag == 3 ? 8u : 3u, 5}, 0), -1);
        EXPECT_EQ(bound, 7u);
        // With a last argument of 0 the value reaches the bound variable at once.
        ASSERT_EQ(p.ops->setValue(&p, {k.tag, 5}, 0), 0);
        EXPECT_EQ(bound, 5u);
        // With a last argument of 1 the value is only held: bound keeps 5 while getValue already
        // gives 6, until commit writes it out.
        ASSERT_EQ(p.ops->setValue(&p, {k.tag, 6}, 1), 0);
        EXPECT_EQ(InfoParamIsPending(&p), 0);
        EXPECT_EQ(bound, 5u);
        ASSERT_EQ(p.ops->getValue(&p, &v), 0);
        EXPECT_EQ(v.tag, k.tag);
        EXPECT_EQ(v.value, 6u) << "a pending value reads back";
        // Changes the bound variable behind the parameter's back. reload then takes the 9 into
        // localValue in place of the held 6. The commit further down still succeeds, so reload
        // does not end the pending state.
        bound = 9;
        ASSERT_EQ(p.ops->reload(&p), 0);
        EXPECT_EQ(p.localValue, 9u);
        // Set by hand to differ from the 9 in bound, so that the commit has a visible effect.
        p.localValue = 6;
        ASSERT_EQ(p.ops->commit(&p), 0);
        EXPECT_EQ(bound, 6u);
        EXPECT_EQ(InfoParamIsPending(&p), -1);
        // With nothing pending any more, both commit and reload refuse.
        EXPECT_EQ(p.ops->commit(&p), -1);
        EXPECT_EQ(p.ops->reload(&p), -1);

        uint32_t fixed = 1234;
        InfoParam r;
        k.init(&r, &kGuid, u"Name", 1, nullptr, &fixed, 7);
        EXPECT_EQ(fixed, 1234u) << "a read-only parameter leaves the bound value alone";
        EXPECT_EQ(r.ops->setValue(&r, {k.tag, 5}, 0), -1);
        // The value read is the bound variable's 1234 and not the default 7 given to the
        // constructor.
        ASSERT_EQ(r.ops->getValue(&r, &v), 0);
        EXPECT_EQ(v.tag, k.tag);
        EXPECT_EQ(v.value, 1234u);
    }
}

TEST(InfoParamKinds, BaseAndBoundKindsHoldNoValue) {
    uint32_t bound = 3;
    InfoParam base, withBound;
    InfoParamInit(&base, &kGuid, u"Base", 0);
    InfoParamBoundInit(&withBound, &kGuid, nullptr, 0, u"Text", &bound);
    EXPECT_EQ(withBound.bound, &bound);
    EXPECT_EQ(withBound.description, std::u16string(u"Text"));
    for (InfoParam* p : {&base, &withBound}) {
        InfoValue v{};
        EXPECT_EQ(p->ops->getValue(p, &v), -1);
        // A deferred set is accepted and marks the parameter pending, although these kinds have
        // nowhere to keep the value: getValue fails and bound is still 3 at the end.
        EXPECT_EQ(p->ops->setValue(p, {3, 1}, 1), 0);
        EXPECT_EQ(InfoParamIsPending(p), 0);
        // These three entries are null for the base and bound kinds, so code that handles
        // parameters of mixed kinds has to test them before a call.
        EXPECT_EQ(p->ops->getDefault, nullptr);
        EXPECT_EQ(p->ops->commit, nullptr);
        EXPECT_EQ(p->ops->reload, nullptr);
        InfoGuid g{};
        EXPECT_EQ(p->ops->getGuid(p, &g), 0);
        EXPECT_EQ(std::memcmp(&g, &kGuid, sizeof g), 0);
    }
    EXPECT_EQ(bound, 3u);
    // Without a buffer the call returns the name's length, 4 for "Base", and -1 when the parameter
    // was given no name.
    EXPECT_EQ(InfoParamGetName(&base, nullptr), 4);
    EXPECT_EQ(InfoParamGetName(&withBound, nullptr), -1);
    InfoParam readOnly;
    InfoParamInit(&readOnly, &kGuid, u"R", 1);
    // Read-only wins over deferral: the set is refused and nothing becomes pending.
    EXPECT_EQ(readOnly.ops->setValue(&readOnly, {3, 1}, 1), -1);
    EXPECT_EQ(InfoParamIsPending(&readOnly), -1);
}

// A decoder state over its own block, with the first frames of a fixture decoded.
struct Decoded {
    // Owns the memory that state points into, so state is good only as long as this object lives.
    // The parameters in turn get the address of the state member, so the object must outlive them
    // too.
    std::unique_ptr<uint8_t[]> block;
    mp3dec::FrameDecoderState* state = nullptr;
    std::vector<uint8_t> bytes;
    // With 0 frames the state is initialised but has decoded nothing. A fixture that cannot be
    // opened leaves bytes empty, which the test catches by checking the size.
    explicit Decoded(const std::string& fixture, int frames) {
        const std::string path = std::string(NAXO_SOURCE_DIR) + "/tests/fixtures/" + fixture;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            uint8_t chunk[4096];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
            std::fclose(f);
        }
        uint32_t size = 0;
        // The first call passes no state and only asks for the size needed; the second one, on the
        // aligned memory, does the real initialisation.
        mp3dec::DecoderStateInit(nullptr, 0, 0, &size);
        // The 16 spare bytes leave room to move the start up to a 16-byte boundary. An address
        // ending in 8 moves up by 8; one already aligned moves by 16 % 16 = 0.
        block.reset(new uint8_t[size + 16]);
        state = reinterpret_cast<mp3dec::FrameDecoderState*>(
            block.get() + (16 - reinterpret_cast<uintptr_t>(block.get()) % 16) % 16);
        EXPECT_EQ(mp3dec::DecoderStateInit(state, 0, 0, &size), 0);
        std::vector<int16_t> pcm(6 * 1152);
        size_t pos = 0;
        for (int i = 0; i < frames; ++i) {
            int32_t consumed = 0;
            mp3dec::DecodeFrame(bytes.data() + pos, static_cast<int32_t>(bytes.size() - pos), &consumed, pcm.data(),
                                6 * 1152, state);
            // The decoder reports how many bytes it used, and the next call starts right after
            // them.
            pos += static_cast<size_t>(consumed);
        }
    }
};

TEST(InfoParamComputed, ChannelModeAndMaskStoreOnlyTheValue) {
    const struct {
        const char* fixture;
        // Expected speaker mask: 0x3 is front left and right for the stereo files, 0x4 is front
        // centre for the mono ones.
        uint32_t mask;
        int32_t samples;
    } cases[] = {{"mp3dec/l2_44k_joint_crc.mp2", 0x3, 1152},
                 {"mp3dec/l2_24k_mono.mp2", 0x4, 1152},
                 {"mp3dec/l1_48k_joint_crc.mp1", 0x3, 384},
                 {"layer3/l3_22k_mono_crc.mp3", 0x4, 576}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        // The same fixture twice: none has not seen a frame yet, one has decoded and so knows the
        // stream.
        Decoded none(c.fixture, 0), one(c.fixture, 2);
        ASSERT_GT(one.bytes.size(), 4u);
        // The stream's header, read here from its bytes: mode (bits 7..6) and mode extension (5..4).
        const uint32_t modeWord = ((one.bytes[3] >> 6) & 3) * 4 + ((one.bytes[3] >> 4) & 3);

        // The parameters take the address of a state pointer, so a missing state is a pointer to
        // this null and not a null argument.
        mp3dec::FrameDecoderState* noState = nullptr;
        InfoParam mode, mask, frame;
        ChannelModeParamInit(&mode, &kInfoChannelMode, u"ChannelMode", 1, nullptr, &one.state);
        ChannelMaskParamInit(&mask, &kInfoChannelMask, u"ChannelMask", 1, nullptr, &one.state);
        FrameSizeParamInit(&frame, &kInfoFrameSize, u"Frame size", 1, nullptr, &one.state);
        // The odd tag is a marker: if it is still there after the call, getValue wrote the value
        // alone.
        InfoValue v{0xDEAD, 0};
        ASSERT_EQ(mode.ops->getValue(&mode, &v), 0);
        EXPECT_EQ(v.value, modeWord);
        EXPECT_EQ(v.tag, 0xDEADu) << "the channel mode stores no tag";
        v = {0xBEEF, 0};
        ASSERT_EQ(mask.ops->getValue(&mask, &v), 0);
        EXPECT_EQ(v.value, c.mask);
        EXPECT_EQ(v.tag, 0xBEEFu) << "the channel mask stores no tag";
        v = {0xBEEF, 0};
        ASSERT_EQ(frame.ops->getValue(&frame, &v), 0);
        // Unlike the two parameters above, the frame size overwrites the marker with a tag of its
        // own.
        EXPECT_EQ(v.tag, 3u);
        EXPECT_EQ(v.value, static_cast<uint32_t>(c.samples));

        // Before the stream is locked the mask is not known; without a state neither is the mode.
        InfoParam early;
        ChannelMaskParamInit(&early, &kInfoChannelMask, u"ChannelMask", 1, nullptr, &none.state);
        // The 77 shows that a failed read leaves the caller's value untouched.
        v = {0xBEEF, 77};
        EXPECT_EQ(early.ops->getValue(&early, &v), -1);
        EXPECT_EQ(v.value, 77u);
        ChannelModeParamInit(&early, &kInfoChannelMode, u"ChannelMode", 1, nullptr, &noState);
        EXPECT_EQ(early.ops->getValue(&early, &v), -1);
        ChannelMaskParamInit(&early, &kInfoChannelMask, u"ChannelMask", 1, nullptr, &noState);
        EXPECT_EQ(early.ops->getValue(&early, &v), -1);
    }
}

TEST(InfoParamComputed, ModeKeepsTheLayerBitsOfTheStreamType) {
    // Has bits set on both sides of the ones that are kept: 0x1200 and 0x4 must go, leaving 0x30.
    uint32_t type = 0x1234;
    InfoParam p;
    ModeParamInit(&p, &kInfoMode, u"Mode", 1, u"Mode", &type, 0);
    InfoValue v{};
    ASSERT_EQ(p.ops->getValue(&p, &v), 0);
    EXPECT_EQ(v.tag, 8u);
    EXPECT_EQ(v.value, 0x30u);
    InfoValue d{};
    ASSERT_EQ(p.ops->getDefault(&p, &d), 0);
    // Only the default's tag is checked here, not its value.
    EXPECT_EQ(d.tag, 8u);
}

}  // namespace
