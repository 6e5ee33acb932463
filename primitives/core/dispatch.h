// The processor-class index and the dispatch tables behind the entry points.
#pragma once

#include <atomic>
#include <cstdint>

// 0 at load; only the class routines write it. Every entry point reads it on each call.
extern std::atomic<int32_t> dsp_cpu_class;

struct dsp_dispatch_info {
    const char* name;
    const void* slot[6];    // the routine each processor class runs
    const void* build[4];   // builds A, B, C, D
    const void* build_s3;   // build B's own routine for slot 3, or null
};

// One row per entry point, in the order of the entry lists.
extern const dsp_dispatch_info dsp_dispatch_infos[];
extern const int dsp_dispatch_info_count;
