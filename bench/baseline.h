// The exhaustive baseline of the exact search's cost table: every candidate
// of the cover (workload.h) valued in the module's own arithmetic, as a
// user who writes the brute force well would: segments normalised once
// (sequence 2's in a sliding table of rows), 16 ends E2 side by side in
// vector lanes for 4 ends E1 at once (independent sums in flight), the
// widest vector unit of the processor (AVX-512 or AVX2 when it has it,
// else SSE2, as the exact search's lane pass), and for "l1" and "X2" a
// block that stops once every lane exceeds the best so far. Each lane sums its candidate's bins in order, so each value
// has the bits of the module's single-candidate bound. Distances: 0 "l1",
// 1 "X2", 2 "cos" (somri2's arithmetic).
#ifndef SOMRI_BENCH_BASELINE_H
#define SOMRI_BENCH_BASELINE_H

#include "bench/workload.h"

namespace somri::bench {

struct BaselineResult {
  float best = std::numeric_limits<float>::infinity();
  int t[4] = {0, 0, 0, 0};  // B1, E1, B2, E2
  std::uint64_t evaluated = 0;
  double seconds = 0.0;
};

// The candidates with B1 in [from, to]; ties to the smallest tuple.
BaselineResult exhaustiveBaseline(const Sequence& s1, const Sequence& s2, int L, int T, int dist,
                                  int from = 1, int to = 1 << 30);
// "avx512", "avx2" or "sse2": the vector unit the baseline runs on.
const char* baselineUnit();

}  // namespace somri::bench

#endif
