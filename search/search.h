// Best-first branch and bound and the result rounds, shared by the pairwise
// builds and the three-way search.
//
// A Problem supplies what differs between them:
//   using Region = ...; using St = ...;      // region and queue state
//   static constexpr PopRule kPopRule;       // how the queue takes its front
//   static constexpr std::uint32_t kProgressEvery;
//       // the verbose progress line comes every so many iterations
//   short L() const;                         // the least segment length
//   void bound(const Region&, float& lb, float& ub);
//   template <class Push> void cover(Push push);
//       // the initial cover: calls push(region) for every region of it
//   template <class Push> void refilter(const Region& prev, const Region& r, Push push);
//       // calls push(region) for what becomes of a queued region r after
//       // the result prev was found
//   void printState(const St&);              // the state line
// and the free functions isUniqR, split and isvalid for its Region
// (search/region.h). Of the regions pushed by cover and refilter, the rounds
// drop those emptied (bValid false) or too short for a segment of L frames
// in some sequence (isvalid false) before bounding them.
#ifndef SOMRI_SEARCH_SEARCH_H
#define SOMRI_SEARCH_SEARCH_H

#include "search/console.h"
#include "search/heap.h"
#include "search/memory_limit.h"

#include <cstdint>

namespace somri {

// Polled by the search on the calling thread; true asks it to stop.
using StopFn = bool (*)();

// The options of a call that the rounds read (the inputs, L among them,
// are the problem's).
struct SearchParams {
  std::uint32_t maxIter = 10000;
  short nRes = 1;
  bool isVerbose = true;
  // Memory limit of one search's queues in bytes; 0: defaultMemoryLimit(),
  // read from the system once the queue first needs more than
  // kMemoryProbeBytes (a small call never reads it), and never below that.
  std::uint64_t maxMem = 0;
  StopFn stop = nullptr;  // polled every kStopPollEvery iterations; nullptr: never
};

// How often (in iterations) a search asks SearchParams::stop. A poll is a
// call through a pointer that reads a flag, so every 4096 iterations costs
// nothing measurable and answers within a few milliseconds.
inline constexpr std::uint32_t kStopPollEvery = 4096;

// Thrown out of Rounds::run when SearchParams::stop said to stop; unwinding
// releases the queues. Not derived from std::exception, so that no handler
// of the standard library's faults takes it for one.
struct SearchStopped {};

// What one round's search ended with.
template <class St>
struct SearchResult {
  St state;
  std::int32_t nIter = 0;
};

// Counters of one call (for benchmarks and reports; they decide nothing).
struct SearchStats {
  std::uint64_t bounded = 0;    // regions bounded
  std::uint64_t iterations = 0; // over all rounds
  std::size_t peakQueue = 0;    // largest size of Q
  std::size_t peakBytes = 0;    // the most memory that Q held or was allowed to take
  std::uint64_t memLimit = 0;   // the limit in force: maxMem, or its default once read (else 0)
};

template <class Problem>
class Rounds {
 public:
  using Region = typename Problem::Region;
  using St = typename Problem::St;
  using Queue = Heap<St, Problem::kPopRule>;

  Rounds(Problem& problem, const SearchParams& params, PrintFn print)
      : p_(problem), params_(params), print_(print) {
    stats_.memLimit = params.maxMem;
  }

  // Below this much queue the default limit is not read: reading the system
  // costs about 0.1 ms, more than a small call takes, and every process
  // that can run a search has more room than twice this.
  static constexpr std::uint64_t kMemoryProbeBytes = std::uint64_t(16) << 20;

