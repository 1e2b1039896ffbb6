// The exact search's control: the best candidate shared by the workers, the
// depth-first exploration of a cell, and the rounds of a call.
//
// Each round narrows the root cell and cuts it into a small frontier of
// cells; the workers bound them, the last to finish sorts them, and they
// dive from the most promising ones for a first candidate (FirstPhase);
// then they take frontier cells in that order and search each depth first:
// halve (space.h), narrow and bound both halves, visit the one
// of smaller bound first, each only while its bound can still beat the best
// candidate so far (a smaller value, or an equal one with a smaller tuple;
// a NaN value ranks after every number). A cell becomes a leaf, scanned by
// the valuer, when it is small (kLeaf) or, where the bounds have stopped
// pruning (two splits in a row that pruned neither half, their bounds far
// below the best), when it is below a larger leaf size that grows with
// that streak: there a bound costs more than the candidates it could save,
// so the begins are halved first and the cell, whole rectangles of ends per
// begin tuple, is valued as an exhaustive scan would value it.
//
// Threads: workers share only the best candidate (under a mutex with a
// version counter; each prunes against its own copy, refreshed when the
// version moves: a stale copy prunes less, never wrongly) and never call the
// host; the calling thread polls the caller's stop function and prints
// progress while they run. The least admissible candidate is unique under
// the tie rule, so a finished round does not depend on the number of threads
// or on timing (a round cut short by the work limit does: its best so far is
// whatever the threads had found; on one thread it is the same every call).
// The work limit is taken step by step from one shared count once there is
// a candidate (Explorer::afford), so a round never works beyond it and one
// cut short stops within a leaf of it. Memory: the frontier, per-thread
// buffers and a recursion of depth O(log of the space), whatever the work.
#ifndef SOMRI_EXACT_SEARCH_H
#define SOMRI_EXACT_SEARCH_H

#include "exact/exact.h"
#include "exact/space.h"
#include "exact/valuer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace somri::exact {

// Set by a test (inspect::failWorkerThreads): every worker thread fails at
// its start as if out of memory.
extern std::atomic<bool> gFailWorkers;

template <int S>
bool tupleLess(const std::int32_t* a, const std::int32_t* b) {
  for (int k = 0; k < 2 * S; ++k)
    if (a[k] != b[k]) return a[k] < b[k];
  return false;
}

// The order of candidates: the smaller value first, a NaN value after every
// number, ties (equal numbers, or two NaNs) to the smaller tuple. True when
// (va, ta) comes strictly before (vb, tb).
template <int S>
bool ranksBefore(float va, const std::int32_t* ta, float vb, const std::int32_t* tb) {
  const bool nanA = va != va, nanB = vb != vb;
  if (nanA != nanB) return nanB;
  if (!nanA && va != vb) return va < vb;
  return tupleLess<S>(ta, tb);
}

template <int S>
std::int64_t totalLength(const std::int32_t* t) {
  std::int64_t v = 0;
  for (int s = 0; s < S; ++s) v += std::int64_t(t[2 * s + 1]) - t[2 * s] + 1;
  return v;
}

// The order of candidates under Params::longest (`longest`): the greatest
// total length first, then as ranksBefore; else ranksBefore.
template <int S>
bool comesBefore(bool longest, float va, const std::int32_t* ta, float vb, const std::int32_t* tb) {
  if (longest) {
    const std::int64_t la = totalLength<S>(ta), lb = totalLength<S>(tb);
    if (la != lb) return la > lb;
  }
  return ranksBefore<S>(va, ta, vb, tb);
}

// A bound as an ordering key and as a proven lower bound: a NaN bound (an
// overflow inside the envelopes) proves nothing, so it counts as -Inf.
inline float boundKey(float lb) { return lb != lb ? -kInf : lb; }

template <int S>
struct Best {
  float value = kInf;
  std::int32_t tuple[2 * S] = {};
  bool have = false;
};

// The best candidate shared by the workers, and the round's shared state.
template <int S>
struct SharedBest {
  std::mutex mu;
  Best<S> best;
  std::exception_ptr failure;          // a worker's own fault (the first one), under mu
  std::atomic<std::uint64_t> version{0};
  std::atomic<bool> have{false};
  std::atomic<bool> halt{false};       // stop now (interrupt, fault, or the work limit)
  std::atomic<std::uint64_t> work{0};  // flushed by the workers in batches
  // The share of the space ruled out so far, as cell sizes (cellSize): the
  // cells pruned or valued and what narrowing dropped; flushed with work.
  std::atomic<double> ruled{0.0};
  // Under a work limit: units taken ahead for steps under way, not yet
  // settled (Explorer::afford).
  std::atomic<std::uint64_t> held{0};
  std::atomic<std::size_t> next{0};    // next frontier cell to take
  bool longest = false;                // the order of candidates (comesBefore)

  void offer(float value, const std::int32_t* tuple) {
    std::lock_guard<std::mutex> lock(mu);
    if (!best.have || comesBefore<S>(longest, value, tuple, best.value, best.tuple)) {
      best.value = value;
      std::memcpy(best.tuple, tuple, sizeof(std::int32_t) * 2 * S);
      best.have = true;
      have.store(true, std::memory_order_release);
      version.fetch_add(1, std::memory_order_release);
    }
  }
  Best<S> snapshot() {
    std::lock_guard<std::mutex> lock(mu);
    return best;
  }
  void addRuled(double v) {
    double old = ruled.load(std::memory_order_relaxed);
    while (!ruled.compare_exchange_weak(old, old + v, std::memory_order_relaxed)) {
    }
  }
  void fail(std::exception_ptr e) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!failure) failure = e;
    }
    halt.store(true);
  }
};

