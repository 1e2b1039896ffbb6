// The exact search: for every result round, the admissible candidate of
// least value, ties to the smallest tuple (B1, E1, B2, E2[, B3, E3]). Its
// results are defined without reference to any search order, so it may use
// any valid bound, any order and any number of threads; the answer never
// depends on either.
//
// - Candidates: those of the module's initial cover (the four-values rule:
//   B1, B2, E1 - L + 1, E2 - L + 1 (and B3, E3 - L + 1) all in 1 .. n - L + 1
//   and within T of one another; in somri2, when no window fits and L <= n,
//   its fallback region), every segment at least L frames long; under the
//   offset rule (Params::offsets) its own candidates instead. Repeats within
//   one sequence (Params::self): the first segment ends more than `gap`
//   frames before the second begins.
// - Admissible: in somri2 every segment [b, e] keeps out of each exclusion
//   interval [s, x] of its sequence (e <= s or b >= x), in somri3 strictly
//   (e < s or b > x), and shares no frame with the segment of any earlier
//   result in that sequence; in somri a candidate is inadmissible when it
//   overlaps an earlier result in both sequences.
// - Value: the bits of the module's own single-candidate lower bound.
//
// Threads: workers share only the best value so far (with its candidate)
// and never call the host; the calling thread prints and polls `stop`.
#ifndef SOMRI_EXACT_EXACT_H
#define SOMRI_EXACT_EXACT_H

#include "pairwise/bounds.h"
#include "search/console.h"
#include "pairwise/pairwise.h"
#include "threeway/threeway.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace somri::exact {

struct Params {
  short nRes = 1;
  std::uint64_t maxWork = 0;  // work units per round before it is cut short; 0: no limit
  unsigned threads = 1;       // >= 1
  bool isVerbose = true;      // periodic progress line from the calling thread
  // A distance limit: a round returns the least-valued admissible candidate
  // among those of value at most maxDist, and none when no such candidate
  // is left (the rounds then end, as when the candidates run out). Boxes
  // whose bound exceeds it are never opened. +Inf: no limit.
  float maxDist = std::numeric_limits<float>::infinity();
  // The offset rule (offsets.on) replaces the module's candidates: every
  // pair (triple) of segments of L .. L + slack frames, each within its own
  // sequence of frames[s] frames (the sequences may differ in length), whose
  // begins are at most `offset` apart, every pair of them. Exclusion lists
  // and earlier results keep their rules.
  struct Offsets {
    bool on = false;
    int offset = 0;             // kAnyOffset: any offset
    int slack = 0;              // >= 0
    int frames[3] = {0, 0, 0};  // frames of each sequence (0: the inputs' n)
  } offsets;
  // The round's result is, among the admissible candidates of value at most
  // maxDist, the one of greatest total length (l1 + l2 [+ l3]), ties to the
  // least value, then to the smallest tuple.
  bool longest = false;
  // Repeats within one sequence (self.on; pairwise, Build::Lists): the
  // inputs give one sequence's image twice, and a candidate's first segment
  // ends more than `gap` frames before its second begins (E1 + gap < B2: no
  // frame shared, at least `gap` frames between them). Every other rule
  // holds as for two sequences (each exclusion list keeps its position);
  // later rounds keep both positions clear of both segments of every
  // earlier result.
  struct Self {
    bool on = false;
    int gap = 0;  // >= 0
  } self;
};

inline constexpr int kAnyOffset = std::numeric_limits<int>::max();

// The most frames a sequence of the exact search may have (2^31 - 2, so
// 2^31 - 1 columns of an image): frame numbers, ranges and results are
// 32-bit, and a count one past the last frame still fits (the best-first
// search's records keep their 16 bits).
inline constexpr int kMaxFrames = std::numeric_limits<std::int32_t>::max() - 1;