  // Runs the rounds: calls write(j, result) for every round j that found a
  // result and returns the number of results written.
  template <class Write>
  int run(Write write) {
    int found = 0;
    Region prev{};
    for (int j = 0; j < params_.nRes; ++j) {
      if (j == 0) {
        if (params_.isVerbose) print_("+ Initializing Q..\n");
        p_.cover([this](const Region& r) { offer(r); });
      } else {
        print_("+ Updating Q (size=%d -> ", int(q_.size()));
        // Every queued state is taken off Q in turn onto a second heap, then
        // off that one in turn and re-filtered back onto Q.
        q_.takeAllTwice([this, &prev](const St& s) {
          p_.refilter(prev, s.region, [this](const Region& r) { offer(r); });
        });
        print_("%d)\n", int(q_.size()));
        if (q_.empty()) break;
        q_.pop();  // the best state after re-filtering is dropped unexamined
      }
      SearchResult<St> res;
      if (!search(res)) break;
      write(j, res);
      prev = res.state.region;
      found = j + 1;
    }
    return found;
  }

  const SearchStats& stats() const { return stats_; }

 private:
  // Bounds and queues a region of the cover or of re-filtering that can
  // still hold a candidate.
  void offer(const Region& r) {
    if (r.bValid && isvalid(r, p_.L())) boundAndPush(r);
  }

  void boundAndPush(const Region& r) {
    St s;
    p_.bound(r, s.lb, s.ub);
    s.region = r;
    q_.push(s);
    ++stats_.bounded;
    if (q_.size() > stats_.peakQueue) stats_.peakQueue = q_.size();
    if (q_.bytes() > stats_.peakBytes) stats_.peakBytes = q_.bytes();
  }

  // The limit that a queue of `peak` bytes is held to: maxMem when given;
  // else nothing up to kMemoryProbeBytes, and from there on the default
  // (read once, at least kMemoryProbeBytes).
  std::uint64_t memoryLimit(std::size_t peak) {
    if (stats_.memLimit != 0) return stats_.memLimit;
    if (peak <= kMemoryProbeBytes) return ~std::uint64_t(0);
    const std::uint64_t d = defaultMemoryLimit();
    stats_.memLimit = d > kMemoryProbeBytes ? d : kMemoryProbeBytes;
    return stats_.memLimit;
  }

  // One best-first search on Q. False when Q runs empty before a result.
  bool search(SearchResult<St>& res) {
    if (q_.empty()) return false;
    St cur = q_.pop();
    if (params_.isVerbose) print_("+ Running SOMRI..\n");
    std::uint32_t nIter = 0;
    bool stop = false;
    for (;;) {
      ++nIter;
      ++stats_.iterations;
      if (params_.stop && nIter % kStopPollEvery == 0 && params_.stop()) throw SearchStopped{};
      if (params_.isVerbose && nIter % Problem::kProgressEvery == 0) {
        print_("  # Iter%4d: ", int(nIter));
        p_.printState(cur);
      }
      if (nIter >= params_.maxIter) {
        print_("  # MaxIter%d reached: ", int(params_.maxIter));
        p_.printState(cur);
        stop = true;
      }
      if (isUniqR(cur.region)) {
        print_("  # Iter%4d: ", int(nIter));
        p_.printState(cur);
        break;
      }
      Region r1, r2;
      split(cur.region, r1, r2);
      const bool v1 = isvalid(r1, p_.L()), v2 = isvalid(r2, p_.L());
      // The memory limit ends the round as the iteration limit does, but
      // before the queue outgrows it: the current state, whose lb is the
      // least of all, is the result, and what Q holds stays for the next
      // round.
      const std::size_t peak = q_.bytesToPush(std::size_t(v1) + std::size_t(v2));
      if (peak > memoryLimit(peak)) {
        print_("  # MaxMem%llu reached: ", (unsigned long long)stats_.memLimit);
        p_.printState(cur);
        break;
      }
      if (peak > stats_.peakBytes) stats_.peakBytes = peak;
      if (v1) boundAndPush(r1);
      if (v2) boundAndPush(r2);
      if (q_.empty()) return false;
      cur = q_.pop();
      if (stop) break;
    }
    res.state = cur;
    res.nIter = std::int32_t(nIter);
    return true;
  }

  Problem& p_;
  SearchParams params_;
  PrintFn print_;
  Queue q_;
  SearchStats stats_;
};

}  // namespace somri

#endif
