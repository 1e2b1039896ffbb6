#include "pairwise/region.h"

#include <cmath>

namespace somri {

namespace {

// The begin and end side of sequence s (0 or 1).
constexpr int kBegin[2] = {0, 2};
constexpr int kEnd[2] = {1, 3};

}  // namespace

bool isvalid(Rset const& r, short L) {
  return int(r.hi[1]) - int(r.lo[0]) + 1 >= int(L) &&
         int(r.hi[3]) - int(r.lo[2]) + 1 >= int(L);
}

bool isUniqR(Rset const& r) {
  for (int k = 0; k < 4; ++k)
    if (r.lo[k] != r.hi[k]) return false;
  return true;
}

int maxside(Rset const& r) {
  short w[4];
  for (int k = 0; k < 4; ++k) w[k] = short(r.hi[k] - r.lo[k]);
  int best = w[0] >= w[1] ? 0 : 1;
  for (int k = 2; k < 4; ++k)
    if (w[k] > w[best]) best = k;
  return best;
}

void split(Rset const& r, Rset& r1, Rset& r2) {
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

void rectify(Rset& r) {
  for (int k = 0; k < 4; ++k) {
    if (r.lo[k] > r.hi[k]) {
      const short t = r.lo[k];
      r.lo[k] = r.hi[k];
      r.hi[k] = t;
    }
  }
}

void copyR(Rset& src, Rset& dst) { dst = src; }

void copyS(State& src, State& dst) { dst = src; }

void check_conflict(Rset& r, short* list1, short count1, short* list2, short count2) {
  short* lists[2] = {list1, list2};
  const short counts[2] = {count1, count2};
  for (int s = 0; s < 2; ++s) {
    const int kb = kBegin[s], ke = kEnd[s];
    for (int i = 0; i < counts[s]; ++i) {
      const short xs = lists[s][2 * i];
      const short xe = lists[s][2 * i + 1];
      if (xe < r.lo[kb] || xs > r.hi[ke]) continue;  // wholly outside the span
      if (xe < r.hi[kb]) {
        r.lo[kb] = xe;  // keep the segments that begin at xe or later
      } else if (xs <= r.lo[ke]) {
        r.bValid = false;  // every segment overlaps the interval
        return;
      } else {
        r.hi[ke] = xs;  // keep the segments that end at xs or earlier
      }
    }
  }
}

void updateR(Rset& A, Rset& r) {
  bool overlaps[2];
  for (int s = 0; s < 2; ++s) {
    const short b = A.lo[kBegin[s]], e = A.lo[kEnd[s]];
    overlaps[s] = b <= r.hi[kEnd[s]] && e >= r.lo[kBegin[s]];
  }
  if (!overlaps[0] && !overlaps[1]) return;
  for (int s = 0; s < 2; ++s) {
    if (!overlaps[s]) continue;
    const int kb = kBegin[s], ke = kEnd[s];
    const int b = A.lo[kb], e = A.lo[ke];
    // The cuts are formed and tested in 32-bit arithmetic: one frame after
    // frame 32767 does not fit the 16-bit field and must empty the range
    // rather than wrap around to a negative frame.
    if (e <= r.hi[kb]) {
      const int lo = e + 1;
      if (lo > r.hi[kb]) r.bValid = false;
      r.lo[kb] = short(lo);
    } else if (b >= r.lo[ke]) {
      const int hi = b - 1;
      if (r.lo[ke] > hi) r.bValid = false;
      r.hi[ke] = short(hi);
    } else {
      r.bValid = false;  // every segment the region allows overlaps the result
    }
  }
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
