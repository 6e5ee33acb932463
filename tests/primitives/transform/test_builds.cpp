// The fourteen entry points sit in their dispatch slots, and every build gives build A's
// results bit for bit.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "primitives/core/dispatch.h"
#include "transform_test.h"

namespace {

// Tables of other entry points are passed over, so this checks a subset. Comparing seen with names
// at the end is what catches an entry that has no table at all, since the loop alone would simply
// never meet it.
TEST(TransformDispatch, AllFourteenEntriesAreWired) {
    const std::set<std::string> names = {
        "dsp_imdct_get_size", "dsp_imdct_init",     "dsp_imdct",         "dsp_synth_get_state_size",
        "dsp_synth_init",     "dsp_synth_filter",   "dsp_requant_pow43", "dsp_exp2_quarter",
        "dsp_scale_bands",    "dsp_huff_decode_pairs_esc", "dsp_huff_get_size", "dsp_huff_init",
        "dsp_huff_decode_block", "dsp_huff_decode_one"};
    std::set<std::string> seen;
    for (int i = 0; i < dsp_dispatch_info_count; ++i) {
        const dsp_dispatch_info& e = dsp_dispatch_infos[i];
        if (!names.count(e.name)) continue;
        SCOPED_TRACE(e.name);
        seen.insert(e.name);
        EXPECT_EQ(e.slot[0], e.build[0]);
        EXPECT_EQ(e.slot[1], e.build[0]);
        EXPECT_EQ(e.slot[2], e.build[1]);
        // Slot 3 normally repeats build[1], as slot 2 does; dsp_scale_bands alone among these
        // fourteen has a routine of its own there.
        EXPECT_EQ(e.slot[3], std::string(e.name) == "dsp_scale_bands" ? e.build_s3 : e.build[1]);
        EXPECT_EQ(e.slot[4], e.build[2]);
        EXPECT_EQ(e.slot[5], e.build[3]);
    }
    EXPECT_EQ(seen, names);
    EXPECT_EQ(dsp_cpu_class.load(), 0);
}

TEST(TransformBuilds, SynthesisOverARandomSequenceOfCalls) {
    using fn = dsp_status (*)(const float*, float*, uint8_t*, int32_t);
    // The builds are called by namespace and not through the dispatch slots, so they can be
    // compared in one process whatever class is set.
    const fn builds[4] = {&dsp_vA::dsp_synth_filter, &dsp_vB::dsp_synth_filter, &dsp_vC::dsp_synth_filter,
                          &dsp_vD::dsp_synth_filter};
    // Each build keeps its own state across all 100 calls, so a difference left in the state by
    // one call can still show in a later output.
    std::vector<std::vector<uint8_t>> state(4, std::vector<uint8_t>(2107));
    for (auto& s : state) {
        dsp_synth_state* rec;
        ASSERT_EQ(dsp_synth_init(&rec, s.data()), 0);
    }
    for (int call = 0; call < 100; ++call) {
        float in[32];
        for (float& v : in) v = tt::uniform(-30000.0f, 30000.0f);
        // Calls 0, 3, 6 and so on use step 2, the others step 1. Both outputs start as 64 zeros
        // and are compared whole, so places a call leaves unwritten must match too.
        const int32_t step = call % 3 ? 1 : 2;
        float ref[64] = {};
        ASSERT_EQ(builds[0](in, ref, state[0].data(), step), 0);
        for (int b = 1; b < 4; ++b) {
            // A build passed over here is passed over on every call, so its state, which falls
            // behind the others, is never used.
            if (!tt::build_runs(b)) continue;
            float out[64] = {};
            ASSERT_EQ(builds[b](in, out, state[b].data(), step), 0);
            ASSERT_EQ(std::memcmp(out, ref, sizeof out), 0) << "build " << b << " call " << call;
        }
    }
}

TEST(TransformBuilds, InverseMdct) {
    using fn = dsp_status (*)(const float*, float*, const dsp_imdct_spec*, uint8_t*);
    const fn builds[4] = {&dsp_vA::dsp_imdct, &dsp_vB::dsp_imdct, &dsp_vC::dsp_imdct, &dsp_vD::dsp_imdct};
    for (int n : {12, 36, 32}) {
        uint32_t ss, is, ws;
        ASSERT_EQ(dsp_imdct_get_size(n, &ss, &is, &ws), 0);
        // The extra byte keeps init.data() pointing at real storage even when the size query
        // reports 0 for it.
        std::vector<uint8_t> buf(ss), init(is + 1), work(ws);
        dsp_imdct_spec* spec;
        ASSERT_EQ(dsp_imdct_init(&spec, n, buf.data(), init.data()), 0);
        for (int trial = 0; trial < 50; ++trial) {
            std::vector<float> x(n / 2), ref(n), out(n);
            for (float& v : x) v = tt::uniform(-1000.0f, 1000.0f);
            // All builds read the one spec made by the dispatched init and reuse one work buffer,
            // so no build may depend on what an earlier call left in work.
            ASSERT_EQ(builds[0](x.data(), ref.data(), spec, work.data()), 0);
            for (int b = 1; b < 4; ++b) {
                if (!tt::build_runs(b)) continue;
                ASSERT_EQ(builds[b](x.data(), out.data(), spec, work.data()), 0);
                ASSERT_EQ(out, ref) << "build " << b << " N " << n;
            }
        }
    }
}

}  // namespace
