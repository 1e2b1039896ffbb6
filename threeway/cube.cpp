/*
 * Gathers the three separate exclusion lists into arrays for the shared shrinking template.
 */
#include "threeway/cube.h"

namespace somri {

void check_conflict(Cset& c, short* ex1, short count1, short* ex2, short count2, short* ex3,
                    short count3) {
  short* const lists[3] = {ex1, ex2, ex3};
  const short counts[3] = {count1, count2, count3};
  // Excluded bars an interval's own end frames too.
  shrinkAgainstLists<IntervalEdges::Excluded>(c, lists, counts);
}

}  // namespace somri
