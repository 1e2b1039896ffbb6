// Distance bounds of the three-way search.
//
// A region's distance is bounded from its six extreme segments: the largest
// segment of each sequence (earliest begin to latest end: G1, G2, G3) and the
// smallest (latest begin to earliest end: g1, g2, g3; all zeros when empty).
// Every allowed segment contains the smallest and lies inside the largest,
// so bin i of its normalised histogram lies between the envelopes
//   p_lo = g1[i] / s(G1) and p_hi = G1[i] / s(g1)   (q for 2, r for 3),
// where s(x) = vSum(x) + eps (eps alone for an empty smallest segment).
// Per bin, gap3 = max of the lower envelopes - min of the upper ones and
// spread3 = max of the upper envelopes - min of the lower ones, and
//   "l1":  lb += 2 * max(gap3, 0)          ub += 2 * spread3
//   "l2":  lb += max(gap3, 0)^2            ub += 2 * spread3^2
//   "int": lb -= min(p_hi, q_hi, r_hi)     ub -= min(p_lo, q_lo, r_lo)
// For a single triple "l1" is the sum of the three pairwise L1 distances,
// "l2" ranks by the squared largest-minus-smallest bin (its ub is twice its
// lb) and "int" is the negated three-way intersection.
//
// Arithmetic is fixed to the bit: "l1" and "int" entirely in single
// precision (the doubled terms formed as x + x); "l2" squares its single-
// precision terms in double precision and rounds the running sums back to
// single after every bin. Bins are added in index order.
#ifndef SOMRI_THREEWAY_BOUNDS3_H
#define SOMRI_THREEWAY_BOUNDS3_H

#include "search/segment.h"
#include "threeway/cube.h"

#include <string>
#include <vector>

namespace somri {

enum class Dist3 { L1, L2, Int, Unknown };

// The first whole, case-sensitive match of name in the order "l1", "l2",
// "int"; Dist3::Unknown when none matches.
Dist3 dist3FromName(const std::string& name);

// Bounds under one distance, resolved once; the six segment buffers are
// allocated once per object, and a segment whose columns are those of the
// previous call is not formed again (the two halves of a split share five of
// their six segments). Gives exactly the bits of getBounds for the same name
// and region.
// REQUIRES: images of at least M rows (M >= 0); every column the region
// selects (lo[B] - 1 and hi[E] of each sequence, and the two columns of each
// non-empty smallest segment) lies within the images.
class TriBounds {
 public:
  TriBounds(float const* S1, float const* S2, float const* S3, short M, Dist3 dist);
  void operator()(Cset const& region, float& lb, float& ub);

 private:
  float const* S_[3];
  short M_;
  Dist3 dist_;
  std::vector<float> buf_;  // 6 * M: G1, G2, G3, g1, g2, g3
  // The columns (b, e) each buffer was last formed from, and its offset sum;
  // b = 0 marks a buffer not yet formed (every segment begins at frame 1 or
  // later, and an empty one is keyed by its own (b, e)).
  int from_[6][2];
  float sum_[6];
};

// Bounds of `region` under the distance `name`. A name that matches none
// gives lb = ub = 0. The return value carries nothing (0).
int getBounds(float* S1, float* S2, float* S3, short const& M, Cset const& region, float& lb,
              float& ub, std::string name);

}  // namespace somri

#endif
