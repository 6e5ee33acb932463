// libFuzzer entry over the container parsers, frame cutters and header parsers (the driver is
// fuzz/parsers_input.h).
#include "fuzz/parsers_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_parsers::Run(data, size); }
