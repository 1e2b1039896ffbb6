// The two pairwise searches as problems for the shared rounds:
// - somri2 (Build::Lists): the initial cover is shrunk against the caller's
//   exclusion lists (with a fallback region when no window fits), and later
//   results are kept frame-disjoint from earlier ones in both sequences
//   (updateR);
// - somri (Build::Four): no lists and no fallback region; a queued region is
//   cut around each result into up to two regions (excludeR), and the heap
//   takes its front by the hole-to-bottom rule.
// In both, a narrowed region that can no longer hold a segment of L frames
// in each sequence is dropped before it is bounded.
#ifndef SOMRI_PAIRWISE_PAIRWISE_H
#define SOMRI_PAIRWISE_PAIRWISE_H

#include "pairwise/bounds.h"
#include "search/console.h"
#include "pairwise/region.h"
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
  short K1 = 0;          // ... and their count
  short* ex2 = nullptr;
  short K2 = 0;
  short L = 0;
  short T = 0;
};

// Prints the state line of a pairwise state.
void printPairState(PrintFn print, const State& s);

// The window regions of the initial cover, i = 1 .. n - L - T + 1: begins
// over i .. i + T, ends over i + L - 1 .. i + L - 1 + T, in both sequences.
template <class Visit>
void forEachWindow(short n, short L, short T, Visit visit) {
  const int count = int(n) - int(L) - int(T);
  for (int i = 1; i <= count + 1; ++i) {
    Rset r;
    r.lo[0] = r.lo[2] = short(i);
    r.hi[0] = r.hi[2] = short(i + T);
    r.lo[1] = r.lo[3] = short(i + L - 1);
    r.hi[1] = r.hi[3] = short(i + L - 1 + T);
    r.bValid = true;
    visit(r);
  }
}

template <Build B>
class PairProblem {
 public:
  using Region = Rset;
  using St = State;

  // Every region of the cover and every part of one has a largest segment
  // of at most L + T frames and a smallest one of at least L - T (or none),
  // so those are the lengths whose offset sums the bounder keeps.
  PairProblem(const PairInputs& in, Dist dist, PrintFn print)
      : in_(in), bounds_(in.S1, in.S2, in.M, dist, B), print_(print) {
    bounds_.memoSegments(in.n, short(std::max(1, int(in.L) - int(in.T))),
                         short(std::min(int(in.n), int(in.L) + int(in.T))));
  }

  void bound(const Rset& r, float& lb, float& ub) { bounds_(r, lb, ub); }

  template <class Push>
  void cover(Push push) {
    auto keep = [&](Rset& r) {
      if constexpr (B == Build::Lists) check_conflict(r, in_.ex1, in_.K1, in_.ex2, in_.K2);
      if (r.bValid && isvalid(r, in_.L)) push(r);
    };
    if (int(in_.n) - int(in_.L) - int(in_.T) >= 0) {
      forEachWindow(in_.n, in_.L, in_.T, keep);
    } else if (B == Build::Lists && in_.L <= in_.n) {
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
    if constexpr (B == Build::Lists) {
      Rset a = prev, c = r;
      updateR(a, c);
      if (c.bValid && isvalid(c, in_.L)) push(c);
    } else {
      Rset h1, h2;
      excludeR(prev, r, h1, h2);
      if (h1.bValid && isvalid(h1, in_.L)) push(h1);
      if (h2.bValid && isvalid(h2, in_.L)) push(h2);
    }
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
int runPairwise(const PairInputs& in, Dist dist, SearchParams params, PrintFn print,
                Write write, SearchStats* stats = nullptr) {
  PairProblem<B> problem(in, dist, print);
  params.progressEvery = B == Build::Lists ? 10 : 1000;
  constexpr PopRule rule = B == Build::Lists ? PopRule::SiftDown : PopRule::HoleToBottom;
  Rounds<PairProblem<B>, rule> rounds(problem, params, print);
  const int found = rounds.run(write);
  if (stats) *stats = rounds.stats();
  return found;
}

}  // namespace somri

#endif
