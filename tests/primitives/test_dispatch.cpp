// The dispatch tables: which build sits in each of the six slots of every entry point.
#include <gtest/gtest.h>

#include <iterator>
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

// Every entry point of the library, typed in here apart from the lists the tables are made from,
// so that an entry dropped from a list shows.
const char* const kEntryPoints[] = {
    "dsp_imdct_get_size", "dsp_imdct_init", "dsp_synth_filter", "dsp_synth_get_state_size",
    "dsp_synth_init", "dsp_imdct", "dsp_requant_pow43", "dsp_exp2_quarter", "dsp_scale_bands",
    "dsp_imdct_batch",
    "dsp_huff_decode_pairs_esc", "dsp_huff_get_size", "dsp_huff_init", "dsp_huff_decode_block",
    "dsp_huff_decode_one", "dsp_copy_bytes", "dsp_malloc", "dsp_free", "dsp_zero_bytes",
    "dsp_swap_bytes_16", "dsp_zero_i32", "dsp_convert_i32_to_i24", "dsp_copy_i16", "dsp_copy_f32",
    "dsp_copy_i32", "dsp_zero_i16", "dsp_swap_bytes_24", "dsp_swap_bytes_32",
    "dsp_interleave_f32_to_i16", "dsp_copy_to_channel_f32", "dsp_zero_f32", "dsp_scale_f32_inplace",
    "dsp_scale_i16_inplace_sf", "dsp_scale_i16_sf", "dsp_mul_f32_inplace", "dsp_add_f32",
    "dsp_mul_f32", "dsp_add_i16_sf", "dsp_dot_f32", "dsp_convert_i32_to_f32",
    "dsp_add_const_f32_inplace", "dsp_xor_const_i32_inplace", "dsp_shift_left_i32_inplace",
    "dsp_set_i32",
    // The complex FFT.
    "dsp_fft_get_size", "dsp_fft_get_work_size", "dsp_fft_init", "dsp_fft_free", "dsp_fft_forward",
};

TEST(Dispatch, EveryEntryPointHasATable) {
    std::set<std::string> tabled;
    for (int i = 0; i < dsp_dispatch_info_count; ++i) tabled.insert(dsp_dispatch_infos[i].name);
    std::set<std::string> expected(std::begin(kEntryPoints), std::end(kEntryPoints));
    EXPECT_EQ(expected.size(), 49u);
    EXPECT_EQ(tabled, expected);
}

TEST(Dispatch, EntryNamesAreUnique) {
    std::set<std::string> names;
    for (int i = 0; i < dsp_dispatch_info_count; ++i) EXPECT_TRUE(names.insert(dsp_dispatch_infos[i].name).second);
}

TEST(Dispatch, ClassIsZeroAtLoad) { EXPECT_EQ(dsp_cpu_class.load(), 0); }

}  // namespace
