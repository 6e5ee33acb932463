// The dispatch tables: which build sits in each of the six slots of every entry point.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "primitives/core/dispatch.h"
#include "primitives/dsp.h"

namespace {

// Entry points whose slot 3 runs a separately scheduled build-B routine.
const std::set<std::string> kSlot3Own = {"dsp_scale_bands", "dsp_zero_f32"};

TEST(Dispatch, EverySlotHoldsItsBuild) {
    ASSERT_GT(dsp_dispatch_info_count, 0);
    for (int i = 0; i < dsp_dispatch_info_count; ++i) {
        const dsp_dispatch_info& e = dsp_dispatch_infos[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.slot[0], e.build[0]);
        EXPECT_EQ(e.slot[1], e.build[0]);
        EXPECT_EQ(e.slot[2], e.build[1]);
        if (kSlot3Own.count(e.name)) {
            ASSERT_NE(e.build_s3, nullptr);
            EXPECT_EQ(e.slot[3], e.build_s3);
            EXPECT_NE(e.slot[3], e.build[1]);
        } else {
            EXPECT_EQ(e.build_s3, nullptr);
            EXPECT_EQ(e.slot[3], e.build[1]);
        }
        EXPECT_EQ(e.slot[4], e.build[2]);
        EXPECT_EQ(e.slot[5], e.build[3]);
        // Four distinct builds, not one routine four times.
        std::set<const void*> builds(e.build, e.build + 4);
        EXPECT_EQ(builds.size(), 4u);
    }
}

TEST(Dispatch, EntryNamesAreUnique) {
    std::set<std::string> names;
    for (int i = 0; i < dsp_dispatch_info_count; ++i) EXPECT_TRUE(names.insert(dsp_dispatch_infos[i].name).second);
}

TEST(Dispatch, ClassIsZeroAtLoad) { EXPECT_EQ(dsp_cpu_class.load(), 0); }

}  // namespace
