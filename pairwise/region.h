// Pairwise search regions and queue states.
//
// A region (Rset) is a box of candidate segment pairs ([B1, E1], [B2, E2]):
// one range of frames for each of the four sides B1, E1, B2, E2 (index
// 0..3). The operations that hold for any number of sequences (isvalid,
// isUniqR, maxside, split, rectify, copyR, copyS, updateR) are those of
// search/region.h; here are the pairwise exclusion rules.
#ifndef SOMRI_PAIRWISE_REGION_H
#define SOMRI_PAIRWISE_REGION_H

#include "search/region.h"

namespace somri {

// lo[k], hi[k]: lowest and highest allowed value of B1, E1, B2, E2; bValid.
using Rset = FrameBox<4>;
// lb, ub and the region.
using State = FrameBoxState<4>;

// Shrinks r against the caller's exclusion intervals: `list1` (count1 pairs
// (s, e)) acts on sequence 1, `list2` on sequence 2. A segment may begin at
// an interval's last frame or end at its first.
void check_conflict(Rset& r, short* list1, short count1, short* list2, short count2);
// Four-argument build: cuts region B around the result A into two halves
// H1, H2, each frame-disjoint from A in one sequence (or whole, when A lies
// outside B's span in some sequence). A half that is empty has bValid false.
void excludeR(Rset const& A, Rset const& B, Rset& H1, Rset& H2);

}  // namespace somri

#endif
