// Fixtures of the three-way tests: regions written by their sides, random
// images, and a triple's value written out from its definition.
#ifndef SOMRI_TESTS_CUBE_FIXTURES_H
#define SOMRI_TESTS_CUBE_FIXTURES_H

#include "search/segment.h"
#include "tests/search_reference.h"
#include "threeway/cube.h"

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace somri {
namespace tri {

// A region from its six sides (B1, E1, B2, E2, B3, E3) as {lo, hi}.
inline Cset box(std::initializer_list<std::pair<int, int>> sides, bool valid = true) {
  Cset c{};
  int k = 0;
  for (const auto& s : sides) {
    c.lo[k] = short(s.first);
    c.hi[k] = short(s.second);
    ++k;
  }
  c.bValid = valid;
  return c;
}

// The single triple ([b1, e1], [b2, e2], [b3, e3]).
inline Cset triple(int b1, int e1, int b2, int e2, int b3, int e3) {
  return box({{b1, b1}, {e1, e1}, {b2, b2}, {e2, e2}, {b3, b3}, {e3, e3}});
}

inline std::string show(const Cset& c) {
  std::string s;
  for (int k = 0; k < 6; ++k)
    s += "[" + std::to_string(c.lo[k]) + "," + std::to_string(c.hi[k]) + "]";
  return s + (c.bValid ? "" : " invalid");
}

inline bool sameRegion(const Cset& a, const Cset& b) {
  for (int k = 0; k < 6; ++k)
    if (a.lo[k] != b.lo[k] || a.hi[k] != b.hi[k]) return false;
  return a.bValid == b.bValid;
}

struct Images {
  short M = 0, n = 0;
  std::vector<float> S[3];
};

inline Images randomImages(std::mt19937& rng, int M, int n) {
  Images im;
  im.M = short(M);
  im.n = short(n);
  for (auto& S : im.S) S = reference::randomImage(rng, M, n);
  return im;
}

// The value of a triple as defined, computed here from the images: each
// segment histogram normalised by its sum + eps, then per bin "l1" adds
// 2 * (max - min), "l2" adds (max - min)^2 (in double precision, rounded
// back each bin), "int" subtracts min.
inline float tripleValue(const Images& im, const std::string& name, const int t[6]) {
  float p[3][8];  // REQUIRES: M <= 8
  for (int s = 0; s < 3; ++s) {
    const float* S = im.S[s].data();
    const int b = t[2 * s], e = t[2 * s + 1];
    float sum = 0.0f;
    for (int i = 0; i < im.M; ++i) {
      p[s][i] = S[e * im.M + i] - S[(b - 1) * im.M + i];
      sum += p[s][i];
    }
    sum += kEps;
    for (int i = 0; i < im.M; ++i) p[s][i] /= sum;
  }
  float v = 0.0f;
  for (int i = 0; i < im.M; ++i) {
    const float a = p[0][i], b = p[1][i], c = p[2][i];
    const float hi = std::max(std::max(a, b), c), lo = std::min(std::min(a, b), c);
    if (name == "l1") {
      v += (hi - lo) + (hi - lo);
    } else if (name == "l2") {
      const double d = hi - lo;
      v = float(double(v) + d * d);
    } else {
      v -= lo;
    }
  }
  return v;
}

}  // namespace tri
}  // namespace somri

#endif
