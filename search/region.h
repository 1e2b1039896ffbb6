// Search regions and the operations on them that hold for any number of
// sequences: the pairwise Rset (FrameBox<4>) and the three-way Cset (FrameBox<6>) are
// one record, and these operations one definition.
//
// A region is a box of candidate segment tuples ([B1, E1], [B2, E2] ...):
// one range of frames for each side, two sides per sequence, side 2s the
// begin and side 2s + 1 the end of sequence s + 1 (B1, E1, B2, E2[, B3,
// E3]). Frames are numbered from 1. The operations never fail and never
// report: a region emptied by an exclusion or a found result is marked by
// clearing bValid, and callers drop it. None of them reads bValid.
//
// Names: the records (Rset, State, Cset, StateTri, their field names) and
// the operations on them (isvalid, isUniqR, maxside, split, rectify, copyR,
// copyS, updateR, check_conflict, getBounds) are the records' interface, with
// these spellings and signatures (non-const references, source first), as
// the callers of the search know them; they keep them beside the house's
// lower-camel-case names. The templates behind them (FrameBox, FrameBoxState)
// are ours.
#ifndef SOMRI_SEARCH_REGION_H
#define SOMRI_SEARCH_REGION_H

#include <cmath>

namespace somri {

template <int Sides>
struct FrameBox {
  static_assert(Sides > 0 && Sides % 2 == 0, "two sides per sequence");
  static constexpr int kSides = Sides;
  static constexpr int kSequences = Sides / 2;
  short lo[Sides];  // lowest allowed frame of each side
  short hi[Sides];  // highest allowed frame of each side
  bool bValid;      // false once an exclusion or a found result has emptied it
};

// A queue entry: a region with the bounds of the distance over its candidates.
template <int Sides>
struct FrameBoxState {
  float lb;  // lower bound: the key of the queue, smallest first
  float ub;  // upper bound: shown in progress lines only
  FrameBox<Sides> region;
};

// True when in each sequence the longest segment the region allows (earliest
// begin to latest end) has at least L frames, formed in 32-bit arithmetic.
template <int Sides>
bool isvalid(FrameBox<Sides> const& r, short L) {
  for (int s = 0; s < Sides / 2; ++s)
    if (!(int(r.hi[2 * s + 1]) - int(r.lo[2 * s]) + 1 >= int(L))) return false;
  return true;
}

// True when every side has lo == hi (compared in side order): the region
// holds exactly one candidate.
template <int Sides>
bool isUniqR(FrameBox<Sides> const& r) {
  for (int k = 0; k < Sides; ++k)
    if (r.lo[k] != r.hi[k]) return false;
  return true;
}

// Index of the widest side, widths held as 16-bit values; ties go to the
// lowest index.
template <int Sides>
int maxside(FrameBox<Sides> const& r) {
  short w[Sides];
  for (int k = 0; k < Sides; ++k) w[k] = short(r.hi[k] - r.lo[k]);
  int best = w[0] >= w[1] ? 0 : 1;
  for (int k = 2; k < Sides; ++k)
    if (w[k] > w[best]) best = k;
  return best;
}

// Exchanges lo and hi of every inverted side, in side order.
template <int Sides>
void rectify(FrameBox<Sides>& r) {
  for (int k = 0; k < Sides; ++k) {
    if (r.lo[k] > r.hi[k]) {
      const short t = r.lo[k];
      r.lo[k] = r.hi[k];
      r.hi[k] = t;
    }
  }
}

// Halves r along its widest side k: r1 keeps [lo, mid], r2 gets [mid + 1, hi]
// with mid = floor((lo + hi) / 2); then both are rectified.
template <int Sides>
void split(FrameBox<Sides> const& r, FrameBox<Sides>& r1, FrameBox<Sides>& r2) {
  r1 = r;
  r2 = r;
  const int k = maxside(r);
  // Halving goes through single precision, which is exact for frame sums.
  const short mid = short(std::floor(float(int(r.lo[k]) + int(r.hi[k])) * 0.5f));
  r1.hi[k] = mid;
  r2.lo[k] = short(mid + 1);
  rectify(r1);
  rectify(r2);
}

// Member-wise copies, source first.
template <int Sides>
void copyR(FrameBox<Sides>& src, FrameBox<Sides>& dst) { dst = src; }
template <int Sides>
void copyS(FrameBoxState<Sides>& src, FrameBoxState<Sides>& dst) { dst = src; }

// Shrinks r against the result A (only A's lo values are read: its segments
// [lo[2s], lo[2s + 1]]) so that no segment r allows shares a frame with A's
// in the same sequence. Each sequence is tested and cut on its own (a cut
// touches only that sequence's sides), even after bValid has been cleared.
// A overlaps r in a sequence when its segment meets r's span there,
// boundaries included.
template <int Sides>
void updateR(FrameBox<Sides>& A, FrameBox<Sides>& r) {
  for (int s = 0; s < Sides / 2; ++s) {
    const int kb = 2 * s, ke = 2 * s + 1;
    const int b = A.lo[kb], e = A.lo[ke];
    if (b > r.hi[ke] || e < r.lo[kb]) continue;  // no overlap in this sequence
    // The cuts are formed and tested in 32-bit arithmetic: one frame after
    // frame 32767 does not fit the 16-bit field and must empty the range
    // rather than wrap around to a negative frame.
    if (e <= r.hi[kb]) {
      const int lo = e + 1;  // begin after the result
      r.lo[kb] = short(lo);
      if (lo > r.hi[kb]) r.bValid = false;
    } else if (b >= r.lo[ke]) {
      const int hi = b - 1;  // end before the result
      r.hi[ke] = short(hi);
      if (hi < r.lo[ke]) r.bValid = false;
    } else {
      r.bValid = false;  // every segment the region allows overlaps the result
    }
  }
}

// Whether a segment may touch an exclusion interval's end frames.
enum class IntervalEdges {
  // A segment may begin at an interval's last frame or end at its first
  // (the pairwise rule).
  Shared,
  // An interval's first and last frames are excluded too, and a cut that
  // leaves a begin range inverted empties the region (the three-way rule).
  Excluded,
};

// The one loop of check_conflict: shrinks r so that its segments keep out of
// the exclusion intervals, list s acting on sequence s. Lists go in sequence
// order, intervals in list order, each as a (first, last) pair; a count of 0
// or less skips a list. The first interval that empties r clears bValid and
// ends the operation.
// REQUIRES: lists[s] holds at least 2 * counts[s] values when counts[s] > 0.
template <IntervalEdges Edges, int Sides>
void shrinkAgainstLists(FrameBox<Sides>& r, short* const* lists, short const* counts) {
  for (int s = 0; s < Sides / 2; ++s) {
    const int kb = 2 * s, ke = 2 * s + 1;
    for (int i = 0; i < counts[s]; ++i) {
      const int xs = lists[s][2 * i];
      const int xe = lists[s][2 * i + 1];
      if (xe < r.lo[kb] || xs > r.hi[ke]) continue;  // wholly outside the span
      if constexpr (Edges == IntervalEdges::Shared) {
        if (xe < r.hi[kb]) {
          r.lo[kb] = short(xe);  // keep the segments that begin at xe or later
        } else if (xs <= r.lo[ke]) {
          r.bValid = false;  // every segment overlaps the interval
          return;
        } else {
          r.hi[ke] = short(xs);  // keep the segments that end at xs or earlier
        }
      } else {
        if (xe <= r.hi[kb]) {
          // Keep the begins after the interval. Formed and tested in 32-bit
          // arithmetic, so that one frame after frame 32767 empties the
          // range instead of wrapping to -32768.
          const int lo = xe + 1;
          r.lo[kb] = short(lo);
          if (lo > r.hi[kb]) {
            r.bValid = false;
            return;
          }
        } else if (xs <= r.lo[ke]) {
          r.bValid = false;  // every segment overlaps the interval
          return;
        } else {
          r.hi[ke] = short(xs - 1);  // end before the interval; xs - 1 >= lo[E]
          if (r.lo[kb] > r.hi[kb]) {  // only a region created inverted gets here
            r.bValid = false;
            return;
          }
        }
      }
    }
  }
}

// The window regions of an initial cover, i = 1 .. n + 1 - L - T (counted
// in 32 bits): begins over i .. i + T, ends over i + L - 1 .. i + L - 1 + T,
// the same window in every sequence; visit(region) is called for each, in
// order, with bValid true.
template <int Sides, class Visit>
void forEachWindow(short n, short L, short T, Visit visit) {
  const int count = int(n) + 1 - int(L) - int(T);
  for (int i = 1; i <= count; ++i) {
    FrameBox<Sides> r;
    for (int s = 0; s < Sides / 2; ++s) {
      r.lo[2 * s] = short(i);
      r.hi[2 * s] = short(i + T);
      r.lo[2 * s + 1] = short(i + L - 1);
      r.hi[2 * s + 1] = short(i + L - 1 + T);
    }
    r.bValid = true;
    visit(r);
  }
}

}  // namespace somri

#endif
