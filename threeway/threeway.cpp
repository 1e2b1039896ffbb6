/*
 * Formats one search state as a single text line through the caller's print function.
 */
#include "threeway/threeway.h"

namespace somri {

void printTriState(PrintFn print, const StateTri& s) {
  const Cset& c = s.region;
  // Arguments follow side order: lo[2], hi[2] fill B2 and lo[3], hi[3] fill E2.
  print(
      "lb=%e\t ub=%e\t B1=[%d,%d]\t E1=[%d,%d]\t B2=[%d,%d]\t E2=[%d,%d]\t B3=[%d,%d]\t "
      "E3=[%d,%d]\n",
      double(s.lb), double(s.ub), c.lo[0], c.hi[0], c.lo[1], c.hi[1], c.lo[2], c.hi[2], c.lo[3],
      c.hi[3], c.lo[4], c.hi[4], c.lo[5], c.hi[5]);
}

}  // namespace somri
