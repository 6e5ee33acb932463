// libFuzzer entry over UMC::MP3Decoder (the driver is fuzz/codec_input.h).
#include "fuzz/codec_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_codec::Run(data, size); }
