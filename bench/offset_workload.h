// A workload for the offset rule: two sequences of their own lengths with a
// stretch of the first copied into the second far from where it was, each
// copied frame slightly altered (3 of its 30 features drawn afresh).
#ifndef SOMRI_BENCH_OFFSET_WORKLOAD_H
#define SOMRI_BENCH_OFFSET_WORKLOAD_H

#include "bench/workload.h"

#include <random>
#include <vector>

namespace somri {
namespace bench {

struct Excerpt {
  Sequence s1, s2;
  int a1 = 0, a2 = 0, len = 0;  // frames a1 .. a1 + len - 1 of 1 are a2 .. a2 + len - 1 of 2 (1-based)
};

// len = 0: no copy (two unrelated sequences).
inline Excerpt plantedExcerpt(unsigned seed, int M, int n1, int n2, int a1, int a2, int len) {
  std::mt19937 rng(seed);
  auto f1 = sceneFrames(rng, M, n1);
  auto f2 = sceneFrames(rng, M, n2);
  std::uniform_int_distribution<int> bin(0, M - 1);
  for (int k = 0; k < len; ++k) {
    std::vector<int> h = f1[a1 - 1 + k];
    for (int r = 0; r < 3; ++r) {
      int i = bin(rng);
      while (h[i] == 0) i = bin(rng);
      --h[i];
      ++h[bin(rng)];
    }
    f2[a2 - 1 + k] = h;
  }
  Excerpt e;
  e.s1 = integral(f1, M);
  e.s2 = integral(f2, M);
  e.a1 = a1;
  e.a2 = a2;
  e.len = len;
  return e;
}

}  // namespace bench
}  // namespace somri

#endif
