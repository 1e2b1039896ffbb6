// Three-way search regions and queue states.
//
// A region (Cset) is a box of candidate segment triples ([B1, E1], [B2, E2],
// [B3, E3]): one range of frames for each of the six sides, in side order
// B1, E1, B2, E2, B3, E3 (index 0..5). The operations that hold for any
// number of sequences (isvalid, isUniqR, maxside, split, rectify, copyR,
// copyS, updateR) are those of search/region.h, the same as the pairwise
// ones. Only the exclusion rule differs: check_conflict excludes an
// interval's first and last frame themselves (a pairwise region may begin
// at an interval's last frame or end at its first).
#ifndef SOMRI_THREEWAY_CUBE_H
#define SOMRI_THREEWAY_CUBE_H

#include "search/region.h"

namespace somri {

// lo[k], hi[k]: lowest and highest allowed frame of B1, E1, B2, E2, B3, E3;
// bValid.
using Cset = FrameBox<6>;
// lb, ub and the region.
using StateTri = FrameBoxState<6>;

// Shrinks c so that no segment it allows in a sequence shares a frame with
// an excluded interval of that sequence (first and last frame included).
// Each list holds `count` intervals as (first, last) pairs; a count of 0 or
// less skips the list. Lists go in order Ex1, Ex2, Ex3 and intervals in
// column order; the first interval that empties c clears bValid and ends
// the operation.
// REQUIRES: each list holds at least 2 * count values when count > 0.
void check_conflict(Cset& c, short* ex1, short count1, short* ex2, short count2, short* ex3,
                    short count3);

}  // namespace somri

#endif
