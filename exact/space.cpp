// The exact search's space: the rules of a call and the window minima.
#include "exact/space.h"

#include "search/segment.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace somri::exact {

void RangeMin::build(const std::vector<float>& v) {
  const std::size_t n = v.size();
  levels_.assign(1, v);
  for (std::size_t w = 1; 2 * w <= n; w *= 2) {
    const std::vector<float>& prev = levels_.back();
    std::vector<float> next(n - 2 * w + 1);
    for (std::size_t i = 0; i < next.size(); ++i) next[i] = std::min(prev[i], prev[i + w]);
    levels_.push_back(std::move(next));
  }
}

namespace {

// Offset sums (or norms) of the length-L windows of one image, by begin.
std::vector<float> windowValues(float const* S, int M, int n, int L, bool norm) {
  std::vector<float> out;
  if (n - L + 1 <= 0) return out;
  out.resize(std::size_t(n - L + 1));
  const std::ptrdiff_t m = M;
  for (std::ptrdiff_t b = 1; b <= n - L + 1; ++b) {
    float const* hiCol = S + (b + L - 1) * m;
    float const* loCol = S + (b - 1) * m;
    float acc = 0.0f;
    if (norm) {
      for (int i = 0; i < M; ++i) {
        const float h = hiCol[i] - loCol[i];
        acc = acc + h * h;
      }
      out[std::size_t(b - 1)] = std::sqrt(acc + kEps);
    } else {
      for (int i = 0; i < M; ++i) acc = acc + (hiCol[i] - loCol[i]);
      out[std::size_t(b - 1)] = acc + kEps;
    }
  }
  return out;
}

// True when every frame of the integral image S (n + 1 rows of M) is
// non-negative and finite: each row at least the one before it (a NaN
// fails the test), the first and the last row finite.
bool framesNonNegative(float const* S, int M, int n) {
  const std::ptrdiff_t m = M;
  bool ok = true;
  for (int i = 0; i < M; ++i) ok = ok && S[i] - S[i] == 0.0f && S[n * m + i] - S[n * m + i] == 0.0f;
  for (std::ptrdiff_t t = 1; t <= n && ok; ++t) {
    // One pass over the row without early exits, so that it vectorises.
    int bad = 0;
    float const* row = S + t * m;
    float const* prev = row - m;
    for (int i = 0; i < M; ++i) bad += row[i] - prev[i] >= 0.0f ? 0 : 1;
    ok = bad == 0;
  }
  return ok;
}

// "cos" also needs every square and sum of squares of a segment's bins
// finite: every bin's total at most 1e18.
bool totalsModerate(float const* S, int M, int n) {
  for (int i = 0; i < M; ++i)
    if (!(S[std::ptrdiff_t(n) * M + i] <= 1e18f)) return false;
  return true;
}

bool bandTestApplies(const Inputs& in, Dist dist, int n1, int n2) {
  if (dist != Dist::L1 && dist != Dist::Cos) return false;
  if (in.M < 16 || (dist == Dist::Cos && in.M > 1024)) return false;
  if (!framesNonNegative(in.img[0], in.M, n1) || !framesNonNegative(in.img[1], in.M, n2)) return false;
  return dist == Dist::L1 || (totalsModerate(in.img[0], in.M, n1) && totalsModerate(in.img[1], in.M, n2));
}

template <int S>
void prepareWindows(Space<S>& sp) {
  for (int s = 0; s < S; ++s) {
    std::vector<float> v = windowValues(sp.img[s], sp.M, sp.nOf[s], sp.L, sp.norms);
    if (v.empty()) continue;
    if (sp.norms)
      sp.windowNorm[s].build(v);
    else
      sp.windowSum[s].build(v);
  }
}

}  // namespace