// What an exact search reads of a call, in 32-bit frames: two or three
// integral images (M rows of n + 1 columns each, column-major, a leading
// zero column; under the offset rule each of its own frames, Params), L and
// T, and per sequence its exclusion intervals (first, last), 1-based, as
// the module's list gives them (somri2's rule or somri3's: the search's
// build says which). The images are the caller's, read only.
struct Inputs {
  float const* img[3] = {nullptr, nullptr, nullptr};
  int M = 0;
  int n = 0;  // frames (the longest sequence's under the offset rule)
  int L = 0;  // least segment length
  int T = 0;  // offset parameter
  std::vector<std::int32_t> ex[3];  // 2 * K values: first, last of each interval
};

// The same inputs from the best-first search's records.
Inputs inputsOf(const PairInputs& in);
Inputs inputsOf(const TriInputs& in);

// One round's result.
struct Result {
  std::int32_t tuple[6] = {0, 0, 0, 0, 0, 0};  // B1, E1, B2, E2[, B3, E3] (1-based frames)
  float value = 0.0f;    // the candidate's value (its single-candidate lb)
  float bound = 0.0f;    // proven lower bound of every admissible candidate
                         // (== value when finished)
  bool finished = true;  // false when maxWork or stop cut the round short
  std::uint64_t work = 0;  // regions bounded plus candidates valued
};

// Polled by the calling thread a few times a second; true ends the search
// (the rounds return Outcome::Stopped).
using PollFn = bool (*)();

enum class Outcome { Done, Stopped };

using WriteFn = std::function<void(int round, const Result&)>;

// Number of threads the process may run on (its CPU affinity), at least 1.
unsigned availableThreads();

// Runs the rounds of a pairwise call (Build::Lists: somri2, Build::Four:
// somri). Calls write for every round that found a candidate; sets *found
// to the number written.
Outcome runPairwise(const Inputs& in, Dist dist, Build build, const Params& p, PrintFn print,
                    PollFn stop, const WriteFn& write, int* found);
Outcome runPairwise(const PairInputs& in, Dist dist, Build build, const Params& p, PrintFn print,
                    PollFn stop, const WriteFn& write, int* found);

// The same for a three-way call (somri3).
Outcome runThreeway(const Inputs& in, Dist3 dist, const Params& p, PrintFn print, PollFn stop,
                    const WriteFn& write, int* found);
Outcome runThreeway(const TriInputs& in, Dist3 dist, const Params& p, PrintFn print, PollFn stop,
                    const WriteFn& write, int* found);

namespace inspect {

// The exact search's lower bound for the candidates of a box: begins
// bl[s]..bh[s] and ends el[s]..eh[s] of each sequence s (1-based frames),
// narrowed to the module's candidates first (no exclusions); +Inf when no
// candidate is left. For tests, which compare it with every candidate.
float pairBound(const PairInputs& in, Dist dist, Build build, const int* bl, const int* bh,
                const int* el, const int* eh);
float triBound(const TriInputs& in, Dist3 dist, const int* bl, const int* bh, const int* el,
               const int* eh);
// The same narrowed to the offset rule's candidates when o.on.
float pairBound(const PairInputs& in, Dist dist, Build build, const Params::Offsets& o, const int* bl,
                const int* bh, const int* el, const int* eh);
float triBound(const TriInputs& in, Dist3 dist, const Params::Offsets& o, const int* bl, const int* bh,
               const int* el, const int* eh);
// The same on 32-bit inputs (pair: img[0], img[1]).
float pairBound(const Inputs& in, Dist dist, Build build, const Params::Offsets& o, const int* bl,
                const int* bh, const int* el, const int* eh);
// The same narrowed to repeats within one sequence too when self.on.
float pairBound(const Inputs& in, Dist dist, Build build, const Params::Offsets& o, const Params::Self& self,
                const int* bl, const int* bh, const int* el, const int* eh);
float triBound(const Inputs& in, Dist3 dist, const Params::Offsets& o, const int* bl, const int* bh,
               const int* el, const int* eh);

// Makes every worker thread the search starts fail at once with
// std::bad_alloc (on: true) or run normally again (false), so that a test can
// see the call end with that exception while the process lives on.
void failWorkerThreads(bool on);

}  // namespace inspect
}  // namespace somri::exact

#endif
