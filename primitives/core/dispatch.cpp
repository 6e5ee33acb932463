/*
 * Expands the entry list twice under different macro definitions. The first pass gives each entry
 * point a constant table of six routines and an extern "C" function that indexes it with the
 * current processor class and forwards its arguments. The second pass turns the same tables into
 * rows of descriptive data. The class is read on each call, so a change takes effect from the next
 * call onwards.
 */
#include "primitives/core/dispatch.h"

#include "primitives/core/builds.h"
#include "primitives/dsp.h"

std::atomic<int32_t> dsp_cpu_class{0};

namespace {

template <typename F>
struct dsp_dispatch_table {
    // Indexed without a bounds check, so dsp_cpu_class must stay within 0 to 5.
    F slot[6];
};

inline int32_t current_class() { return dsp_cpu_class.load(std::memory_order_relaxed); }

}  // namespace

// Tables: slots 0 and 1 build A, 2 and 3 build B, 4 build C, 5 build D.
#define DSP_ENTRY(ret, name, params, args)                                                      \
    static const dsp_dispatch_table<ret(*) params> name##_dispatch = {                          \
        {dsp_vA::name, dsp_vA::name, dsp_vB::name, dsp_vB::name, dsp_vC::name, dsp_vD::name}};  \
    extern "C" ret name params { return name##_dispatch.slot[current_class()] args; }
// Class 3 runs build B's _s3 routine, which builds.h declares in that namespace alone.
#define DSP_ENTRY_S3(ret, name, params, args)                                                   \
    static const dsp_dispatch_table<ret(*) params> name##_dispatch = {                          \
        {dsp_vA::name, dsp_vA::name, dsp_vB::name, dsp_vB::name##_s3, dsp_vC::name, dsp_vD::name}}; \
    extern "C" ret name params { return name##_dispatch.slot[current_class()] args; }
#include "primitives/core/all_entries.inc"
#undef DSP_ENTRY
#undef DSP_ENTRY_S3

// Reads the live tables, so the reported slots cannot drift from what is called.
#define DSP_INFO_SLOTS(name)                                                                       \
    {(const void*)name##_dispatch.slot[0], (const void*)name##_dispatch.slot[1],                   \
     (const void*)name##_dispatch.slot[2], (const void*)name##_dispatch.slot[3],                   \
     (const void*)name##_dispatch.slot[4], (const void*)name##_dispatch.slot[5]}
#define DSP_INFO_BUILDS(name) \
    {(const void*)&dsp_vA::name, (const void*)&dsp_vB::name, (const void*)&dsp_vC::name, (const void*)&dsp_vD::name}
// The null last field marks an entry without an _s3 routine.
#define DSP_ENTRY(ret, name, params, args) {#name, DSP_INFO_SLOTS(name), DSP_INFO_BUILDS(name), nullptr},
#define DSP_ENTRY_S3(ret, name, params, args) \
    {#name, DSP_INFO_SLOTS(name), DSP_INFO_BUILDS(name), (const void*)&dsp_vB::name##_s3},
const dsp_dispatch_info dsp_dispatch_infos[] = {
#include "primitives/core/all_entries.inc"
};
#undef DSP_ENTRY
#undef DSP_ENTRY_S3
const int dsp_dispatch_info_count = sizeof(dsp_dispatch_infos) / sizeof(dsp_dispatch_infos[0]);
