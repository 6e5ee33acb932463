/*
 * Pins down how MediaData tracks a region of data inside a buffer: the data pointer and size stay
 * within the buffer, a refused call leaves both as they were, and ownership decides whether the
 * memory is freed. A fixture prepares one view with known offsets for the bounds, reset and
 * release tests, while the others build their own owners, views and source and destination pairs.
 * Regions are checked as an offset from the buffer start and a size, because moving forward takes
 * bytes from the size and moving back returns them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "umc/media_data.h"

namespace {

using UMC::MediaData;

// A view onto a 64-byte array whose data starts at offset 16 and holds 32 bytes.
class MediaDataView : public ::testing::Test {
protected:
    void SetUp() override {
        // Each byte holds its own index, which lets a later check spot a stray write.
        for (int i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(i);
        ASSERT_EQ(md.SetBufferPointer(bytes, 64), UMC::UMC_OK);
        ASSERT_EQ(md.MoveDataPointer(16), UMC::UMC_ERR_FAILED);  // no data yet: nothing to skip
        // Moving can only skip bytes that count as data, so the size is set before the move: 48
        // bytes at offset 0 become 32 bytes at offset 16.
        ASSERT_EQ(md.SetDataSize(48), UMC::UMC_OK);
        ASSERT_EQ(md.MoveDataPointer(16), UMC::UMC_OK);
        ASSERT_EQ(md.SetDataSize(32), UMC::UMC_OK);
    }
    void ExpectRegion(ptrdiff_t offset, uint64_t size) {
        EXPECT_EQ(md.GetBufferPointer(), bytes);
        EXPECT_EQ(md.GetBufferSize(), 64u);
        EXPECT_EQ(md.GetDataPointer() - bytes, offset);
        EXPECT_EQ(md.GetDataSize(), size);
    }
    uint8_t bytes[64];
    MediaData md;
};

TEST_F(MediaDataView, MoveDataPointerStaysInsideTheBuffer) {
    struct Case {
        int32_t n;
        UMC::Result result;
        ptrdiff_t offset;
        uint64_t size;
    };
    // From offset 16 with 32 bytes, +32 ends at 48 with nothing left, and +33 fails at the end of
    // the data although the buffer goes on to 64. Going back, -16 gives offset 0 with 48 bytes,
    // and -17 would land before the buffer. The two extremes catch arithmetic that wraps, such as
    // negating INT32_MIN.
    const Case cases[] = {
        {0, UMC::UMC_OK, 16, 32},           {32, UMC::UMC_OK, 48, 0},          // to the end of the data
        {33, UMC::UMC_ERR_FAILED, 16, 32},  {-16, UMC::UMC_OK, 0, 48},         // back to the buffer start
        {-17, UMC::UMC_ERR_FAILED, 16, 32}, {INT32_MAX, UMC::UMC_ERR_FAILED, 16, 32},
        {INT32_MIN, UMC::UMC_ERR_FAILED, 16, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        // A successful move changes the region, so each row starts from a fresh one. Running this
        // again on a used view works because SetBufferPointer drops the old data, which the
        // failing move in SetUp depends on.
        SetUp();
        EXPECT_EQ(md.MoveDataPointer(c.n), c.result);
        ExpectRegion(c.offset, c.size);
    }
}

TEST_F(MediaDataView, SetDataSizeRefusesToPassTheBufferEnd) {
    // The data starts at 16 of 64 bytes, so 49 is one more than fits.
    EXPECT_EQ(md.SetDataSize(49), UMC::UMC_ERR_FAILED);
    ExpectRegion(16, 32);
    // Added to the data pointer this would wrap round to just before it and look like a valid end,
    // so the check has to hold up against overflow.
    EXPECT_EQ(md.SetDataSize(UINT64_MAX), UMC::UMC_ERR_FAILED);
    ExpectRegion(16, 32);
    EXPECT_EQ(md.SetDataSize(48), UMC::UMC_OK);  // exactly the room after the data pointer
    ExpectRegion(16, 48);
    EXPECT_EQ(md.SetDataSize(0), UMC::UMC_OK);
    ExpectRegion(16, 0);

    MediaData empty;
    // Without a buffer even a size of 0 is refused. Sizing and moving report it with different
    // codes.
    EXPECT_EQ(empty.SetDataSize(0), UMC::UMC_ERR_NULL_PTR);
    EXPECT_EQ(empty.SetDataSize(1), UMC::UMC_ERR_NULL_PTR);
    EXPECT_EQ(empty.MoveDataPointer(1), UMC::UMC_ERR_FAILED);
    EXPECT_EQ(empty.MoveDataPointer(-1), UMC::UMC_ERR_FAILED);
}

TEST_F(MediaDataView, ResetKeepsTheBufferAndUnsetsTimesAndAttributes) {
    md.SetTime(100, 200);
    md.SetAttributes(7, 9);
    EXPECT_EQ(md.Reset(), UMC::UMC_OK);
    // The offset of 16 from SetUp is gone and the data is empty, but the 64 bytes stay attached.
    ExpectRegion(0, 0);
    int64_t start = 0, end = 0;
    EXPECT_EQ(md.GetTime(start, end), UMC::UMC_OK);
    // INT64_MIN stands for an unset time, which leaves 0 free as a real one.
    EXPECT_EQ(start, INT64_MIN);
    EXPECT_EQ(end, INT64_MIN);
    EXPECT_EQ(md.GetStartTime(), INT64_MIN);
    EXPECT_EQ(md.GetFirstAttribute(), 0u);
    EXPECT_EQ(md.GetSecondAttribute(), 0u);
}

TEST_F(MediaDataView, ReleaseBufferKeepsTimesAndTheSecondAttribute) {
    md.SetTime(100, 200);
    md.SetAttributes(7, 9);
    EXPECT_EQ(md.ReleaseBuffer(), UMC::UMC_OK);
    EXPECT_EQ(md.GetBufferPointer(), nullptr);
    EXPECT_EQ(md.GetDataPointer(), nullptr);
    EXPECT_EQ(md.GetBufferSize(), 0u);
    EXPECT_EQ(md.GetDataSize(), 0u);
    // The first attribute goes from 7 to 0 here and the second stays at 9, whereas Reset clears
    // both.
    EXPECT_EQ(md.GetFirstAttribute(), 0u);
    EXPECT_EQ(md.GetSecondAttribute(), 9u);
    int64_t start, end;
    md.GetTime(start, end);
    EXPECT_EQ(start, 100);
    EXPECT_EQ(end, 200);
    EXPECT_EQ(bytes[20], 20);  // a view frees nothing and writes nothing
}

TEST(MediaData, NewObjectsHaveUnsetTimesAndOwnWhatTheyAllocate) {
    MediaData none;
    EXPECT_EQ(none.GetBufferPointer(), nullptr);
    EXPECT_FALSE(none.OwnsBuffer());
    EXPECT_EQ(none.GetStartTime(), INT64_MIN);

    MediaData sized(100);
    ASSERT_NE(sized.GetBufferPointer(), nullptr);
    EXPECT_EQ(sized.GetDataPointer(), sized.GetBufferPointer());
    EXPECT_EQ(sized.GetBufferSize(), 100u);
    EXPECT_EQ(sized.GetDataSize(), 0u);
    EXPECT_TRUE(sized.OwnsBuffer());
    int64_t start, end;
    sized.GetTime(start, end);
    EXPECT_EQ(start, INT64_MIN);
    EXPECT_EQ(end, INT64_MIN);
    std::memset(sized.GetBufferPointer(), 0xA5, 100);  // the whole buffer is writable

    // Alloc and SetBufferPointer release the owned buffer first (the sanitizers see a leak otherwise).
    EXPECT_EQ(sized.Alloc(0), UMC::UMC_OK);
    EXPECT_EQ(sized.GetBufferPointer(), nullptr);
    EXPECT_FALSE(sized.OwnsBuffer());
    EXPECT_EQ(sized.Alloc(50), UMC::UMC_OK);
    EXPECT_TRUE(sized.OwnsBuffer());
    EXPECT_EQ(sized.GetBufferSize(), 50u);
    EXPECT_EQ(sized.GetDataSize(), 0u);
    // Stack memory takes the place of the owned 50 bytes, so ownership has to be switched off, or
    // the destructor would free an array that was never allocated.
    uint8_t other[8];
    EXPECT_EQ(sized.SetBufferPointer(other, 8), UMC::UMC_OK);
    EXPECT_FALSE(sized.OwnsBuffer());
    EXPECT_EQ(sized.GetBufferPointer(), other);
}

TEST(MediaData, NullBufferPointerGivesNoRoom) {
    MediaData md;
    EXPECT_EQ(md.SetBufferPointer(nullptr, 100), UMC::UMC_OK);
    // The call succeeds but the stated size of 100 counts as 0, so a caller should read the size
    // back instead of relying on what it passed.
    EXPECT_EQ(md.GetBufferSize(), 0u);
    EXPECT_EQ(md.SetDataSize(1), UMC::UMC_ERR_NULL_PTR);
}

TEST(MediaData, AssignMakesAViewThatFreesNothing) {
    MediaData owner(32);
    owner.SetDataSize(20);
    // The 20 bytes less the 4 skipped leave 16, the size that the view must report, with its data
    // pointer 4 bytes into the owner's buffer.
    owner.MoveDataPointer(4);
    owner.SetTime(5, 6);
    owner.SetAttributes(1, 2);
    {
        // The view goes out of scope before the owner does, so if it wrongly freed the shared
        // buffer, the memset at the end would touch dead memory.
        MediaData view(16);  // its own buffer is released by Assign
        view.Assign(owner);
        EXPECT_FALSE(view.OwnsBuffer());
        EXPECT_EQ(view.GetBufferPointer(), owner.GetBufferPointer());
        EXPECT_EQ(view.GetDataPointer(), owner.GetDataPointer());
        EXPECT_EQ(view.GetBufferSize(), 32u);
        EXPECT_EQ(view.GetDataSize(), 16u);
        EXPECT_EQ(view.GetFirstAttribute(), 1u);
        EXPECT_EQ(view.GetSecondAttribute(), 2u);
        int64_t start, end;
        view.GetTime(start, end);
        EXPECT_EQ(start, 5);
        EXPECT_EQ(end, 6);
        view.Assign(view);  // self-assignment keeps the view
        EXPECT_EQ(view.GetDataPointer(), owner.GetDataPointer());
    }
    EXPECT_TRUE(owner.OwnsBuffer());
    std::memset(owner.GetBufferPointer(), 0, 32);  // still alive after the view has gone
}

// MoveDataTo: n = min(source data, destination room) bytes appended, checked against memcpy.
TEST(MediaData, MoveDataToAppendsWhatFits) {
    struct Case {
        uint64_t source_size, dest_used;
        uint64_t moved;
    };
    // The destination holds 32 bytes. With 25 used there is room for 7 of the 10 source bytes, and
    // with all 32 used for none, which still counts as success.
    const Case cases[] = {{10, 0, 10}, {10, 20, 10}, {10, 25, 7}, {10, 32, 0}, {0, 5, 0}, {32, 0, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source_size << " into " << c.dest_used);
        std::vector<uint8_t> src(40), dst(32, 0xEE);
        // All 40 source bytes differ from each other and from the 0xEE filling, so a copy from the
        // wrong offset or past the right length shows up.
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
        MediaData from, to;
        from.SetBufferPointer(src.data(), src.size());
        // Three extra bytes are set and then skipped, so that the data does not begin at the
        // buffer start and a copy from there would fail.
        from.SetDataSize(c.source_size + 3);
        from.MoveDataPointer(3);
        from.SetTime(1000, 2000);
        from.SetAttributes(11, 12);
        to.SetBufferPointer(dst.data(), dst.size());
        to.SetDataSize(c.dest_used);

        // Copies the whole destination before the move, so the bytes around the appended stretch
        // are compared as well.
        std::vector<uint8_t> expected = dst;
        std::memcpy(expected.data() + c.dest_used, src.data() + 3, c.moved);

        EXPECT_EQ(from.MoveDataTo(&to), UMC::UMC_OK);
        EXPECT_EQ(dst, expected);
        EXPECT_EQ(to.GetDataSize(), c.dest_used + c.moved);
        // The source gives up just what was moved: after 7 of 10 bytes its pointer stands at 3 + 7
        // = 10, and 3 bytes wait for another call.
        EXPECT_EQ(from.GetDataPointer(), src.data() + 3 + c.moved);
        EXPECT_EQ(from.GetDataSize(), c.source_size - c.moved);
        int64_t start, end;
        to.GetTime(start, end);
        EXPECT_EQ(start, 1000);  // times and attributes go along even when nothing fits
        EXPECT_EQ(end, 2000);
        EXPECT_EQ(to.GetFirstAttribute(), 11u);
        EXPECT_EQ(to.GetSecondAttribute(), 12u);
    }
}

TEST(MediaData, MoveDataToNeedsDataOnBothSides) {
    uint8_t buf[8];
    MediaData empty, view, empty_dest;
    view.SetBufferPointer(buf, 8);
    view.SetDataSize(4);
    // A source without a buffer and a missing destination give different codes, and neither
    // refusal may use up the 4 bytes of the view.
    EXPECT_EQ(empty.MoveDataTo(&view), UMC::UMC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(view.MoveDataTo(nullptr), UMC::UMC_ERR_NULL_PTR);
    EXPECT_EQ(view.MoveDataTo(&empty_dest), UMC::UMC_ERR_NULL_PTR);
    EXPECT_EQ(view.GetDataSize(), 4u);
}

TEST(AudioData, StartsWithAZeroDescriptionAndNoBuffer) {
    UMC::AudioData ad;
    EXPECT_EQ(ad.GetBufferPointer(), nullptr);
    EXPECT_EQ(ad.GetStartTime(), INT64_MIN);
    // The start time is unset as in a plain MediaData, while the format fields begin at 0 instead
    // of a marker value.
    const UMC::AudioFormatInfo& i = ad.m_info;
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

}  // namespace
