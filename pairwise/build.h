// The two builds of the pairwise search, and everything in which they differ,
// in one place.
//
// somri2 (Build::Lists) and the four-argument somri (Build::Four) share the
// regions, the bounds' definitions, the search and the rounds. A BuildPolicy
// holds each difference as a named constant or operation, and the search
// and the bounds read them from there; no other code asks which build it is.
#ifndef SOMRI_PAIRWISE_BUILD_H
#define SOMRI_PAIRWISE_BUILD_H

#include "pairwise/region.h"
#include "search/heap.h"

#include <cstdint>
#include <type_traits>

namespace somri {

enum class Build {
  Lists,  // somri2: exclusion lists, eight distances, double-precision terms where stated
  Four,   // somri: no lists, six distances, all single precision
};

// The distances in the order of their names l1, l2, X2, int, kl, inner,
// cross, cos.
enum class Dist { L1, L2, X2, Int, KL, Inner, Cross, Cos, Unknown };

template <Build B>
struct BuildPolicy;

template <>
struct BuildPolicy<Build::Lists> {
  // ---- The search
  // How the heap takes its front.
  static constexpr PopRule kPopRule = PopRule::SiftDown;
  // The verbose progress line comes every so many iterations.
  static constexpr std::uint32_t kProgressEvery = 10;
  // The initial cover is shrunk against the caller's exclusion lists.
  static void applyLists(Rset& r, short* ex1, short K1, short* ex2, short K2) {
    check_conflict(r, ex1, K1, ex2, K2);
  }
  // When no window fits (n - L - T < 0) but L <= n, the cover is one region
  // over every begin up to T + 1 and every end from L on.
  static constexpr bool kFallbackRegion = true;
  // Between rounds a queued region r is narrowed against the previous
  // result (updateR); out(region) receives what remains.
  template <class Out>
  static void refilter(const Rset& prev, const Rset& r, Out out) {
    Rset a = prev, c = r;
    updateR(a, c);
    out(c);
  }

  // ---- The bounds
  // The distances the build knows: the first kDistances of Dist's order.
  static constexpr int kDistances = 8;
  // "l2", "X2", "kl" and "cross" form their terms in double precision and
  // round the running sums back to single after every bin; "kl" takes its
  // logarithms in double precision.
  static constexpr bool kWideTerms = true;
  // The "l1" lower bound adds each bin's gap clipped at zero.
  static constexpr bool kL1ClipsGap = true;
};

template <>
struct BuildPolicy<Build::Four> {
  // ---- The search
  // Equal states come out in the order pushed.
  static constexpr PopRule kPopRule = PopRule::HoleToBottom;
  static constexpr std::uint32_t kProgressEvery = 1000;
  // No exclusion lists.
  static void applyLists(Rset&, short*, short, short*, short) {}
  // No fallback region: a cover where no window fits is empty.
  static constexpr bool kFallbackRegion = false;
  // Between rounds a queued region is cut around the previous result into
  // up to two regions (excludeR), each passed to out.
  template <class Out>
  static void refilter(const Rset& prev, const Rset& r, Out out) {
    Rset h1, h2;
    excludeR(prev, r, h1, h2);
    out(h1);
    out(h2);
  }

  // ---- The bounds
  // l1, l2, X2, int, kl, inner: neither "cross" nor "cos".
  static constexpr int kDistances = 6;
  // Every term in single precision, logarithms of floats.
  static constexpr bool kWideTerms = false;
  // The "l1" lower bound adds each bin's gap itself, negative or not.
  static constexpr bool kL1ClipsGap = false;
};

// Calls f(std::integral_constant<Build, B>{}) for the build b named at run
// time, and returns what it returns: the one place where a build chosen at
// run time becomes a policy.
template <class F>
constexpr decltype(auto) withBuild(Build b, F f) {
  if (b == Build::Four) return f(std::integral_constant<Build, Build::Four>{});
  return f(std::integral_constant<Build, Build::Lists>{});
}

// Whether build B knows distance d.
template <Build B>
constexpr bool knows(Dist d) {
  return d != Dist::Unknown && int(d) < BuildPolicy<B>::kDistances;
}
constexpr bool knows(Build b, Dist d) {
  return withBuild(b, [d](auto k) { return knows<decltype(k)::value>(d); });
}

}  // namespace somri

#endif