template <int S>
struct FrontierCell {
  Cell<S> cell;
  float lb;
  std::int32_t corner[2 * S];
};

// The frontier's order of cells: the smaller bound first (a NaN bound as
// -Inf), ties to the smaller corner.
template <int S>
bool frontierBefore(const FrontierCell<S>& a, const FrontierCell<S>& b) {
  const float ka = boundKey(a.lb), kb = boundKey(b.lb);
  if (ka != kb) return ka < kb;
  return tupleLess<S>(a.corner, b.corner);
}

// The first phase of a round, which every worker shares: the frontier's
// cells (cut by the calling thread) are bounded by whichever workers take
// them; the worker that bounds the last one sorts the frontier, drops the
// cells beyond the distance limit and opens it; then the workers dive from
// the first cells, each dive taken by one of them, and go on to explore.
// With one worker this is the order of a single thread: bound every cell,
// sort, dive from the first ones, explore.
template <int S>
struct FirstPhase {
  std::vector<FrontierCell<S>>* frontier = nullptr;
  std::size_t cells = 0;  // the frontier's cells before it is open
  std::size_t dives = 0;
  std::size_t refine = 0;  // splits of the best-first pass through the frontier (Explorer::refine)
  bool limited = false;
  float maxDist = kInf;
  std::atomic<std::size_t> nextBound{0}, bounded{0}, nextDive{0};
  std::atomic<std::size_t> divesDone{0};  // dives finished (a work limit waits for them)
  std::atomic<bool> open{false};  // sorted and filtered: the cells may be read
  // Set with open: the frontier's cells' sizes together (the space the
  // share ruled out is counted against), and per frontier cell a proven
  // lower bound of what is left of it, raised by the worker that explores
  // it (floors[k] starts at the cell's bound).
  double space = 0.0;
  std::vector<std::atomic<float>>* floors = nullptr;
};

// The larger leaf of a measure, where its bounds do not prune: the begin
// tuples of a cell of up to 65536 candidates, each valued over its whole
// rectangle of ends (measured on noise, scene palettes, speech and planted
// pairs, M = 64). An "X2" candidate costs about as much as its bound (a
// double-precision division per bin in both), so it keeps the small leaf.
constexpr std::uint64_t bigLeafOf(Measure m) {
  return m == Measure::X2 ? 64 : 65536;
}

// One worker: explores cells against the shared best.
template <int S, Measure D, Build B>
class Explorer {
 public:
  static constexpr std::uint64_t kLeaf = 64;
  static constexpr std::uint64_t kBigLeaf = bigLeafOf(D);
  static constexpr int kBigAfter = 2;  // splits in a row that pruned neither half
  // Where the bounds have stopped pruning (kWideAfter splits in a row that
  // pruned neither half) the last sequence's ends are split only when
  // kLaneDiv times wider than any other range, so that leaves keep long
  // rows of lanes; measures with double-precision terms do so everywhere.
  static constexpr int kWideAfter = doubleTerms(D, B) ? 0 : 1;
  static constexpr int kLaneDiv = doubleTerms(D, B) ? 2 : 4;

  Explorer(const Space<S>& sp, SharedBest<S>& sh) : sp_(sp), sh_(sh), valuer_(sp) {}

  float bound(const Cell<S>& x, float stopAbove) {
    ++work_;
    return valuer_.bound(x, stopAbove);
  }

  // Searches a narrowed cell with bound lb; `streak` counts the splits in a
  // row above it that pruned neither half; `floor` is a proven lower bound
  // of its candidates (lb, or an enclosing cell's bound when larger). False
  // when the search was halted before the cell was done; then pending_
  // holds a bound of what is left.
  bool explore(const Cell<S>& x, float lb, int streak, float floor) {
    here_ = floor;
    if (halted()) {
      pending_ = std::min(pending_, floor);
      return false;
    }
    refresh();
    const std::uint64_t size = cellSize(x);
    if (pruned(x, lb)) {
      ruled_ += double(size);
      return true;
    }
    // Under `longest` cells are ruled out by their lengths more than by
    // their bounds, which the streak does not see: small leaves only. Under
    // a work limit a large leaf that would not fit in what is left of it is
    // split instead, so that the round stops within one small step of it.
    if (size <= kLeaf || (streak >= kBigAfter && size <= bigLeafAt(streak) && !sp_.longest && fits(size))) {
      if (!afford(size)) {
        pending_ = std::min(pending_, floor);
        return false;
      }
      scan(x);
      ruled_ += double(size);
      return true;
    }
    Cell<S> a, b;
    halve(x, a, b, streak >= kWideAfter ? kLaneDiv : 1, beginWidth(streak),
          keepLastEnds() && (streak >= 1 || farBelow(lb, threshold())));
    const bool okA = narrow(sp_, a), okB = narrow(sp_, b);
    if (!afford(std::uint64_t(okA) + std::uint64_t(okB))) {
      pending_ = std::min(pending_, floor);
      return false;
    }
    ruled_ += double(size) - (okA ? double(cellSize(a)) : 0.0) - (okB ? double(cellSize(b)) : 0.0);
    const float stop = threshold();
    const float la = okA ? bound(a, stop) : kInf;
    const float lbB = okB ? bound(b, stop) : kInf;
    if (prepaid_) flushWork();
    // Under `longest` the half that may hold longer candidates first: a long
    // candidate found early rules out the shorter cells.
    const std::int64_t ma = sp_.longest && okA ? maxLength(a) : 0, mb = sp_.longest && okB ? maxLength(b) : 0;
    const bool bFirst = ma != mb ? mb > ma : lbB < la;
    const Cell<S>& first = bFirst ? b : a;
    const Cell<S>& second = bFirst ? a : b;
    const float l1 = bFirst ? lbB : la, l2 = bFirst ? la : lbB;
    const bool ok1 = bFirst ? okB : okA, ok2 = bFirst ? okA : okB;
    const bool open1 = ok1 && !(l1 > stop), open2 = ok2 && !(l2 > stop);
    // Neither half beyond the best so far, both far below it: the bounds
    // have stopped pruning here.
    const int next = open1 && open2 && farBelow(l1, stop) && farBelow(l2, stop) ? streak + 1 : 0;
    const float f1 = std::max(floor, boundKey(l1)), f2 = std::max(floor, boundKey(l2));
    // The second half waits on the path (floorNow) while the first is searched.
    waiting_.push_back(ok2 ? f2 : kInf);
    const bool done1 = !ok1 || explore(first, l1, next, f1);
    waiting_.pop_back();
    if (!done1) {
      if (ok2) pending_ = std::min(pending_, f2);
      return false;
    }
    if (ok2 && !explore(second, l2, next, f2)) return false;
    return true;
  }

