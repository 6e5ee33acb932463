// The quarter-wave sine table of order 10, one copy for every build.
extern const float dsp_fft_sine_table[257];

extern const float dsp_fft_sine_table[257] = {
#include "fft_sine_table.inc"
};
