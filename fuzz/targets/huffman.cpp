// libFuzzer entry over the Huffman table builder and decoders (fuzz/huffman_input.h).
#include "fuzz/huffman_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_huffman::Run(data, size); }