  // Follows the half of the smaller bound down to a small cell and values
  // its candidates: a quick first candidate, before any cell is searched.
  // A dive rules nothing out (its cell stays in the frontier); under a work
  // limit it ends where its next step would not fit.
  void dive(Cell<S> x) {
    while (cellSize(x) > kLeaf) {
      Cell<S> a, b;
      halve(x, a, b, 1, INT_MAX, keepLastEnds());
      const bool okA = narrow(sp_, a), okB = narrow(sp_, b);
      if (!okA && !okB) return;
      if (!okA) { x = b; continue; }
      if (!okB) { x = a; continue; }
      if (!afford(2)) return;
      const float la = bound(a, kInf), lbB = bound(b, kInf);
      if (prepaid_) flushWork();
      // Under a distance limit a dive ends where both halves exceed it.
      if (sp_.limited && la > sp_.maxDist && lbB > sp_.maxDist) return;
      x = lbB < la ? b : a;
    }
    if (afford(cellSize(x))) scan(x);
  }

  void run(FirstPhase<S>& ph, std::vector<std::atomic<bool>>& done) {
    std::vector<FrontierCell<S>>& frontier = *ph.frontier;
    // Its size may change (the limit's cells dropped) once it is open.
    const std::size_t all = ph.cells;
    std::size_t mine = 0;
    for (;;) {
      const std::size_t k = ph.nextBound.fetch_add(1, std::memory_order_relaxed);
      if (k >= all) break;
      FrontierCell<S>& f = frontier[k];
      f.lb = bound(f.cell, kInf);
      cellCorner<S>(f.cell, f.corner);
      ++mine;
    }
    flushWork();  // counted before the frontier opens
    // The worker whose bounds complete the count (a worker that bounded
    // nothing finds the count complete too, but does not own it).
    if (mine > 0 && ph.bounded.fetch_add(mine, std::memory_order_acq_rel) + mine == all) {
      std::sort(frontier.begin(), frontier.end(), frontierBefore<S>);
      // Cells whose bound exceeds the distance limit are never opened.
      double space = 0.0;
      for (const FrontierCell<S>& f : frontier) space += double(cellSize(f.cell));
      if (ph.limited)
        frontier.erase(std::remove_if(frontier.begin(), frontier.end(),
                                      [&](const FrontierCell<S>& f) { return f.lb > ph.maxDist; }),
                       frontier.end());
      for (const FrontierCell<S>& f : frontier) ruled_ -= double(cellSize(f.cell));
      ruled_ += space;  // the cells dropped
      if (ph.refine) refine(frontier, ph.refine);
      ph.space = space;
      if (ph.floors)
        for (std::size_t k = 0; k < frontier.size(); ++k)
          (*ph.floors)[k].store(boundKey(frontier[k].lb), std::memory_order_relaxed);
      ph.open.store(true, std::memory_order_release);
    } else {
      while (!ph.open.load(std::memory_order_acquire)) {
        if (sh_.halt.load(std::memory_order_relaxed)) {
          flushWork();
          return;
        }
        std::this_thread::yield();
      }
    }
    // A first candidate to prune against: dives from the most promising
    // cells, always into the half of the smaller bound.
    const std::size_t dives = std::min(ph.dives, frontier.size());
    for (;;) {
      const std::size_t k = ph.nextDive.fetch_add(1, std::memory_order_relaxed);
      if (k >= dives || sh_.halt.load(std::memory_order_relaxed)) break;
      dive(frontier[k].cell);
      flushWork();
      ph.divesDone.fetch_add(1, std::memory_order_acq_rel);
    }
    // Under a work limit the cells are explored once every dive is done:
    // the limit acts from the first candidate on, and the dives give it
    // (their work counted before).
    flushWork();
    if (sp_.maxWork)
      while (ph.divesDone.load(std::memory_order_acquire) < dives && !sh_.halt.load(std::memory_order_relaxed))
        std::this_thread::yield();
    for (;;) {
      const std::size_t k = sh_.next.fetch_add(1, std::memory_order_relaxed);
      if (k >= frontier.size()) break;
      const FrontierCell<S>& f = frontier[k];
      slot_ = ph.floors ? &(*ph.floors)[k] : nullptr;
      const bool whole = explore(f.cell, f.lb, 0, boundKey(f.lb));
      slot_ = nullptr;
      if (!whole) break;
      done[k].store(true, std::memory_order_release);
    }
    flushWork();
  }

