// Pairwise search regions and queue states, and every operation on a region.
//
// A region (Rset) is a box of candidate segment pairs ([B1, E1], [B2, E2]):
// one range of frames for each of the four sides B1, E1, B2, E2 (index 0..3).
// Frames are numbered from 1. Operations never fail and never report: a
// region emptied by an exclusion is marked by clearing bValid and callers
// drop it.
#ifndef SOMRI_PAIRWISE_REGION_H
#define SOMRI_PAIRWISE_REGION_H

namespace somri {

struct Rset {
  short lo[4];  // lowest allowed value of B1, E1, B2, E2
  short hi[4];  // highest allowed value of B1, E1, B2, E2
  bool bValid;  // false once an exclusion has emptied the region
};

// A queue entry: a region with the bounds of the distance over its candidates.
struct State {
  float lb;     // lower bound: the key of the queue, smallest first
  float ub;     // upper bound: shown in progress lines only
  Rset region;
};

// True when both spans (lo[0]..hi[1] and lo[2]..hi[3]) are at least L frames.
bool isvalid(Rset const& r, short L);
// True when the region holds exactly one candidate.
bool isUniqR(Rset const& r);
// Index of the widest side; ties go to the lowest index.
int maxside(Rset const& r);
// Halves r along its widest side; the lower half keeps the mid-point.
void split(Rset const& r, Rset& r1, Rset& r2);
// Exchanges lo and hi of every inverted side.
void rectify(Rset& r);
void copyR(Rset& src, Rset& dst);
void copyS(State& src, State& dst);
// Shrinks r against the caller's exclusion intervals: `list1` (count1 pairs
// (s, e)) acts on sequence 1, `list2` on sequence 2. A segment may begin at
// an interval's last frame or end at its first.
void check_conflict(Rset& r, short* list1, short count1, short* list2, short count2);
// Shrinks r so that none of its segments shares a frame with the result A
// (only A's lo values are read).
void updateR(Rset& A, Rset& r);
// Four-argument build: cuts region B around the result A into two halves
// H1, H2, each frame-disjoint from A in one sequence (or whole, when A lies
// outside B's span in some sequence). A half that is empty has bValid false.
void excludeR(Rset const& A, Rset const& B, Rset& H1, Rset& H2);

}  // namespace somri

#endif
