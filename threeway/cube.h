// Three-way search regions and queue states, and every operation on a region.
//
// A region (Cset) is a box of candidate segment triples ([B1, E1], [B2, E2],
// [B3, E3]): one range of frames for each of the six sides, in side order
// B1, E1, B2, E2, B3, E3 (index 0..5; side 2s is the begin and side 2s + 1
// the end of sequence s + 1). Frames are numbered from 1.
//
// The operations keep the names and shapes of the pairwise ones (Rset), and
// are overloads in the same namespace so that the shared search finds them.
// They never fail and never report: a region emptied by an exclusion
// interval or a found triple is marked by clearing bValid, and callers drop
// it. Where the three-way rules differ from the pairwise ones:
// - check_conflict excludes an interval's first and last frame themselves
//   (a pairwise region may begin at an interval's last frame or end at its
//   first), and it stops at the first interval that empties the region;
// - updateR tests and cuts each sequence on its own.
#ifndef SOMRI_THREEWAY_CUBE_H
#define SOMRI_THREEWAY_CUBE_H

namespace somri {

struct Cset {
  short lo[6];  // lowest allowed frame of B1, E1, B2, E2, B3, E3
  short hi[6];  // highest allowed frame, same order
  bool bValid;  // false once an exclusion or a found triple has emptied it
};

// A queue entry: a region with the bounds of the distance over its triples.
struct StateTri {
  float lb;     // lower bound: the key of the queue, smallest first
  float ub;     // upper bound: shown in progress lines only
  Cset region;
};

// True when in each sequence the longest segment the region allows (earliest
// begin to latest end) has at least L frames: lo[B] <= hi[E] + 1 - L, formed
// in 32-bit arithmetic. Reads neither bValid nor the shortest segments.
bool isvalid(Cset const& c, short L);
// True when all six sides have lo == hi: the region holds one triple.
bool isUniqR(Cset const& c);
// Index (0..5) of the widest side, widths held as 16-bit values; ties go to
// the lowest index.
int maxside(Cset const& c);
// Halves c along its widest side: c1 keeps [lo, mid], c2 gets [mid + 1, hi]
// with mid = floor((lo + hi) / 2); then both are rectified.
void split(Cset const& c, Cset& c1, Cset& c2);
// Exchanges lo and hi of every inverted side, in side order.
void rectify(Cset& c);
// Member-wise copies, source first.
void copyR(Cset& src, Cset& dst);
void copyS(StateTri& src, StateTri& dst);
// Shrinks c so that no segment it allows in a sequence shares a frame with
// an excluded interval of that sequence (first and last frame included).
// Each list holds `count` intervals as (first, last) pairs; a count of 0 or
// less skips the list. Lists go in order Ex1, Ex2, Ex3 and intervals in
// column order; the first interval that empties c clears bValid and ends
// the operation.
// REQUIRES: each list holds at least 2 * count values when count > 0.
void check_conflict(Cset& c, short* ex1, short count1, short* ex2, short count2, short* ex3,
                    short count3);
// Shrinks c against the found triple r (only r's lo values are read: its
// segments [lo[B], lo[E]]), so that no triple left in c shares a frame with
// it in any sequence. Every sequence is processed, even after bValid has
// been cleared.
void updateR(Cset& r, Cset& c);

}  // namespace somri

#endif