  float pending() const { return pending_; }

  // Best first through the frontier, for up to `budget` splits: the cell
  // of least bound is split (its halves bounded and put back) or, when
  // small, valued, until the least bound cannot beat the best so far. So
  // the first candidates come from where the bounds are least over the
  // whole space, however many frontier cells the least bounds are spread
  // over; what is left, sorted, is the frontier the workers explore. The
  // cells stay a partition of what is not yet valued.
  void refine(std::vector<FrontierCell<S>>& f, std::size_t budget) {
    auto after = [](const FrontierCell<S>& a, const FrontierCell<S>& b) { return frontierBefore<S>(b, a); };
    std::make_heap(f.begin(), f.end(), after);
    for (std::size_t spent = 0; !f.empty() && spent < budget && !halted();) {
      refresh();
      const FrontierCell<S> top = f.front();
      if (pruned(top.cell, top.lb)) break;
      const std::uint64_t size = cellSize(top.cell);
      Cell<S> h[2];
      bool ok[2] = {false, false};
      if (size > kLeaf) {
        halve(top.cell, h[0], h[1], 1, INT_MAX, keepLastEnds());
        ok[0] = narrow(sp_, h[0]);
        ok[1] = narrow(sp_, h[1]);
      }
      // Under a work limit the pass ends where its next step would not fit.
      if (!afford(size <= kLeaf ? size : std::uint64_t(ok[0]) + std::uint64_t(ok[1]))) break;
      std::pop_heap(f.begin(), f.end(), after);
      f.pop_back();
      if (size <= kLeaf) {
        scan(top.cell);
        ruled_ += double(size);
        continue;
      }
      ruled_ += double(size);
      for (int k = 0; k < 2; ++k) {
        if (!ok[k]) continue;
        FrontierCell<S> c;
        c.cell = h[k];
        c.lb = bound(c.cell, kInf);
        if (sp_.limited && c.lb > sp_.maxDist) continue;
        ruled_ -= double(cellSize(c.cell));
        cellCorner<S>(c.cell, c.corner);
        f.push_back(c);
        std::push_heap(f.begin(), f.end(), after);
      }
      if (prepaid_) flushWork();
      ++spent;
    }
    std::sort(f.begin(), f.end(), frontierBefore<S>);
  }

  // True when a bound lies far below the value a cell must beat (at most
  // half of it, counted from the measure's least value: 0, or -1 for the
  // similarities "int", "inner" and "cos"): there the bounds of the cells
  // below rarely prune (independent noise, speech), while bounds near the
  // best (scene palettes, unrelated scenes, a planted optimum) prune a few
  // splits further down. A NaN proves nothing: not far.
  static bool farBelow(float lb, float stop) {
    constexpr float base = D == Measure::Int || D == Measure::Inner || D == Measure::Cos ? 1.0f : 0.0f;
    return lb + base <= 0.5f * (stop + base);
  }

  // How wide a range of begins may stay before begins are halved first
  // (halve): where the bounds have stopped pruning (and the measure takes
  // large leaves), down to single begin tuples, so that a leaf holds whole
  // rectangles of ends; elsewhere the widest range first. Under `longest`
  // cells are ruled out by their lengths: the widest range first, always.
  int beginWidth(int streak) const {
    return streak >= kBigAfter && kBigLeaf > kLeaf && !sp_.longest ? 0 : INT_MAX;
  }
  // Whether the last sequence's ends stay whole above single begin tuples
  // (halve): pairwise measures with large leaves, in the frontier and the
  // dives, and in the exploration below a split that pruned neither half or
  // in a cell whose bound is far below the best (farBelow), so that the
  // leaves' rows of lanes are the whole range of ends their begins allow.
  // Near the best the ends are halved like any range: their bounds prune.
  bool keepLastEnds() const { return keepsLastEnds(sp_); }
  static bool keepsLastEnds(const Space<S>& sp) { return !sp.longest && kBigLeaf > kLeaf && S == 2; }
  // The largest leaf after `streak` splits in a row that pruned neither
  // half: 4096 candidates at kBigAfter, twice as many for each further one,
  // up to kBigLeaf. Where the bounds prune deeper down (near a planted
  // optimum) a streak is short and so are the leaves; where they never do
  // (independent noise) leaves grow to whole blocks of begin tuples.
  static std::uint64_t bigLeafAt(int streak) {
    const int k = std::min(streak - kBigAfter, 8);
    return std::min<std::uint64_t>(kBigLeaf, std::uint64_t(4096) << k);
  }

  // Hands the work done (less what afford took ahead for it) and the
  // space ruled out to the shared counts.
  void flushWork() {
    if (work_ > prepaid_) sh_.work.fetch_add(work_ - prepaid_, std::memory_order_relaxed);
    if (work_ < prepaid_) sh_.work.fetch_sub(prepaid_ - work_, std::memory_order_relaxed);
    if (prepaid_) sh_.held.fetch_sub(prepaid_, std::memory_order_relaxed);
    work_ = prepaid_ = 0;
    if (ruled_ != 0.0) {
      sh_.addRuled(ruled_);
      ruled_ = 0.0;
    }
  }

