// Segment histograms and distance bounds of the pairwise search.
//
// A region's distance is bounded from its four extreme segments: the largest
// segment of each sequence (earliest begin to latest end, G1, G2) and the
// smallest (latest begin to earliest end, g1, g2; all zeros when empty).
// Every allowed segment contains the smallest and lies inside the largest, so
// each bin of its normalised histogram lies between two envelopes; each
// distance is bounded bin by bin from the two sequences' envelopes.
//
// Arithmetic is fixed to the bit: single precision where stated, double
// precision terms rounded back to single after every bin where stated, sums
// in index order, squares as x * x, logarithms from the C library.
#ifndef SOMRI_PAIRWISE_BOUNDS_H
#define SOMRI_PAIRWISE_BOUNDS_H

#include "pairwise/build.h"
#include "pairwise/region.h"
#include "search/segment.h"

#include <memory>
#include <string>

namespace somri {

// The distance a name selects in a build: the first whole, case-sensitive
// match in the order l1, l2, X2, int, kl, inner, cross, cos (the four-argument
// build stops after inner). Dist::Unknown when none matches.
Dist distFromName(const std::string& name, Build build);

// Bounds of one region under one distance, resolved once: the search's
// bounder. Gives exactly the bits of getBounds for the same build, name and
// region, for any sequence of regions. It does less work than getBounds by
// remembering, per sequence, what depends on that sequence's two extreme
// segments alone:
// - the envelopes (and, per distance, their logarithms or normalised bins) of
//   the last two pairs of extreme segments met, keyed by their four frame
//   numbers: the two halves of a split share the extreme segments of the
//   sequence that was not split, and a half split again shares them with its
//   own halves;
// - once memoSegments is called, the offset sum (and norm) of every segment
//   within the given lengths, each computed once for the object's life.
// Work buffers are allocated at construction, the memo tables on the first
// call of memoSegments (as untouched zero pages); nothing per bound.
// REQUIRES: the region's lo and hi values lie in 1..n of images with at least
// M rows and n + 1 columns, and the images stay unchanged while the object
// lives.
class PairBounds {
 public:
  PairBounds(float const* S1, float const* S2, short M, Dist dist, Build build);
  ~PairBounds();  // in bounds.cpp, where Impl is complete
  PairBounds(const PairBounds&) = delete;
  PairBounds& operator=(const PairBounds&) = delete;

  // Keeps the offset sums (and the offset norms where the distance uses
  // them) of the segments [b, e] of both sequences with 1 <= b <= n and
  // minLen <= e - b + 1 <= maxLen once they are first computed. Segments of
  // other lengths are computed at every use. Does nothing when the tables
  // would exceed 2^22 entries per sequence.
  void memoSegments(short n, short minLen, short maxLen);

  void operator()(Rset const& region, float& lb, float& ub) { fn_(*impl_, region, lb, ub); }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  void (*fn_)(Impl&, Rset const&, float&, float&);
};

// Bounds of `region` under the distance `name` (somri2's build). A name that
// matches none gives lb = ub = 0. Returns 0.
int getBounds(float* S1, float* S2, short const& M, Rset const& region, float& lb,
              float& ub, std::string name);

namespace four {
// The four-argument build's bounds (somri): same parameters and segments,
// single-precision arithmetic, six distances. Returns 0.
int getBounds(float* S1, float* S2, short const& M, Rset const& region, float& lb,
              float& ub, std::string name);
}  // namespace four

}  // namespace somri

#endif
