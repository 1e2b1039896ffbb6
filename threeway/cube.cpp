#include "threeway/cube.h"

#include <cmath>

namespace somri {

bool isvalid(Cset const& c, short L) {
  for (int s = 0; s < 3; ++s) {
    const int b = 2 * s, e = 2 * s + 1;
    if (!(int(c.lo[b]) <= int(c.hi[e]) + 1 - int(L))) return false;
  }
  return true;
}

bool isUniqR(Cset const& c) {
  for (int k = 0; k < 6; ++k)
    if (c.lo[k] != c.hi[k]) return false;
  return true;
}

int maxside(Cset const& c) {
  short w[6];
  for (int k = 0; k < 6; ++k) w[k] = short(c.hi[k] - c.lo[k]);
  int best = w[0] >= w[1] ? 0 : 1;
  for (int k = 2; k < 6; ++k)
    if (w[k] > w[best]) best = k;
  return best;
}

void split(Cset const& c, Cset& c1, Cset& c2) {
  c1 = c;
  c2 = c;
  const int k = maxside(c);
  // Halving goes through single precision, which is exact for frame sums.
  const short mid = short(std::floor(float(int(c.lo[k]) + int(c.hi[k])) * 0.5f));
  c1.hi[k] = mid;
  c2.lo[k] = short(mid + 1);
  rectify(c1);
  rectify(c2);
}

void rectify(Cset& c) {
  for (int k = 0; k < 6; ++k) {
    if (c.lo[k] > c.hi[k]) {
      const short t = c.lo[k];
      c.lo[k] = c.hi[k];
      c.hi[k] = t;
    }
  }
}

void copyR(Cset& src, Cset& dst) { dst = src; }

void copyS(StateTri& src, StateTri& dst) { dst = src; }

void check_conflict(Cset& c, short* ex1, short count1, short* ex2, short count2, short* ex3,
                    short count3) {
  short* lists[3] = {ex1, ex2, ex3};
  const short counts[3] = {count1, count2, count3};
  for (int s = 0; s < 3; ++s) {
    const int kb = 2 * s, ke = 2 * s + 1;
    for (int i = 0; i < counts[s]; ++i) {
      const int xb = lists[s][2 * i];
      const int xe = lists[s][2 * i + 1];
      if (xe < c.lo[kb] || xb > c.hi[ke]) continue;  // no allowed segment touches it
      if (xe <= c.hi[kb]) {
        // Some begins lie after the interval: keep only those. The cut is
        // formed and tested in 32-bit arithmetic, so that one frame after
        // frame 32767 empties the range instead of wrapping to -32768.
        const int lo = xe + 1;
        c.lo[kb] = short(lo);
        if (lo > c.hi[kb]) {
          c.bValid = false;
          return;
        }
      } else if (xb <= c.lo[ke]) {
        c.bValid = false;  // every allowed segment overlaps the interval
        return;
      } else {
        c.hi[ke] = short(xb - 1);  // end before the interval; xb - 1 >= lo[E]
        if (c.lo[kb] > c.hi[kb]) {  // only a region created inverted gets here
          c.bValid = false;
          return;
        }
      }
    }
  }
}

void updateR(Cset& r, Cset& c) {
  for (int s = 0; s < 3; ++s) {
    const int kb = 2 * s, ke = 2 * s + 1;
    const int rb = r.lo[kb], re = r.lo[ke];
    if (rb > c.hi[ke] || re < c.lo[kb]) continue;  // cannot overlap in this sequence
    if (re <= c.hi[kb]) {
      // Begin after the found segment; formed and tested in 32 bits (see
      // check_conflict).
      const int lo = re + 1;
      c.lo[kb] = short(lo);
      if (lo > c.hi[kb]) c.bValid = false;
    } else if (rb >= c.lo[ke]) {
      const int hi = rb - 1;
      c.hi[ke] = short(hi);
      if (hi < c.lo[ke]) c.bValid = false;
    } else {
      c.bValid = false;  // every allowed segment overlaps the found one
    }
  }
}

}  // namespace somri
