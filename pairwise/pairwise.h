// The two pairwise searches as problems for the shared rounds, one problem
// over the build's policy (pairwise/build.h):
// - somri2 (Build::Lists): the initial cover is shrunk against the caller's
//   exclusion lists (with a fallback region when no window fits), and later
//   results are kept frame-disjoint from earlier ones in both sequences
//   (updateR);
// - somri (Build::Four): no lists and no fallback region; a queued region is
//   cut around each result into up to two regions (excludeR), and the heap
//   takes its front by the hole-to-bottom rule.
// In both, the rounds drop a narrowed region that can no longer hold a
// segment of L frames in each sequence before it is bounded.
#ifndef SOMRI_PAIRWISE_PAIRWISE_H
#define SOMRI_PAIRWISE_PAIRWISE_H

#include "pairwise/bounds.h"
#include "pairwise/build.h"
#include "pairwise/region.h"
#include "search/console.h"
#include "search/region.h"
#include "search/search.h"

#include <algorithm>

namespace somri {

// The inputs of one pairwise call, as the entry point read them.
struct PairInputs {
  float const* S1 = nullptr;  // integral images, M rows, n + 1 columns
  float const* S2 = nullptr;
  short M = 0;
  short n = 0;
  short* ex1 = nullptr;  // exclusion intervals (s, e) of sequence 1 ...
  short K1 = 0;          // ... and their count (somri2 only)
  short* ex2 = nullptr;
  short K2 = 0;
  short L = 0;  // least segment length
  short T = 0;  // begins of a cover region range over T + 1 frames
};

// Prints the state line of a pairwise state.
void printPairState(PrintFn print, const State& s);

template <Build B>
class PairProblem {
 public:
  using Policy = BuildPolicy<B>;
  using Region = Rset;
  using St = State;
  static constexpr PopRule kPopRule = Policy::kPopRule;
  static constexpr std::uint32_t kProgressEvery = Policy::kProgressEvery;

  // Every region of the cover and every part of one has a largest segment
  // of at most L + T frames and a smallest one of at least L - T (or none),
  // so those are the lengths whose offset sums the bounder keeps.
  PairProblem(const PairInputs& in, Dist dist, PrintFn print)
      : in_(in), bounds_(in.S1, in.S2, in.M, dist, B), print_(print) {
    bounds_.memoSegments(in.n, short(std::max(1, int(in.L) - int(in.T))),
                         short(std::min(int(in.n), int(in.L) + int(in.T))));
  }

  short L() const { return in_.L; }

  void bound(const Rset& r, float& lb, float& ub) { bounds_(r, lb, ub); }

  template <class Push>
  void cover(Push push) {
    auto keep = [&](Rset& r) {
      Policy::applyLists(r, in_.ex1, in_.K1, in_.ex2, in_.K2);
      push(r);
    };
    if (int(in_.n) - int(in_.L) - int(in_.T) >= 0) {
      forEachWindow<4>(in_.n, in_.L, in_.T, keep);
    } else if (Policy::kFallbackRegion && in_.L <= in_.n) {
      // No window fits: one region over every begin up to T + 1 and every
      // end from L on.
      Rset r;
      r.lo[0] = r.lo[2] = 1;
      r.hi[0] = r.hi[2] = short(std::min(int(in_.T) + 1, int(in_.n)));
      r.lo[1] = r.lo[3] = in_.L;
      r.hi[1] = r.hi[3] = in_.n;
      r.bValid = true;
      keep(r);
    }
  }

  template <class Push>
  void refilter(const Rset& prev, const Rset& r, Push push) {
    Policy::refilter(prev, r, push);
  }

  void printState(const State& s) { printPairState(print_, s); }

 private:
  PairInputs in_;
  PairBounds bounds_;
  PrintFn print_;
};

// Runs the result rounds of one pairwise call; write(j, SearchResult<State>)
// receives every result. Returns the number of results.
template <Build B, class Write>
int runPairwise(const PairInputs& in, Dist dist, const SearchParams& params, PrintFn print,
                Write write, SearchStats* stats = nullptr) {
  PairProblem<B> problem(in, dist, print);
  Rounds<PairProblem<B>> rounds(problem, params, print);
  const int found = rounds.run(write);
  if (stats) *stats = rounds.stats();
  return found;
}

}  // namespace somri

#endif
