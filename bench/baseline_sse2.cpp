// The exhaustive baseline for SSE2, and the choice of the vector unit.
#include "bench/baseline.h"

#include <cmath>

#pragma GCC diagnostic ignored "-Wpsabi"
#include "bench/baseline_kernel.h"

namespace somri::bench {

// Defined in the AVX2 and AVX-512 files and declared here by hand, so both signatures must stay in
// step with those definitions.
BaselineResult exhaustiveAvx2(const Sequence& s1, const Sequence& s2, int L, int T, int dist, int from,
                              int to);
BaselineResult exhaustiveAvx512(const Sequence& s1, const Sequence& s2, int L, int T, int dist, int from,
                                int to);
bool haveAvx2Baseline();
bool haveAvx512Baseline();

namespace {

enum class Unit { Sse2, Avx2, Avx512 };

// The widest unit the processor has (the exact search's lanesFor makes the
// same choice).
Unit unit() {
#if defined(__x86_64__)
  // A static local, so the processor is queried once and later calls reuse the answer.
  static const Unit u = [] {
    __builtin_cpu_init();
    // The AVX-512 file is compiled with all four features on, so all four are required. The have
    // functions come first because a build without the kernel has just a stub there, which returns
    // an empty result.
    if (haveAvx512Baseline() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw"))
      return Unit::Avx512;
    if (haveAvx2Baseline() && __builtin_cpu_supports("avx2")) return Unit::Avx2;
    return Unit::Sse2;
  }();
  return u;
#else
  return Unit::Sse2;
#endif
}

}  // namespace

BaselineResult exhaustiveBaseline(const Sequence& s1, const Sequence& s2, int L, int T, int dist,
                                  int from, int to) {
  switch (unit()) {
    case Unit::Avx512:
      return exhaustiveAvx512(s1, s2, L, T, dist, from, to);
    case Unit::Avx2:
      return exhaustiveAvx2(s1, s2, L, T, dist, from, to);
    default:
      // This file's own copy of the kernel, built with 16-byte registers; the unnamed namespace
      // keeps it apart from the other two.
      return dispatch(s1, s2, L, T, dist, from, to);
  }
}

const char* baselineUnit() {
  switch (unit()) {
    case Unit::Avx512:
      return "avx512";
    case Unit::Avx2:
      return "avx2";
    default:
      return "sse2";
  }
}

}  // namespace somri::bench