  // What the valuer asks of the best so far while it scans.
  float stop() {
    refresh();
    return threshold();
  }
  // False for a value that cannot be taken: a number above the best so far
  // (a sum cut short stopped above it), a NaN against a number, or, before
  // there is a best, a value beyond the distance limit. Under `longest`
  // every value within the limit may be taken (a longer candidate needs no
  // smaller value).
  bool wants(float v) const {
    if (sp_.longest) return v <= sp_.maxDist;
    if (local_.have) return !(v > local_.value) && !(v != v && local_.value == local_.value);
    return !sp_.limited || v <= sp_.maxDist;
  }
  void consider(float v, const std::int32_t* tuple) {
    if (!local_.have || comesBefore<S>(sp_.longest, v, tuple, local_.value, local_.tuple)) {
      sh_.offer(v, tuple);
      local_ = sh_.snapshot();
      seen_ = sh_.version.load(std::memory_order_acquire);
    }
  }

 private:
  void scan(const Cell<S>& x) {
    work_ += valuer_.scan(x, *this);
    // What afford took for the leaf's cell size beyond the candidates
    // valued goes back at once.
    if (prepaid_) flushWork();
  }

  // The work limit (Space::maxWork): once the round has a candidate, every
  // step (the bounds of a split, a leaf's candidates, by its cell size,
  // which is at least their number) is taken from the limit before it is
  // done, in the shared count; a step that does not fit halts every
  // worker. So the round's work never exceeds the limit from then on, and
  // a round cut short stopped within one step (at most kLeaf units) of
  // it. Before the first candidate nothing halts: the frontier's bounds and
  // the dives give it. True without a limit.
  // With several workers, one whose step does not fit while others hold
  // units for steps under way (a leaf is taken by its cell size, often more
  // than it values) waits for them to settle before it halts the round.
  bool afford(std::uint64_t units) {
    if (!sp_.maxWork || !sh_.have.load(std::memory_order_acquire)) return true;
    flushWork();
    std::uint64_t w = sh_.work.load(std::memory_order_relaxed);
    for (;;) {
      if (w + units <= sp_.maxWork) {
        if (!sh_.work.compare_exchange_weak(w, w + units, std::memory_order_relaxed)) continue;
        sh_.held.fetch_add(units, std::memory_order_relaxed);
        prepaid_ = units;
        return true;
      }
      if (sh_.halt.load(std::memory_order_relaxed)) return false;
      if (sh_.held.load(std::memory_order_relaxed) == 0) break;
      std::this_thread::yield();
      w = sh_.work.load(std::memory_order_relaxed);
    }
    sh_.halt.store(true, std::memory_order_relaxed);
    return false;
  }
  // Whether `units` more would fit in the work limit now (true without a
  // limit or before the first candidate); takes nothing.
  bool fits(std::uint64_t units) {
    if (!sp_.maxWork || !sh_.have.load(std::memory_order_acquire)) return true;
    flushWork();
    return sh_.work.load(std::memory_order_relaxed) + units <= sp_.maxWork;
  }

  // A proven lower bound of what is left of the frontier cell being
  // explored: the cell at hand and the halves waiting on its path.
  float floorNow() const {
    float v = here_;
    for (float w : waiting_) v = std::min(v, w);
    return v;
  }

  // The check for a halt (an interrupt, a fault, the work limit): on the
  // first call, then every 64 calls or 256 work units, the work is flushed
  // and the floor of the frontier cell at hand is published.
  bool halted() {
    if (++checks_ % 64 == 0 || work_ >= 256) {
      flushWork();
      if (slot_) slot_->store(floorNow(), std::memory_order_relaxed);
    }
    return sh_.halt.load(std::memory_order_relaxed);
  }

  void refresh() {
    const std::uint64_t v = sh_.version.load(std::memory_order_acquire);
    if (v != seen_) {
      local_ = sh_.snapshot();
      seen_ = v;
    }
  }

  // What a cell's bound must stay at or below to be opened: the best value
  // so far, else the distance limit (+Inf without one). Under `longest` a
  // longer candidate needs only the limit.
  float threshold() const { return local_.have && !sp_.longest ? local_.value : sp_.maxDist; }

  // The greatest total length of a candidate of the cell.
  std::int64_t maxLength(const Cell<S>& x) const {
    const int cap = sp_.longestSegment();
    std::int64_t v = 0;
    for (int s = 0; s < S; ++s) v += std::min(x.eh[s] - x.bl[s] + 1, cap);
    return v;
  }

  // True when no candidate of a cell with bound lb can come before the best
  // so far (or be within the distance limit, before there is one): its
  // values are >= lb or NaN. Nothing is pruned against a NaN best (any
  // number beats it) or with a NaN bound (it proves nothing).
  bool pruned(const Cell<S>& x, float lb) const {
    if (!local_.have) return lb > sp_.maxDist;
    if (sp_.longest) {
      // Longer candidates than the best need only the limit; shorter ones
      // cannot come before it; those as long are ranked as usual below.
      if (lb > sp_.maxDist) return true;
      const std::int64_t most = maxLength(x), have = totalLength<S>(local_.tuple);
      if (most != have) return most < have;
    }
    if (local_.value != local_.value || lb != lb) return false;
    if (lb > local_.value) return true;
    if (lb < local_.value) return false;
    std::int32_t c[2 * S];
    cellCorner<S>(x, c);
    return !tupleLess<S>(c, local_.tuple);
  }

