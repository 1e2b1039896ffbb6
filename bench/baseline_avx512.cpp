// The exhaustive baseline for AVX-512 (F, VL, DQ and BW, as the exact
// search's AVX-512 lane pass; no FMA, contraction off as everywhere): the
// same source as baseline_sse2.cpp under GCC's target switch, after every
// include.
#include "bench/baseline.h"

#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SOMRI_BASELINE_AVX512 1
#define SOMRI_BASELINE_REG_BYTES 64
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512dq,avx512bw")
#include "bench/baseline_kernel.h"
#pragma GCC pop_options
#endif

namespace somri::bench {

bool haveAvx512Baseline() {
#if defined(SOMRI_BASELINE_AVX512)
  return true;
#else
  return false;
#endif
}

BaselineResult exhaustiveAvx512(const Sequence& s1, const Sequence& s2, int L, int T, int dist, int from,
                                int to) {
#if defined(SOMRI_BASELINE_AVX512)
  return dispatch(s1, s2, L, T, dist, from, to);
#else
  (void)s1, (void)s2, (void)L, (void)T, (void)dist, (void)from, (void)to;
  return BaselineResult{};
#endif
}

}  // namespace somri::bench
