// The three-way search as a problem for the shared rounds (search/search.h):
// - the initial cover is one window region per start i = 1 .. n + 1 - L - T,
//   the same window in all three sequences, shrunk against the three
//   exclusion lists (check_conflict); there is no fallback region when no
//   window fits;
// - between rounds every queued region is shrunk against the previous result
//   (updateR), so later results share no frame with earlier ones in any
//   sequence;
// - the rounds drop a narrowed region that can no longer hold a segment of
//   L frames in each sequence before it is bounded, as they drop such halves
//   of a split;
// - the heap takes its front by sifting down, and the verbose progress line
//   comes every 10000 iterations.
#ifndef SOMRI_THREEWAY_THREEWAY_H
#define SOMRI_THREEWAY_THREEWAY_H

#include "search/console.h"
#include "search/region.h"
#include "search/search.h"
#include "threeway/bounds3.h"
#include "threeway/cube.h"

namespace somri {

// The inputs of one three-way call, as the entry point read them.
struct TriInputs {
  float const* S1 = nullptr;  // integral images, M rows, n + 1 columns each
  float const* S2 = nullptr;
  float const* S3 = nullptr;
  short M = 0;
  short n = 0;
  short* ex1 = nullptr;  // exclusion intervals (first, last) of sequence 1 ...
  short K1 = 0;          // ... and their count
  short* ex2 = nullptr;
  short K2 = 0;
  short* ex3 = nullptr;
  short K3 = 0;
  short L = 0;
  short T = 0;
};

// Prints the state line of a three-way state (lb, ub and the six ranges).
void printTriState(PrintFn print, const StateTri& s);

class TriProblem {
 public:
  using Region = Cset;
  using St = StateTri;
  static constexpr PopRule kPopRule = PopRule::SiftDown;
  static constexpr std::uint32_t kProgressEvery = 10000;

  // REQUIRES (caller's contract): images of M >= 1 rows and n + 1 columns,
  // L >= 1, T >= 0, lists of 2 * K values.
  TriProblem(const TriInputs& in, Dist3 dist, PrintFn print)
      : in_(in), bounds_(in.S1, in.S2, in.S3, in.M, dist), print_(print) {}

  short L() const { return in_.L; }

  void bound(const Cset& c, float& lb, float& ub) { bounds_(c, lb, ub); }

  template <class Push>
  void cover(Push push) {
    forEachWindow<6>(in_.n, in_.L, in_.T, [&](Cset& c) {
      check_conflict(c, in_.ex1, in_.K1, in_.ex2, in_.K2, in_.ex3, in_.K3);
      push(c);
    });
  }

  template <class Push>
  void refilter(const Cset& prev, const Cset& r, Push push) {
    Cset a = prev, c = r;
    updateR(a, c);
    push(c);
  }

  void printState(const StateTri& s) { printTriState(print_, s); }

 private:
  TriInputs in_;
  TriBounds bounds_;
  PrintFn print_;
};

// Runs the result rounds of one three-way call; write(j, SearchResult<StateTri>)
// receives every result. Returns the number of results.
template <class Write>
int runThreeway(const TriInputs& in, Dist3 dist, const SearchParams& params, PrintFn print,
                Write write, SearchStats* stats = nullptr) {
  TriProblem problem(in, dist, print);
  Rounds<TriProblem> rounds(problem, params, print);
  const int found = rounds.run(write);
  if (stats) *stats = rounds.stats();
  return found;
}

}  // namespace somri

#endif