  const Space<S>& sp_;
  SharedBest<S>& sh_;
  Valuer<S, D, B> valuer_;
  Best<S> local_;
  std::uint64_t seen_ = ~std::uint64_t(0);
  std::uint64_t work_ = 0;
  std::uint64_t prepaid_ = 0;  // of work_, already in the shared count (afford)
  double ruled_ = 0.0;         // space ruled out, not yet flushed
  std::uint64_t checks_ = 63;
  float pending_ = kInf;
  float here_ = -kInf;                  // floor of the cell at hand (explore)
  std::vector<float> waiting_;          // floors of the halves waiting on its path
  std::atomic<float>* slot_ = nullptr;  // where the floor is published (FirstPhase::floors)
};

// Owns the round's worker threads: on leaving (normally or by an exception
// of the calling thread) it halts and joins every one of them.
template <int S>
class WorkerScope {
 public:
  WorkerScope(SharedBest<S>& sh, std::vector<std::thread>& threads) : sh_(sh), threads_(threads) {}
  WorkerScope(const WorkerScope&) = delete;
  WorkerScope& operator=(const WorkerScope&) = delete;
  ~WorkerScope() {
    if (!joined_) sh_.halt.store(true);
    join();
  }
  void join() {
    for (auto& th : threads_)
      if (th.joinable()) th.join();
    joined_ = true;
  }

 private:
  SharedBest<S>& sh_;
  std::vector<std::thread>& threads_;
  bool joined_ = false;
};

// The rounds of one call, for S sequences under measure D (build B).
template <int S, Measure D, Build B>
class RoundRunner {
 public:
  static constexpr std::size_t kFrontierPerThread = 64;  // cells handed out per thread, at least
  static constexpr std::size_t kFrontierMax = 4096;
  static constexpr std::size_t kDives = 16;
  RoundRunner(Space<S>& sp, const Params& p, PrintFn print, PollFn stop)
      : sp_(sp), p_(p), print_(print), stop_(stop) {
    sp_.maxWork = p.maxWork;
    sp_.maxDist = p.maxDist;
    sp_.limited = !(p.maxDist == kInf);
    sp_.longest = p.longest;
    // The index costs about a candidate's value per segment of each
    // sequence: not for a round cut short before it would pay.
    if (readsIndex(D) && !sp_.index[0] && (!p.maxWork || p.maxWork >= 4 * segments()))
      buildIndexes(sp_, usesNorm(D), std::max(1u, p.threads));
  }

  Outcome run(const WriteFn& write, int* found) {
    *found = 0;
    for (int j = 0; j < p_.nRes; ++j) {
      Result r;
      bool any = false;
      if (!round(r, any)) return Outcome::Stopped;
      if (!any) break;
      write(j, r);
      *found = j + 1;
      addResult(r);
    }
    return Outcome::Done;
  }

 private:
  void printCandidate(const Result& r) {
    print_("lb=%e\t ub=%e\t B1=[%d,%d]\t E1=[%d,%d]\t B2=[%d,%d]\t E2=[%d,%d]", double(r.value),
           double(r.value), r.tuple[0], r.tuple[0], r.tuple[1], r.tuple[1], r.tuple[2],
           r.tuple[2], r.tuple[3], r.tuple[3]);
    if (S == 3)
      print_("\t B3=[%d,%d]\t E3=[%d,%d]", r.tuple[4], r.tuple[4], r.tuple[5], r.tuple[5]);
    print_("\n");
  }

  void printNoneWithin() {
    print_("  # No candidate at most maxDist=%e: no further results\n", double(sp_.maxDist));
  }

  void addResult(const Result& r) {
    if (sp_.fourBuild) {
      sp_.results.push_back({r.tuple[0], r.tuple[1], r.tuple[2], r.tuple[3]});
      return;
    }
    for (int s = 0; s < S; ++s) sp_.forbid[s].push_back(Forbid{r.tuple[2 * s] - 1, r.tuple[2 * s + 1] + 1});
    // One sequence (Params::self): each position keeps clear of the other
    // segment too.
    if constexpr (S == 2)
      if (sp_.self.on)
        for (int s = 0; s < 2; ++s)
          sp_.forbid[s].push_back(Forbid{r.tuple[2 - 2 * s] - 1, r.tuple[3 - 2 * s] + 1});
  }

