// The four builds of every entry point, one namespace each (dsp_vA .. dsp_vD). Library code calls
// the routines of its own build directly (DSP_NS::name), never an entry point.
#pragma once

#include "primitives/core/types.h"

#define DSP_ENTRY(ret, name, params, args) ret name params;
#define DSP_ENTRY_S3(ret, name, params, args) ret name params;
namespace dsp_vA {
#include "primitives/core/all_entries.inc"
}
namespace dsp_vC {
#include "primitives/core/all_entries.inc"
}
namespace dsp_vD {
#include "primitives/core/all_entries.inc"
}
#undef DSP_ENTRY_S3
#define DSP_ENTRY_S3(ret, name, params, args) ret name params; ret name##_s3 params;
namespace dsp_vB {
#include "primitives/core/all_entries.inc"
}
#undef DSP_ENTRY
#undef DSP_ENTRY_S3

