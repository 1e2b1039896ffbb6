#include "pairwise/region.h"

namespace somri {

void check_conflict(Rset& r, short* list1, short count1, short* list2, short count2) {
  short* const lists[2] = {list1, list2};
  const short counts[2] = {count1, count2};
  shrinkAgainstLists<IntervalEdges::Shared>(r, lists, counts);
}

void excludeR(Rset const& A, Rset const& B, Rset& H1, Rset& H2) {
  H1 = B;
  H2 = B;
  const int b1 = A.lo[0], e1 = A.lo[1], b2 = A.lo[2], e2 = A.lo[3];
  // Each cut moves one range past the result's frame in one sequence; it
  // applies when that frame lies inside the range.
  const bool after1 = B.lo[0] <= e1 && e1 <= B.hi[0];
  const bool before1 = B.lo[1] <= b1 && b1 <= B.hi[1];
  const bool after2 = B.lo[2] <= e2 && e2 <= B.hi[2];
  const bool before2 = B.lo[3] <= b2 && b2 <= B.hi[3];
  // Cuts are formed in 32-bit arithmetic and tested on the wide value.
  auto afterCut = [](Rset& h, int kb, int e) {
    const int lo = e + 1;
    if (lo > h.hi[kb]) h.bValid = false;
    h.lo[kb] = short(lo);
  };
  auto beforeCut = [](Rset& h, int ke, int b) {
    const int hi = b - 1;
    if (h.lo[ke] > hi) h.bValid = false;
    h.hi[ke] = short(hi);
  };
  auto cut1 = [&](Rset& h, bool after) { after ? afterCut(h, 0, e1) : beforeCut(h, 1, b1); };
  auto cut2 = [&](Rset& h, bool after) { after ? afterCut(h, 2, e2) : beforeCut(h, 3, b2); };

  // Pair step: H1 is cut in sequence 1, H2 in sequence 2.
  const struct { bool apply1, after1, apply2, after2; } pairs[4] = {
      {after1, true, before2, false},
      {after1, true, after2, true},
      {before1, false, after2, true},
      {before1, false, before2, false},
  };
  for (const auto& p : pairs) {
    if (p.apply1 && p.apply2) {
      cut1(H1, p.after1);
      cut2(H2, p.after2);
      return;
    }
  }
  H2.bValid = false;
  // Single step: the first cut that applies, in this order.
  if (after2) return cut2(H1, true);
  if (after1) return cut1(H1, true);
  if (before2) return cut2(H1, false);
  if (before1) return cut1(H1, false);
  // No cut applies: the region survives whole only if the result lies
  // outside its span in some sequence.
  const bool outside = b1 > B.hi[1] || b2 > B.hi[3] || e1 < B.lo[0] || e2 < B.lo[2];
  if (!outside) H1.bValid = false;
}

}  // namespace somri
