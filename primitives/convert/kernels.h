// Kernels of primitives/convert. Inside a build's source they are declared in its own namespace;
// elsewhere (tests) in all four.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef DSP_NS
namespace DSP_NS {
#include "primitives/convert/kernels.inc"
}
#else
namespace dsp_vA {
#include "primitives/convert/kernels.inc"
}
namespace dsp_vB {
#include "primitives/convert/kernels.inc"
}
namespace dsp_vC {
#include "primitives/convert/kernels.inc"
}
namespace dsp_vD {
#include "primitives/convert/kernels.inc"
}
#endif
