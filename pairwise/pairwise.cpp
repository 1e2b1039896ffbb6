/*
 * Writes a search state's two bounds and four side ranges as one line through the caller's print
 * function.
 */
#include "pairwise/pairwise.h"

namespace somri {

void printPairState(PrintFn print, const State& s) {
  const Rset& r = s.region;
  print("lb=%e\t ub=%e\t B1=[%d,%d]\t E1=[%d,%d]\t B2=[%d,%d]\t E2=[%d,%d]\n", double(s.lb),
        double(s.ub), r.lo[0], r.hi[0], r.lo[1], r.hi[1], r.lo[2], r.hi[2], r.lo[3], r.hi[3]);
}

}  // namespace somri
