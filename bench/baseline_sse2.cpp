// The exhaustive baseline for SSE2, and the choice of the vector unit.
#include "bench/baseline.h"

#include <cmath>

#pragma GCC diagnostic ignored "-Wpsabi"
#include "bench/baseline_kernel.h"

namespace somri::bench {

// Declared by hand, as baseline.h does not carry them; the signatures must match the definitions
// in baseline_avx2.cpp.
BaselineResult exhaustiveAvx2(const Sequence& s1, const Sequence& s2, int L, int T, int dist, int from,
                              int to);
bool haveAvx2Baseline();

static bool useAvx2() {
#if defined(__x86_64__)
  // Both tests are needed: without the AVX2 build exhaustiveAvx2 returns an empty result, and the
  // processor's support is known only at run time.
  return haveAvx2Baseline() && __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

BaselineResult exhaustiveBaseline(const Sequence& s1, const Sequence& s2, int L, int T, int dist,
                                  int from, int to) {
  if (useAvx2()) return exhaustiveAvx2(s1, s2, L, T, dist, from, to);
  return dispatch(s1, s2, L, T, dist, from, to);
}

const char* baselineUnit() { return useAvx2() ? "avx2" : "sse2"; }

}  // namespace somri::bench