  // One round. False when the caller's stop function ended it.
  bool round(Result& out, bool& any) {
    any = false;
    if (stop_ && stop_()) return false;
    if (p_.isVerbose) print_("+ Running exact search (%u threads)..\n", p_.threads);
    Cell<S> root;
    bool some = true;
    for (int s = 0; s < S; ++s) {
      root.bl[s] = 1;
      root.bh[s] = sp_.bMaxOf[s];
      root.el[s] = sp_.L;
      root.eh[s] = sp_.nOf[s];
      some = some && sp_.bMaxOf[s] >= 1 && sp_.L <= sp_.nOf[s];
    }
    SharedBest<S> sh;
    sh.longest = sp_.longest;
    std::vector<FrontierCell<S>> frontier;
    FirstPhase<S> ph;
    ph.frontier = &frontier;
    if (some && narrow(sp_, root)) buildFrontier(root, frontier, ph);
    if (frontier.empty()) return true;

    // The best-first pass adds at most one cell a split.
    std::vector<std::atomic<bool>> done(frontier.size() + ph.refine);
    for (auto& d : done) d.store(false);
    // Read by the progress line only (set once the frontier is open).
    std::vector<std::atomic<float>> floors(p_.isVerbose ? done.size() : 0);
    if (p_.isVerbose) ph.floors = &floors;
    const unsigned nThreads = std::max(1u, p_.threads);
    std::vector<std::unique_ptr<Explorer<S, D, B>>> workers;
    std::vector<std::thread> threads;
    workers.reserve(nThreads);
    for (unsigned t = 0; t < nThreads; ++t)
      workers.push_back(std::make_unique<Explorer<S, D, B>>(sp_, sh));
    std::atomic<unsigned> active{nThreads};
    std::mutex wakeMu;
    std::condition_variable wake;
    // Every worker is stopped and joined before this scope is left, by an
    // exception of the calling thread too (a console write or the stop
    // function that throws, a failed allocation).
    WorkerScope<S> scope(sh, threads);
    // A thread the system will not start leaves its share to the others;
    // with none at all the calling thread searches alone (without polls).
    for (unsigned t = 0; t < nThreads; ++t) {
      try {
        threads.emplace_back([&, t] {
          // A worker's own fault (out of memory) halts the others and is
          // raised again on the calling thread.
          try {
            if (gFailWorkers.load(std::memory_order_relaxed)) throw std::bad_alloc();
            workers[t]->run(ph, done);
          } catch (...) {
            sh.fail(std::current_exception());
          }
          std::lock_guard<std::mutex> lock(wakeMu);
          active.fetch_sub(1, std::memory_order_release);
          wake.notify_all();
        });
      } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(wakeMu);
        active.fetch_sub(nThreads - t, std::memory_order_release);
        break;
      }
    }
    if (threads.empty()) workers[0]->run(ph, done);
    bool interrupted = false;
    auto lastPrint = std::chrono::steady_clock::now();
    std::size_t cursor = 0;
    for (bool first = true;; first = false) {
      if (!first) {
        std::unique_lock<std::mutex> lock(wakeMu);
        wake.wait_for(lock, std::chrono::milliseconds(20),
                      [&] { return active.load(std::memory_order_acquire) == 0; });
        if (active.load(std::memory_order_acquire) == 0) break;
      }
      if (!interrupted && stop_ && stop_()) {
        interrupted = true;
        sh.halt.store(true);
      }
      if (p_.isVerbose) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastPrint >= std::chrono::seconds(1)) {
          lastPrint = now;
          // The frontier may be read once the workers have sorted it.
          const bool sorted = ph.open.load(std::memory_order_acquire);
          while (sorted && cursor < frontier.size() && done[cursor].load(std::memory_order_acquire)) ++cursor;
          const Best<S> b = sh.snapshot();
          // A proven bound of every candidate not yet ruled out: the least
          // bound of the cells never taken (the frontier is sorted) and the
          // floor of each cell taken and not done (what is left of it).
          float open = -kInf;
          if (sorted) {
            const std::size_t taken = std::min(sh.next.load(std::memory_order_acquire), frontier.size());
            open = taken < frontier.size() ? boundKey(frontier[taken].lb) : kInf;
            for (std::size_t k = cursor; k < taken; ++k)
              if (!done[k].load(std::memory_order_acquire))
                open = std::min(open, floors[k].load(std::memory_order_relaxed));
          }
          print_("  # Progress: work=%llu best=%e bound=%e\n", static_cast<unsigned long long>(sh.work.load()),
                 b.have ? double(b.value) : double(kInf),
                 double(b.have ? std::min(open, b.value) : open));
          if (sorted && ph.space > 0.0)
            print_("  # Ruled out: %.6f of the space\n", std::min(1.0, sh.ruled.load() / ph.space));
        }
      }
    }
    scope.join();
    if (sh.failure) std::rethrow_exception(sh.failure);
    float pending = kInf;
    for (auto& w : workers) {
      w->flushWork();
      pending = std::min(pending, w->pending());
    }
    workers.clear();
    if (interrupted) return false;
    const Best<S> b = sh.snapshot();
    if (!b.have) {
      // Nothing admissible, or nothing within the distance limit (a halt
      // needs a candidate, so this search ran to its end).
      if (sp_.limited) printNoneWithin();
      return true;
    }
    // Frontier cells never taken.
    for (std::size_t k = sh.next.load(); k < frontier.size(); ++k)
      pending = std::min(pending, boundKey(frontier[k].lb));
    any = true;
    std::memcpy(out.tuple, b.tuple, sizeof(std::int32_t) * 2 * S);
    out.value = b.value;
    // Every cell left unexplored by the halt has left its bound in pending.
    out.finished = !(pending < kInf);
    out.bound = out.finished ? b.value : std::min(b.value, pending);
    const std::uint64_t w = sh.work.load();
    out.work = w;
    if (out.finished) {
      print_("  # Exact%4llu: ", static_cast<unsigned long long>(w));
      printCandidate(out);
    } else {
      print_("  # Stopped at work %llu (maxIter): best so far ", static_cast<unsigned long long>(w));
      printCandidate(out);
      print_("  # Proven lower bound: %e\n", double(out.bound));
    }
    return true;
  }

  // The segments of L .. longestSegment() frames of every sequence.
  std::uint64_t segments() const {
    std::uint64_t v = 0;
    for (int s = 0; s < S; ++s)
      v += std::uint64_t(std::max(0, sp_.bMaxOf[s])) * std::uint64_t(sp_.longestSegment() - sp_.L + 1);
    return v;
  }

  // About how many begin tuples the rules allow (each sequence's begins,
  // the others' within the offset or T of the first's).
  double beginTuples() const {
    double v = double(std::max(1, sp_.bMaxOf[0]));
    for (int s = 1; s < S; ++s) {
      const double own = double(std::max(1, sp_.bMaxOf[s]));
      const double near = sp_.offsets.on ? 2.0 * double(sp_.offsets.offset) + 1.0 : 2.0 * double(sp_.T) + 1.0;
      v *= std::min(own, near);
    }
    return v;
  }

  // Cuts the narrowed root into cells for the workers (several per thread,
  // so that they stay busy to the end); the workers bound and sort them
  // (FirstPhase).
  void buildFrontier(const Cell<S>& root, std::vector<FrontierCell<S>>& out, FirstPhase<S>& ph) {
    // About one cell per 256 begin-and-shift pairs (large enough that the
    // rows a cell prepares serve many of its begin tuples, small enough
    // that the sorted frontier orders a long search; 64 for a measure that
    // keeps small leaves), between 64 per thread and 4096;
    // a small space (up to 2^18 begin, shift and length triples) is cut
    // down to its small cells, which the frontier then holds in bound order.
    const std::size_t perThreads = std::size_t(std::max(2u, p_.threads)) * kFrontierPerThread;
    const std::size_t pairs = std::size_t(std::max(1, sp_.bMax)) * std::size_t(sp_.T + 1);
    const std::size_t bySize = pairs * std::size_t(sp_.T + 1) <= (std::size_t(1) << 18) ? kFrontierMax : pairs / (bigLeafOf(D) > Explorer<S, D, B>::kLeaf ? 256 : 64);
    std::size_t target = std::max(perThreads, std::min<std::size_t>(kFrontierMax, bySize));
    std::size_t dives = kDives;
    // A small work limit: a frontier and dives within it (one dive always,
    // for a first candidate).
    if (p_.maxWork && p_.maxWork < 4 * target) {
      target = std::max<std::size_t>(1, std::size_t(p_.maxWork / 4));
      dives = std::max<std::size_t>(1, std::min<std::size_t>(kDives, std::size_t(p_.maxWork / 256)));
    }
    // Under a distance limit each level's cells are bounded as they are cut
    // and those beyond the limit dropped, so that a pair with nothing within
    // it (most pairs of a collection under its top-K cutoff) is done after a
    // few hundred bounds instead of a whole frontier's.
    std::unique_ptr<Valuer<S, D, B>> valuer;
    if (sp_.limited) valuer = std::make_unique<Valuer<S, D, B>>(sp_);
    auto within = [&](const Cell<S>& x) { return !valuer || !(valuer->bound(x, sp_.maxDist) > sp_.maxDist); };
    std::vector<Cell<S>> open, leaves;
    if (within(root)) open.push_back(root);
    const bool keepLastEnds = Explorer<S, D, B>::keepsLastEnds(sp_);
    while (!open.empty() && open.size() + leaves.size() < target) {
      std::vector<Cell<S>> next;
      for (const Cell<S>& x : open) {
        if (cellSize(x) <= Explorer<S, D, B>::kLeaf) {
          leaves.push_back(x);
          continue;
        }
        Cell<S> a, b;
        halve(x, a, b, 1, INT_MAX, keepLastEnds);
        if (narrow(sp_, a) && within(a)) next.push_back(a);
        if (narrow(sp_, b) && within(b)) next.push_back(b);
      }
      open.swap(next);
    }
    open.insert(open.end(), leaves.begin(), leaves.end());
    out.reserve(open.size());
    for (const Cell<S>& x : open) {
      FrontierCell<S> f;
      f.cell = x;
      f.lb = 0.0f;
      out.push_back(f);
    }
    ph.cells = out.size();
    ph.dives = dives;
    // Under `longest` cells are ordered by their lengths: no best-first
    // pass. A small work limit: none either. The budget grows with the
    // begin tuples: the hulls single out the least cells once their ranges
    // of begins are a few hundred frames wide, and there are about that
    // many such cells (one split in 2^15 begin tuples), up to 2^20 splits
    // (64 MB of frontier).
    const double tuples = beginTuples();
    const std::size_t budget = std::size_t(std::min(tuples / 32768.0, double(1 << 20)));
    ph.refine = sp_.longest || (p_.maxWork && p_.maxWork < 16 * budget) || budget < 64 ? 0 : budget;
    ph.limited = sp_.limited;
    ph.maxDist = sp_.maxDist;
  }

  Space<S>& sp_;
  Params p_;
  PrintFn print_;
  PollFn stop_;
};

template <int S, Measure D, Build B>
Outcome runRounds(Space<S>& sp, const Params& p, PrintFn print, PollFn stop, const WriteFn& write,
                  int* found) {
  RoundRunner<S, D, B> r(sp, p, print, stop);
  return r.run(write, found);
}

// The bound of the cell bl..eh after narrowing; +Inf when nothing is left.
template <int S, Measure D, Build B>
float boundOfCell(Space<S>& sp, const int* bl, const int* bh, const int* el, const int* eh) {
  Cell<S> x;
  for (int s = 0; s < S; ++s) {
    x.bl[s] = bl[s];
    x.bh[s] = bh[s];
    x.el[s] = el[s];
    x.eh[s] = eh[s];
  }
  if (!narrow(sp, x)) return kInf;
  if (readsIndex(D) && !sp.index[0]) buildIndexes(sp, usesNorm(D));
  Valuer<S, D, B> v(sp);
  return v.bound(x, kInf);
}

}  // namespace somri::exact

#endif
