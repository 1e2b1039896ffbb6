// The exhaustive baseline for AVX2 (no FMA; contraction off as everywhere):
// the same source as baseline_sse2.cpp under GCC's target switch, after
// every include.
#include "bench/baseline.h"

#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SOMRI_BASELINE_AVX2 1
#define SOMRI_BASELINE_REG_BYTES 32
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC push_options
#pragma GCC target("avx2")
#include "bench/baseline_kernel.h"
#pragma GCC pop_options
#endif

namespace somri::bench {

bool haveAvx2Baseline() {
#if defined(SOMRI_BASELINE_AVX2)
  return true;
#else
  return false;
#endif
}

BaselineResult exhaustiveAvx2(const Sequence& s1, const Sequence& s2, int L, int T, int dist, int from,
                              int to) {
#if defined(SOMRI_BASELINE_AVX2)
  return dispatch(s1, s2, L, T, dist, from, to);
#else
  (void)s1, (void)s2, (void)L, (void)T, (void)dist, (void)from, (void)to;
  return BaselineResult{};
#endif
}

}  // namespace somri::bench
