// The AVX-512 lane pass compiled for AVX2 (exact/lanes_avx512.cpp explains
// why): somri::test::lanesAvx512OnAvx2(), nullptr without AVX2.
#define SOMRI_LANES_AVX512_ON_AVX2 1
#include "exact/lanes_avx512.cpp"