bool pairSpace(const Inputs& in, Dist dist, Build build, Space<2>& sp) {
  sp.img[0] = in.img[0];
  sp.img[1] = in.img[1];
  sp.M = in.M;
  sp.n = in.n;
  sp.L = in.L;
  sp.T = in.T;
  sp.fourBuild = build == Build::Four;
  const int n = in.n, L = in.L, T = in.T;
  if (L < 1 || T < 0 || in.M < 1 || L > n) return false;
  if (std::int64_t(n) - L - T >= 0) {
    sp.fourValues = true;
    sp.bMax = n - L + 1;
  } else if (build == Build::Lists) {
    // No window fits: somri2's one region of begins up to T + 1 and ends
    // from L on.
    sp.fourValues = false;
    sp.bMax = std::min(T + 1, n);
  } else {
    return false;
  }
  sp.norms = dist == Dist::Inner || dist == Dist::Cos;
  for (int s = 0; s < 2; ++s) sp.nOf[s] = n, sp.bMaxOf[s] = sp.bMax;
  prepareWindows(sp);
  sp.bandTest = bandTestApplies(in, dist, n, n);
  return true;
}

bool triSpace(const Inputs& in, Space<3>& sp) {
  for (int s = 0; s < 3; ++s) sp.img[s] = in.img[s];
  sp.M = in.M;
  sp.n = in.n;
  sp.L = in.L;
  sp.T = in.T;
  const int n = in.n, L = in.L, T = in.T;
  if (L < 1 || T < 0 || in.M < 1 || std::int64_t(n) + 1 - L - T <= 0) return false;
  sp.fourValues = true;
  sp.bMax = n - L + 1;
  for (int s = 0; s < 3; ++s) sp.nOf[s] = n, sp.bMaxOf[s] = sp.bMax;
  prepareWindows(sp);
  return true;
}

namespace {

// The offset rule's space: each sequence its own frames, segments of
// L .. L + slack frames (the slack at most what the longest sequence
// allows, the offset at most its length: beyond them nothing changes).
template <int S>
bool offsetSpace(const Params::Offsets& o, int n, Space<S>& sp) {
  sp.fourValues = false;
  sp.offsets.on = true;
  bool some = sp.L >= 1 && sp.M >= 1;
  int longest = 0;
  for (int s = 0; s < S; ++s) {
    sp.nOf[s] = o.frames[s] > 0 ? o.frames[s] : n;
    sp.bMaxOf[s] = sp.nOf[s] - sp.L + 1;
    some = some && sp.bMaxOf[s] >= 1;
    longest = std::max(longest, sp.nOf[s]);
  }
  sp.offsets.offset = std::min(std::max(o.offset, 0), longest);
  sp.offsets.slack = std::min(std::max(o.slack, 0), std::max(0, longest - sp.L));
  sp.n = longest;
  sp.bMax = longest - sp.L + 1;
  if (some) prepareWindows(sp);
  return some;
}

}  // namespace

bool pairSpace(const Inputs& in, Dist dist, Build build, const Params::Offsets& o, Space<2>& sp) {
  if (!o.on) return pairSpace(in, dist, build, sp);
  sp.img[0] = in.img[0];
  sp.img[1] = in.img[1];
  sp.M = in.M;
  sp.L = in.L;
  sp.T = in.T;
  sp.fourBuild = build == Build::Four;
  sp.norms = dist == Dist::Inner || dist == Dist::Cos;
  if (!offsetSpace(o, in.n, sp)) return false;
  sp.bandTest = bandTestApplies(in, dist, sp.nOf[0], sp.nOf[1]);
  return true;
}

bool triSpace(const Inputs& in, const Params::Offsets& o, Space<3>& sp) {
  if (!o.on) return triSpace(in, sp);
  for (int s = 0; s < 3; ++s) sp.img[s] = in.img[s];
  sp.M = in.M;
  sp.L = in.L;
  sp.T = in.T;
  return offsetSpace(o, in.n, sp);
}

template <int S>
void buildIndexes(Space<S>& sp, bool norm, unsigned threads) {
  for (int s = 0; s < S; ++s)
    sp.index[s] = sp.L >= 1 && sp.L <= sp.nOf[s]
                      ? sharedIndex(sp.img[s], sp.M, sp.nOf[s], sp.L, sp.longestSegment(), norm, threads)
                      : nullptr;
}

template void buildIndexes<2>(Space<2>&, bool, unsigned);
template void buildIndexes<3>(Space<3>&, bool, unsigned);

}  // namespace somri::exact
