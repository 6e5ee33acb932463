// Declares the entry points listed in each folder's entries.def:
//   DSP_ENTRY(ret, name, (params), (args))     six slots: A A B B C D
//   DSP_ENTRY_S3(ret, name, (params), (args))  as above, but slot 3 runs its own build B routine name_s3
#pragma once

#include "primitives/core/types.h"

#define DSP_ENTRY(ret, name, params, args) ret name params;
#define DSP_ENTRY_S3(ret, name, params, args) ret name params;
extern "C" {
#include "primitives/core/all_entries.inc"
}
#undef DSP_ENTRY
#undef DSP_ENTRY_S3
