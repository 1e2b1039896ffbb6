// The exact search: depth-first branch and bound over boxes of candidates,
// on several threads that share only the best candidate so far.
//
// A box gives, per sequence s, a range of begins [bl, bh] and of ends
// [el, eh]. Before a box is bounded its ranges are narrowed to what an
// admissible candidate can use (narrow()): frames 1..n, segments of at least
// L frames, the four-values rule (B and E - L + 1 of every sequence within T
// of one another) where the module's cover has windows, and the forbidden
// intervals of each sequence (exclusion lists and earlier results). A box of
// at most kLeaf candidates is scanned: each candidate that passes every rule
// is valued exactly. A larger one is halved along its widest range; the
// halves are narrowed and bounded, and searched in the order of their
// bounds, each only while its bound can still beat the best candidate so
// far (a smaller value, or an equal one with a smaller tuple).
//
// Threads: the calling thread cuts the space into a frontier of boxes,
// bounds and sorts them, and hands them out in that order to the workers;
// it then polls the caller's stop function and prints progress while they
// run. The best candidate is kept under a mutex with a version counter;
// each worker prunes against its own copy, refreshed when the version moves
// (a stale copy prunes less, never wrongly). The least admissible candidate
// is unique under the tie rule, so the answer does not depend on the number
// of threads or on timing. Memory: the frontier, per-thread buffers of O(M)
// and a recursion of depth O(log of the space), whatever the iterations.
#include "exact/exact.h"

#include "exact/measure.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace somri::exact {

unsigned availableThreads() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return unsigned(n);
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// A segment [b, e] conflicts with a forbidden interval {s, x} when e > s and
// b < x. Exclusion intervals [s, x] of somri2 (a segment may end at s or
// begin at x) are {s, x}; those of somri3 (both end frames excluded) are
// {s - 1, x + 1}; an earlier result [rb, re] (no shared frame) is
// {rb - 1, re + 1}.
struct Forbid {
  int s, x;
};

template <int S>
struct Box {
  int bl[S], bh[S], el[S], eh[S];
};

// The candidate tuple (B1, E1, B2, E2[, B3, E3]) and the tie rule.
template <int S>
struct Best {
  float value = kInf;
  short tuple[2 * S] = {};
  bool have = false;
};

template <int S>
bool tupleLess(const short* a, const short* b) {
  for (int k = 0; k < 2 * S; ++k)
    if (a[k] != b[k]) return a[k] < b[k];
  return false;
}

// Minimum over ranges of a fixed array, O(1) per query (sparse table).
class RangeMin {
 public:
  void build(const std::vector<float>& v) {
    const std::size_t n = v.size();
    levels_.assign(1, v);
    for (std::size_t w = 1; 2 * w <= n; w *= 2) {
      const std::vector<float>& prev = levels_.back();
      std::vector<float> next(n - 2 * w + 1);
      for (std::size_t i = 0; i < next.size(); ++i) next[i] = std::min(prev[i], prev[i + w]);
      levels_.push_back(std::move(next));
    }
  }
  // REQUIRES: 0 <= a <= b < size.
  float query(int a, int b) const {
    const unsigned len = unsigned(b - a + 1);
    const int k = 31 - __builtin_clz(len);
    const std::vector<float>& l = levels_[k];
    return std::min(l[a], l[b - (1 << k) + 1]);
  }

 private:
  std::vector<std::vector<float>> levels_;
};

// What every worker reads: the images, the rules, the window minima.
template <int S>
struct Space {
  float const* img[S];
  int M = 0, n = 0, L = 0, T = 0;
  bool fourValues = true;  // the four-values rule applies
  int bMax = 0;            // the latest begin
  bool fourBuild = false;  // somri: inadmissible when overlapping a result in both sequences
  std::vector<Forbid> forbid[S];
  std::vector<std::array<int, 4>> results;  // somri: earlier results (b1, e1, b2, e2)
  RangeMin windowSum[S];   // offset sums of the length-L windows, by begin - 1
  RangeMin windowNorm[S];  // offset norms of the same
  bool norms = false;
  std::uint64_t maxWork = 0;  // 0: no limit
  float maxDist = kInf;       // only candidates of value at most this count
  bool limited = false;       // maxDist is finite
};

// Narrows a box to what an admissible candidate can use; false when nothing
// is left.
template <int S>
bool narrow(const Space<S>& sp, Box<S>& x) {
  const int L = sp.L, T = sp.T;
  for (int round = 0; round < 8; ++round) {
    bool changed = false;
    auto setMax = [&](int& v, int w) { if (w > v) { v = w; changed = true; } };
    auto setMin = [&](int& v, int w) { if (w < v) { v = w; changed = true; } };
    for (int s = 0; s < S; ++s) {
      setMax(x.bl[s], 1);
      setMin(x.bh[s], sp.bMax);
      setMin(x.eh[s], sp.n);
      setMax(x.el[s], L);
      setMax(x.el[s], x.bl[s] + L - 1);
      setMin(x.bh[s], x.eh[s] - L + 1);
      if (x.bl[s] > x.bh[s] || x.el[s] > x.eh[s]) return false;
    }
    if (sp.fourValues) {
      int loMax = INT_MIN, hiMin = INT_MAX;
      for (int s = 0; s < S; ++s) {
        loMax = std::max(loMax, std::max(x.bl[s], x.el[s] - L + 1));
        hiMin = std::min(hiMin, std::min(x.bh[s], x.eh[s] - L + 1));
      }
      for (int s = 0; s < S; ++s) {
        setMax(x.bl[s], loMax - T);
        setMin(x.bh[s], hiMin + T);
        setMax(x.el[s], loMax - T + L - 1);
        setMin(x.eh[s], hiMin + T + L - 1);
        if (x.bl[s] > x.bh[s] || x.el[s] > x.eh[s]) return false;
      }
    }
    // Keeps sequence s's segments clear of f where the box forces it: all
    // ends after f.s leave only begins from f.x on, all begins before f.x
    // only ends up to f.s. False when the box is left empty.
    auto keepClear = [&](int s, const Forbid& f) {
      if (x.eh[s] <= f.s || x.bl[s] >= f.x) return true;
      const bool allLate = x.el[s] > f.s, allEarly = x.bh[s] < f.x;
      if (allLate && allEarly) return false;
      if (allLate)
        setMax(x.bl[s], f.x);
      else if (allEarly)
        setMin(x.eh[s], f.s);
      return x.bl[s] <= x.bh[s] && x.el[s] <= x.eh[s];
    };
    for (int s = 0; s < S; ++s)
      for (const Forbid& f : sp.forbid[s])
        if (!keepClear(s, f)) return false;
    if constexpr (S == 2) {
      if (sp.fourBuild) {
        for (const auto& r : sp.results) {
          bool all[2], none[2];
          for (int s = 0; s < 2; ++s) {
            const int rb = r[2 * s], re = r[2 * s + 1];
            all[s] = x.el[s] >= rb && x.bh[s] <= re;
            none[s] = x.eh[s] < rb || x.bl[s] > re;
          }
          if (none[0] || none[1]) continue;
          if (all[0] && all[1]) return false;
          for (int s = 0; s < 2; ++s) {
            if (!all[1 - s]) continue;
            // Every segment of the other sequence overlaps the result: this
            // one must keep clear of it.
            if (!keepClear(s, Forbid{r[2 * s] - 1, r[2 * s + 1] + 1})) return false;
          }
        }
      }
    }
    if (!changed) return true;
  }
  return true;
}

template <int S>
std::uint64_t boxSize(const Box<S>& x) {
  std::uint64_t v = 1;
  for (int s = 0; s < S; ++s)
    v *= std::uint64_t(x.bh[s] - x.bl[s] + 1) * std::uint64_t(x.eh[s] - x.el[s] + 1);
  return v;
}

// Lowest corner of a box: no candidate of it has a smaller tuple.
template <int S>
void boxCorner(const Box<S>& x, short* t) {
  for (int s = 0; s < S; ++s) {
    t[2 * s] = short(x.bl[s]);
    t[2 * s + 1] = short(x.el[s]);
  }
}

// Halves a box along its widest range (the lower half keeps the mid-point).
template <int S>
void halve(const Box<S>& x, Box<S>& a, Box<S>& b) {
  int best = -1, which = 0, seq = 0;
  for (int s = 0; s < S; ++s) {
    const int wb = x.bh[s] - x.bl[s], we = x.eh[s] - x.el[s];
    if (wb > best) best = wb, which = 0, seq = s;
    if (we > best) best = we, which = 1, seq = s;
  }
  a = x;
  b = x;
  if (which == 0) {
    const int mid = (x.bl[seq] + x.bh[seq]) >> 1;
    a.bh[seq] = mid;
    b.bl[seq] = mid + 1;
  } else {
    const int mid = (x.el[seq] + x.eh[seq]) >> 1;
    a.eh[seq] = mid;
    b.el[seq] = mid + 1;
  }
}

// The best candidate shared by the workers.
template <int S>
struct Shared {
  std::mutex mu;
  Best<S> best;
  std::atomic<std::uint64_t> version{0};
  std::atomic<bool> have{false};
  std::atomic<bool> halt{false};       // stop now (interrupt, or the work limit with a candidate)
  std::atomic<std::uint64_t> work{0};  // flushed by the workers in batches
  std::atomic<std::size_t> next{0};    // next frontier box to take
  std::atomic<int> running{0};

  void offer(const Best<S>& b) {
    std::lock_guard<std::mutex> lock(mu);
    if (!best.have || b.value < best.value ||
        (b.value == best.value && tupleLess<S>(b.tuple, best.tuple))) {
      best = b;
      best.have = true;
      have.store(true, std::memory_order_release);
      version.fetch_add(1, std::memory_order_release);
    }
  }
  Best<S> snapshot() {
    std::lock_guard<std::mutex> lock(mu);
    return best;
  }
};

// Prepared segments of one sequence, direct-mapped by (b, e).
struct SegmentCache {
  int mask = 0;
  std::vector<int> keyB, keyE;  // keyB 0: empty
  std::vector<std::uint64_t> stamp;
  std::vector<float> v, wf, r;
  std::vector<double> w;

  void init(int slots, int M, bool wide, bool logs) {
    mask = slots - 1;
    keyB.assign(std::size_t(slots), 0);
    keyE.assign(std::size_t(slots), 0);
    stamp.assign(std::size_t(slots), 0);
    r.assign(std::size_t(slots), 0.0f);
    v.assign(std::size_t(slots) * M, 0.0f);
    if (wide) w.assign(std::size_t(slots) * M, 0.0);
    if (logs) wf.assign(std::size_t(slots) * M, 0.0f);
  }
  int slotOf(int b, int e) const {
    return int((std::uint32_t(b) * 2654435761u ^ std::uint32_t(e) * 40503u) >> 7) & mask;
  }
  void view(int slot, int M, float*& pv, double*& pw, float*& pwf) {
    const std::size_t at = std::size_t(slot) * M;
    pv = v.data() + at;
    pw = w.empty() ? nullptr : w.data() + at;
    pwf = wf.empty() ? nullptr : wf.data() + at;
  }
};

template <int S>
struct FrontierBox {
  Box<S> box;
  float lb;
  short corner[2 * S];
};

template <int S, Measure D, Build B>
class Worker {
 public:
  static constexpr int kLeaf = 64;

  Worker(const Space<S>& sp, Shared<S>& sh) : sp_(sp), sh_(sh) {
    const std::size_t M = std::size_t(sp.M);
    for (int s = 0; s < S; ++s) {
      G_[s].assign(M, 0.0f);
      g_[s].assign(M, 0.0f);
      lo_[s].assign(M, 0.0f);
      hi_[s].assign(M, 0.0f);
      if (usesLog(D) && B == Build::Lists) {
        wlo_[s].assign(M, 0.0);
        whi_[s].assign(M, 0.0);
      }
      if (D == Measure::KL && B == Build::Four) {
        wflo_[s].assign(M, 0.0f);
        wfhi_[s].assign(M, 0.0f);
      }
      segV_[s].assign(M * kLeaf, 0.0f);
      if (usesLog(D) && B == Build::Lists) segW_[s].assign(M * kLeaf, 0.0);
      if (D == Measure::KL && B == Build::Four) segWf_[s].assign(M * kLeaf, 0.0f);
    }
    hbuf_.assign(M, 0.0f);
    const std::size_t lanes = M * std::size_t(kLeaf + kLanes);
    laneV_.assign(lanes, 0.0f);
    if (usesLog(D) && B == Build::Lists) laneW_.assign(lanes, 0.0);
    if (D == Measure::KL && B == Build::Four) laneWf_.assign(lanes, 0.0f);
    laneR_.assign(std::size_t(kLeaf + kLanes), 1.0f);
    // Neighbouring small boxes share most of their segments: keep the
    // prepared ones, in about 1 MB per sequence at most.
    const std::size_t perSlot =
        M * (sizeof(float) + (usesLog(D) && B == Build::Lists ? sizeof(double) : 0) +
             (D == Measure::KL && B == Build::Four ? sizeof(float) : 0));
    int slots = 1024;
    while (slots > 16 && std::size_t(slots) * perSlot > (std::size_t(1) << 20)) slots /= 2;
    for (int s = 0; s < S; ++s)
      cache_[s].init(slots, M, usesLog(D) && B == Build::Lists, D == Measure::KL && B == Build::Four);
  }

  // The bound of a narrowed box; above `stopAbove` it may be a partial sum
  // (still a valid bound, and enough to prune).
  float bound(const Box<S>& x, float stopAbove) {
    ++work_;
    const int M = sp_.M;
    const std::ptrdiff_t m = M;
    EnvView env[S];
    for (int s = 0; s < S; ++s) {
      float const* img = sp_.img[s];
      float* G = G_[s].data();
      float* g = g_[s].data();
      const int bG = x.bl[s], eG = x.eh[s], bg = x.bh[s], eg = x.el[s];
      const bool empty = eg < bg;
      {
        float const* a = img + eG * m;
        float const* c = img + (bG - 1) * m;
        for (int i = 0; i < M; ++i) G[i] = a[i] - c[i];
      }
      if (empty) {
        for (int i = 0; i < M; ++i) g[i] = 0.0f;
      } else {
        float const* a = img + eg * m;
        float const* c = img + (bg - 1) * m;
        for (int i = 0; i < M; ++i) g[i] = a[i] - c[i];
      }
      // Begins of the length-L windows that start an allowed segment.
      const int w0 = x.bl[s], w1 = std::min(x.bh[s], x.eh[s] - sp_.L + 1);
      float* lo = lo_[s].data();
      float* hi = hi_[s].data();
      EnvView& e = env[s];
      e = EnvView{lo, hi, nullptr, nullptr, nullptr, nullptr, 0.0f};
      if constexpr (usesNorm(D)) {
        float qg = 0.0f;
        if (!empty) {
          for (int i = 0; i < M; ++i) qg = qg + g[i] * g[i];
          qg = std::sqrt(qg + kEps);
        } else {
          qg = kEps;
        }
        const float rmin = std::max(qg, sp_.windowNorm[s].query(w0 - 1, w1 - 1));
        if constexpr (D == Measure::Inner) {
          for (int i = 0; i < M; ++i) hi[i] = G[i] / rmin;
        } else {
          for (int i = 0; i < M; ++i) hi[i] = G[i];
        }
        e.r = rmin;
      } else {
        float sG = 0.0f, sg = 0.0f;
        if (empty) {
          for (int i = 0; i < M; ++i) sG = sG + G[i];
          sg = kEps;
        } else {
          for (int i = 0; i < M; ++i) {
            sG = sG + G[i];
            sg = sg + g[i];
          }
          sg = sg + kEps;
        }
        sG = sG + kEps;
        const float smin = std::max(sg, sp_.windowSum[s].query(w0 - 1, w1 - 1));
        for (int i = 0; i < M; ++i) {
          lo[i] = g[i] / sG;
          const float h = G[i] / smin;
          hi[i] = h < 1.0f ? h : 1.0f;
        }
        if constexpr (D == Measure::KL) {
          if constexpr (B == Build::Four) {
            float* a = wflo_[s].data();
            float* c = wfhi_[s].data();
            for (int i = 0; i < M; ++i) {
              a[i] = std::log(lo[i] + kEps);
              c[i] = std::log(hi[i] + kEps);
            }
            e.wflo = a;
            e.wfhi = c;
          } else {
            double* a = wlo_[s].data();
            double* c = whi_[s].data();
            for (int i = 0; i < M; ++i) {
              a[i] = std::log(static_cast<double>(lo[i] + kEps));
              c[i] = std::log(static_cast<double>(hi[i] + kEps));
            }
            e.wlo = a;
            e.whi = c;
          }
        } else if constexpr (D == Measure::Cross) {
          double* a = wlo_[s].data();
          for (int i = 0; i < M; ++i) a[i] = std::log(static_cast<double>(smin / (G[i] + kEps)));
          e.wlo = a;
        }
      }
    }
    return envelopeBound<D, B>(env[0], env[1], S == 3 ? &env[S - 1] : nullptr, M, stopAbove);
  }

  // Values every admissible candidate of a small box. The segments of each
  // sequence that can belong to an admissible candidate are prepared once;
  // those of the last sequence in lanes, so that the candidates that differ
  // only there are valued kLanes at a time.
  void scan(const Box<S>& x) {
    const int M = sp_.M;
    const int L = sp_.L;
    ++leaf_;
    int count[S];
    int segB[S][kLeaf], segE[S][kLeaf];
    SegView view[S][kLeaf];
    const int stride = kLeaf + kLanes;
    for (int s = 0; s < S; ++s) {
      partial_.clear();
      for (const Forbid& f : sp_.forbid[s])
        if (x.eh[s] > f.s && x.bl[s] < f.x) partial_.push_back(f);
      const bool last = s == S - 1;
      int c = 0;
      for (int b = x.bl[s]; b <= x.bh[s]; ++b) {
        for (int e = std::max(x.el[s], b + L - 1); e <= x.eh[s]; ++e) {
          bool ok = true;
          for (const Forbid& f : partial_)
            if (e > f.s && b < f.x) {
              ok = false;
              break;
            }
          if (!ok) continue;
          // From the cache of prepared segments when it holds [b, e];
          // else prepared into the slot it takes (or, when that slot holds
          // a segment of this same box, into the box's own buffer).
          SegmentCache& cache = cache_[s];
          const int slot = cache.slotOf(b, e);
          float* v;
          double* w;
          float* wf;
          float r = 0.0f;
          if (slot >= 0 && cache.keyB[slot] == b && cache.keyE[slot] == e) {
            cache.stamp[slot] = leaf_;
            cache.view(slot, M, v, w, wf);
            r = cache.r[slot];
          } else {
            if (slot >= 0 && cache.stamp[slot] != leaf_) {
              cache.keyB[slot] = b;
              cache.keyE[slot] = e;
              cache.stamp[slot] = leaf_;
              cache.view(slot, M, v, w, wf);
            } else {
              const std::size_t at = std::size_t(c) * M;
              v = segV_[s].data() + at;
              w = segW_[s].empty() ? nullptr : segW_[s].data() + at;
              wf = segWf_[s].empty() ? nullptr : segWf_[s].data() + at;
            }
            prepareSegment<D, B>(sp_.img[s], M, b, e, hbuf_.data(), v, w, wf, r);
            if (slot >= 0 && v != segV_[s].data() + std::size_t(c) * M) cache.r[slot] = r;
          }
          if (last) {
            for (int i = 0; i < M; ++i) laneV_[std::size_t(i) * stride + c] = v[i];
            if (w)
              for (int i = 0; i < M; ++i) laneW_[std::size_t(i) * stride + c] = w[i];
            if (wf)
              for (int i = 0; i < M; ++i) laneWf_[std::size_t(i) * stride + c] = wf[i];
            laneR_[c] = r;
          } else {
            view[s][c] = SegView{v, w, wf, r};
          }
          segB[s][c] = b;
          segE[s][c] = e;
          ++c;
        }
      }
      count[s] = c;
      if (c == 0) return;
    }
    const Lanes lanes{laneV_.data(), laneW_.empty() ? nullptr : laneW_.data(),
                      laneWf_.empty() ? nullptr : laneWf_.data(), laneR_.data(), stride};
    int idx[S] = {};
    float values[kLeaf + kLanes];
    for (;;) {
      {
        refresh();
        const float stop = threshold();
        const int n = count[S - 1];
        laneValues<D, B>(view[0][idx[0]], S == 3 ? &view[1][idx[1]] : nullptr, lanes, n, M, stop,
                         values);
        for (int k = 0; k < n; ++k) {
          idx[S - 1] = k;
          if (!admissibleCombo(segB, segE, idx)) continue;
          ++work_;
          const float v = values[k];
          if (local_.have && !(v <= local_.value)) continue;
          if (!local_.have && sp_.limited && !(v <= sp_.maxDist)) continue;
          Best<S> c;
          c.value = v;
          c.have = true;
          for (int s = 0; s < S; ++s) {
            c.tuple[2 * s] = short(segB[s][idx[s]]);
            c.tuple[2 * s + 1] = short(segE[s][idx[s]]);
          }
          if (!local_.have || v < local_.value || tupleLess<S>(c.tuple, local_.tuple)) {
            sh_.offer(c);
            local_ = sh_.snapshot();
            seen_ = sh_.version.load(std::memory_order_acquire);
          }
        }
      }
      idx[S - 1] = 0;
      int k = S - 2;
      while (k >= 0 && ++idx[k] == count[k]) idx[k--] = 0;
      if (k < 0) break;
    }
  }

  // Searches a narrowed box with bound lb. False when the search was halted
  // before the box was done; then pending_ holds a bound of what is left.
  bool explore(const Box<S>& x, float lb) {
    if (halted()) {
      pending_ = std::min(pending_, lb);
      return false;
    }
    refresh();
    if (pruned(x, lb)) return true;
    if (boxSize(x) <= std::uint64_t(kLeaf)) {
      scan(x);
      flushWork();
      return true;
    }
    Box<S> a, b;
    halve(x, a, b);
    const bool okA = narrow(sp_, a), okB = narrow(sp_, b);
    const float stop = threshold();
    const float la = okA ? bound(a, stop) : kInf;
    const float lbB = okB ? bound(b, stop) : kInf;
    const bool bFirst = lbB < la;
    const Box<S>& first = bFirst ? b : a;
    const Box<S>& second = bFirst ? a : b;
    const float l1 = bFirst ? lbB : la, l2 = bFirst ? la : lbB;
    const bool ok1 = bFirst ? okB : okA, ok2 = bFirst ? okA : okB;
    if (ok1 && !explore(first, l1)) {
      if (ok2) pending_ = std::min(pending_, l2);
      return false;
    }
    if (ok2 && !explore(second, l2)) return false;
    return true;
  }

  // Follows the half of the smaller bound down to a small box and values
  // its candidates: a quick first candidate, before any box is searched.
  void dive(Box<S> x) {
    while (boxSize(x) > std::uint64_t(kLeaf)) {
      Box<S> a, b;
      halve(x, a, b);
      const bool okA = narrow(sp_, a), okB = narrow(sp_, b);
      if (!okA && !okB) return;
      if (!okA) { x = b; continue; }
      if (!okB) { x = a; continue; }
      const float la = bound(a, kInf), lbB = bound(b, kInf);
      // Under a distance limit a dive ends where both halves exceed it.
      if (sp_.limited && la > sp_.maxDist && lbB > sp_.maxDist) return;
      x = lbB < la ? b : a;
    }
    scan(x);
  }

  void run(const std::vector<FrontierBox<S>>& frontier, std::vector<std::atomic<bool>>& done) {
    for (;;) {
      const std::size_t k = sh_.next.fetch_add(1, std::memory_order_relaxed);
      if (k >= frontier.size()) break;
      const FrontierBox<S>& f = frontier[k];
      const bool finished = explore(f.box, f.lb);
      if (finished) done[k].store(true, std::memory_order_release);
      if (!finished) break;
    }
    flushWork();
  }

  float pending() const { return pending_; }

  void flushWork() {
    if (work_) {
      sh_.work.fetch_add(work_, std::memory_order_relaxed);
      work_ = 0;
    }
  }

 private:
  bool halted() {
    if (++checks_ % 64 == 0) {
      flushWork();
      if (sp_.maxWork && sh_.have.load(std::memory_order_relaxed) &&
          sh_.work.load(std::memory_order_relaxed) >= sp_.maxWork)
        sh_.halt.store(true, std::memory_order_relaxed);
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

  // What a box's bound must stay at or below to be opened: the best value
  // so far, else the distance limit (+Inf without one).
  float threshold() const { return local_.have ? local_.value : sp_.maxDist; }

  bool pruned(const Box<S>& x, float lb) const {
    if (!local_.have) return lb > sp_.maxDist;
    if (lb > local_.value) return true;
    if (lb < local_.value) return false;
    short c[2 * S];
    boxCorner<S>(x, c);
    return !tupleLess<S>(c, local_.tuple);
  }

  bool admissibleCombo(int segB[][kLeaf], int segE[][kLeaf], const int* idx) const {
    if (sp_.fourValues) {
      int lo = INT_MAX, hi = INT_MIN;
      for (int s = 0; s < S; ++s) {
        const int u1 = segB[s][idx[s]], u2 = segE[s][idx[s]] - sp_.L + 1;
        lo = std::min(lo, std::min(u1, u2));
        hi = std::max(hi, std::max(u1, u2));
      }
      if (hi - lo > sp_.T) return false;
    }
    if constexpr (S == 2) {
      if (sp_.fourBuild) {
        const int b1 = segB[0][idx[0]], e1 = segE[0][idx[0]];
        const int b2 = segB[1][idx[1]], e2 = segE[1][idx[1]];
        for (const auto& r : sp_.results)
          if (e1 >= r[0] && b1 <= r[1] && e2 >= r[2] && b2 <= r[3]) return false;
      }
    }
    return true;
  }

  const Space<S>& sp_;
  Shared<S>& sh_;
  Best<S> local_;
  std::uint64_t seen_ = ~std::uint64_t(0);
  std::uint64_t work_ = 0;
  std::uint64_t checks_ = 0;
  float pending_ = kInf;
  std::vector<float> G_[S], g_[S], lo_[S], hi_[S], wflo_[S], wfhi_[S];
  std::vector<double> wlo_[S], whi_[S];
  std::vector<float> segV_[S], segWf_[S];
  std::vector<double> segW_[S];
  std::vector<float> hbuf_;
  SegmentCache cache_[S];
  std::uint64_t leaf_ = 0;  // the small box being scanned (cache slots it uses carry it)
  std::vector<float> laneV_, laneWf_, laneR_;
  std::vector<double> laneW_;
  std::vector<Forbid> partial_;
};

// Offset sums (or norms) of the length-L windows of one image, by begin.
std::vector<float> windowValues(float const* S, int M, int n, int L, bool norm) {
  std::vector<float> out;
  if (n - L + 1 <= 0) return out;
  out.resize(std::size_t(n - L + 1));
  const std::ptrdiff_t m = M;
  for (int b = 1; b + L - 1 <= n; ++b) {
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

// The rounds of one call, for S sequences under measure D (build B).
template <int S, Measure D, Build B>
class Rounds {
 public:
  static constexpr std::size_t kFrontier = 4096;  // boxes handed out, at least
  static constexpr std::size_t kDives = 16;
  Rounds(Space<S>& sp, const Params& p, PrintFn print, StopFn stop)
      : sp_(sp), p_(p), print_(print), stop_(stop) {
    sp_.maxWork = p.maxWork;
    sp_.maxDist = p.maxDist;
    sp_.limited = !(p.maxDist == kInf);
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
  }

  // One round. False when the caller's stop function ended it.
  bool round(Result& out, bool& any) {
    any = false;
    if (stop_ && stop_()) return false;
    if (p_.isVerbose) print_("+ Running exact search (%u threads)..\n", p_.threads);
    Box<S> root;
    for (int s = 0; s < S; ++s) {
      root.bl[s] = 1;
      root.bh[s] = sp_.bMax;
      root.el[s] = sp_.L;
      root.eh[s] = sp_.n;
    }
    Shared<S> sh;
    overLimit_ = false;
    std::vector<FrontierBox<S>> frontier;
    if (sp_.bMax >= 1 && sp_.L <= sp_.n && narrow(sp_, root)) buildFrontier(root, sh, frontier);
    if (frontier.empty()) {
      if (overLimit_) printNoneWithin();
      return true;
    }

    std::vector<std::atomic<bool>> done(frontier.size());
    for (auto& d : done) d.store(false);
    const unsigned nThreads = std::max(1u, p_.threads);
    std::vector<std::unique_ptr<Worker<S, D, B>>> workers;
    std::vector<std::thread> threads;
    workers.reserve(nThreads);
    for (unsigned t = 0; t < nThreads; ++t)
      workers.push_back(std::make_unique<Worker<S, D, B>>(sp_, sh));
    std::atomic<unsigned> active{nThreads};
    std::mutex wakeMu;
    std::condition_variable wake;
    // A thread the system will not start leaves its share to the others;
    // with none at all the calling thread searches alone (without polls).
    for (unsigned t = 0; t < nThreads; ++t) {
      try {
        threads.emplace_back([&, t] {
          workers[t]->run(frontier, done);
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
    if (threads.empty()) workers[0]->run(frontier, done);
    bool interrupted = false;
    bool limited = false;  // the supervisor saw the work limit
    auto lastPrint = std::chrono::steady_clock::now();
    std::size_t cursor = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(wakeMu);
        wake.wait_for(lock, std::chrono::milliseconds(20),
                      [&] { return active.load(std::memory_order_acquire) == 0; });
        if (active.load(std::memory_order_acquire) == 0) break;
      }
      if (!interrupted && stop_ && stop_()) {
        interrupted = true;
        sh.halt.store(true);
      }
      // The workers check the limit too, as they flush their counts.
      if (!limited && p_.maxWork && sh.have.load() &&
          sh.work.load(std::memory_order_relaxed) >= p_.maxWork) {
        limited = true;
        sh.halt.store(true);
      }
      if (p_.isVerbose) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastPrint >= std::chrono::seconds(1)) {
          lastPrint = now;
          while (cursor < frontier.size() && done[cursor].load(std::memory_order_acquire)) ++cursor;
          const Best<S> b = sh.snapshot();
          const float open = cursor < frontier.size() ? frontier[cursor].lb : kInf;
          print_("  # Progress: work=%u best=%e bound=%e\n",
                 unsigned(std::min<std::uint64_t>(sh.work.load(), 0xFFFFFFFFu)),
                 b.have ? double(b.value) : double(kInf),
                 double(b.have ? std::min(open, b.value) : open));
        }
      }
    }
    for (auto& th : threads) th.join();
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
    // Frontier boxes never taken.
    for (std::size_t k = sh.next.load(); k < frontier.size(); ++k)
      pending = std::min(pending, frontier[k].lb);
    any = true;
    std::memcpy(out.tuple, b.tuple, sizeof(short) * 2 * S);
    out.value = b.value;
    // Every box left unexplored by the halt has left its bound in pending.
    out.finished = !(pending < kInf);
    out.bound = out.finished ? b.value : std::min(b.value, pending);
    const std::uint64_t w = sh.work.load();
    out.work = std::int32_t(std::min<std::uint64_t>(w, std::uint64_t(INT32_MAX)));
    if (out.finished) {
      print_("  # Exact%4d: ", int(out.work));
      printCandidate(out);
    } else {
      print_("  # Stopped at work %u (maxIter): best so far ", unsigned(std::min<std::uint64_t>(w, 0xFFFFFFFFu)));
      printCandidate(out);
      print_("  # Proven lower bound: %e\n", double(out.bound));
    }
    return true;
  }

  // Cuts the narrowed root into boxes for the workers (several per thread,
  // so that they stay busy to the end), bounds and sorts them.
  void buildFrontier(const Box<S>& root, Shared<S>& sh, std::vector<FrontierBox<S>>& out) {
    std::size_t target = std::max<std::size_t>(kFrontier, std::size_t(std::max(1u, p_.threads)) * 64);
    std::size_t dives = kDives;
    // A small work limit: a frontier and dives within it (one dive always,
    // for a first candidate).
    if (p_.maxWork && p_.maxWork < 4 * target) {
      target = std::max<std::size_t>(1, std::size_t(p_.maxWork / 4));
      dives = std::max<std::size_t>(1, std::min<std::size_t>(kDives, std::size_t(p_.maxWork / 256)));
    }
    std::vector<Box<S>> open{root}, leaves;
    while (!open.empty() && open.size() + leaves.size() < target) {
      std::vector<Box<S>> next;
      for (const Box<S>& x : open) {
        if (boxSize(x) <= std::uint64_t(Worker<S, D, B>::kLeaf)) {
          leaves.push_back(x);
          continue;
        }
        Box<S> a, b;
        halve(x, a, b);
        if (narrow(sp_, a)) next.push_back(a);
        if (narrow(sp_, b)) next.push_back(b);
      }
      open.swap(next);
    }
    open.insert(open.end(), leaves.begin(), leaves.end());
    Worker<S, D, B> w(sp_, sh);
    out.reserve(open.size());
    for (const Box<S>& x : open) {
      FrontierBox<S> f;
      f.box = x;
      f.lb = w.bound(x, kInf);
      boxCorner<S>(x, f.corner);
      out.push_back(f);
    }
    w.flushWork();
    std::sort(out.begin(), out.end(), [](const FrontierBox<S>& a, const FrontierBox<S>& b) {
      if (a.lb != b.lb) return a.lb < b.lb;
      return tupleLess<S>(a.corner, b.corner);
    });
    // A first candidate to prune against: a dive from each of the most
    // promising boxes, always into the half of the smaller bound.
    // Boxes whose bound exceeds the distance limit are never opened.
    const std::size_t all = out.size();
    if (sp_.limited)
      out.erase(std::remove_if(out.begin(), out.end(),
                               [&](const FrontierBox<S>& f) { return f.lb > sp_.maxDist; }),
                out.end());
    overLimit_ = out.size() < all;
    for (std::size_t k = 0; k < out.size() && k < dives; ++k) w.dive(out[k].box);
    w.flushWork();
  }

  Space<S>& sp_;
  Params p_;
  PrintFn print_;
  StopFn stop_;
  bool overLimit_ = false;  // the frontier lost boxes to the distance limit
};

template <int S, Measure D, Build B>
Outcome runWith(Space<S>& sp, const Params& p, PrintFn print, StopFn stop, const WriteFn& write,
                int* found) {
  Rounds<S, D, B> r(sp, p, print, stop);
  return r.run(write, found);
}

template <int S>
void prepareWindows(Space<S>& sp) {
  for (int s = 0; s < S; ++s) {
    std::vector<float> v = windowValues(sp.img[s], sp.M, sp.n, sp.L, sp.norms);
    if (v.empty()) continue;
    if (sp.norms)
      sp.windowNorm[s].build(v);
    else
      sp.windowSum[s].build(v);
  }
}

template <int S, Measure D, Build B>
float boundOf(Space<S>& sp, const int* bl, const int* bh, const int* el, const int* eh) {
  Box<S> x;
  for (int s = 0; s < S; ++s) {
    x.bl[s] = bl[s];
    x.bh[s] = bh[s];
    x.el[s] = el[s];
    x.eh[s] = eh[s];
  }
  if (!narrow(sp, x)) return kInf;
  Shared<S> sh;
  Worker<S, D, B> w(sp, sh);
  return w.bound(x, kInf);
}

// The rules of a pairwise call (no exclusion lists yet); false when it has
// no candidates at all.
bool pairSpace(const PairInputs& in, Dist dist, Build build, Space<2>& sp) {
  sp.img[0] = in.S1;
  sp.img[1] = in.S2;
  sp.M = in.M;
  sp.n = in.n;
  sp.L = in.L;
  sp.T = in.T;
  sp.fourBuild = build == Build::Four;
  const int n = in.n, L = in.L, T = in.T;
  if (L < 1 || T < 0 || in.M < 1 || L > n) return false;
  if (n - L - T >= 0) {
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
  prepareWindows(sp);
  return true;
}

bool triSpace(const TriInputs& in, Space<3>& sp) {
  sp.img[0] = in.S1;
  sp.img[1] = in.S2;
  sp.img[2] = in.S3;
  sp.M = in.M;
  sp.n = in.n;
  sp.L = in.L;
  sp.T = in.T;
  const int n = in.n, L = in.L, T = in.T;
  if (L < 1 || T < 0 || in.M < 1 || n + 1 - L - T <= 0) return false;
  sp.fourValues = true;
  sp.bMax = n - L + 1;
  prepareWindows(sp);
  return true;
}

// Calls f(M, B) with the measure of the distance in the build as
// compile-time constants (std::integral_constant), or returns `none` for a
// distance the build does not know.
template <class R, class F>
R withPairMeasure(Dist dist, Build build, R none, F&& f) {
  using std::integral_constant;
  auto go = [&](auto b) -> R {
    using B = decltype(b);
    switch (dist) {
      case Dist::L1: return f(integral_constant<Measure, Measure::L1>{}, b);
      case Dist::L2: return f(integral_constant<Measure, Measure::L2>{}, b);
      case Dist::X2: return f(integral_constant<Measure, Measure::X2>{}, b);
      case Dist::Int: return f(integral_constant<Measure, Measure::Int>{}, b);
      case Dist::KL: return f(integral_constant<Measure, Measure::KL>{}, b);
      case Dist::Inner: return f(integral_constant<Measure, Measure::Inner>{}, b);
      case Dist::Cross:
        if constexpr (B::value == Build::Lists) return f(integral_constant<Measure, Measure::Cross>{}, b);
        break;
      case Dist::Cos:
        if constexpr (B::value == Build::Lists) return f(integral_constant<Measure, Measure::Cos>{}, b);
        break;
      default: break;
    }
    return none;
  };
  if (build == Build::Four) return go(integral_constant<Build, Build::Four>{});
  return go(integral_constant<Build, Build::Lists>{});
}

template <class R, class F>
R withTriMeasure(Dist3 dist, R none, F&& f) {
  using std::integral_constant;
  const integral_constant<Build, Build::Lists> b;
  switch (dist) {
    case Dist3::L1: return f(integral_constant<Measure, Measure::L1x3>{}, b);
    case Dist3::L2: return f(integral_constant<Measure, Measure::L2x3>{}, b);
    case Dist3::Int: return f(integral_constant<Measure, Measure::Intx3>{}, b);
    default: return none;
  }
}

}  // namespace

Outcome runPairwise(const PairInputs& in, Dist dist, Build build, const Params& p, PrintFn print,
                    StopFn stop, const WriteFn& write, int* found) {
  *found = 0;
  Space<2> sp;
  if (!pairSpace(in, dist, build, sp)) return Outcome::Done;
  if (build == Build::Lists) {
    for (int k = 0; k < in.K1; ++k) sp.forbid[0].push_back(Forbid{in.ex1[2 * k], in.ex1[2 * k + 1]});
    for (int k = 0; k < in.K2; ++k) sp.forbid[1].push_back(Forbid{in.ex2[2 * k], in.ex2[2 * k + 1]});
  }
  return withPairMeasure(dist, build, Outcome::Done, [&](auto m, auto b) {
    return runWith<2, decltype(m)::value, decltype(b)::value>(sp, p, print, stop, write, found);
  });
}

Outcome runThreeway(const TriInputs& in, Dist3 dist, const Params& p, PrintFn print, StopFn stop,
                    const WriteFn& write, int* found) {
  *found = 0;
  Space<3> sp;
  if (!triSpace(in, sp)) return Outcome::Done;
  const short* ex[3] = {in.ex1, in.ex2, in.ex3};
  const short K[3] = {in.K1, in.K2, in.K3};
  for (int s = 0; s < 3; ++s)
    for (int k = 0; k < K[s]; ++k)
      sp.forbid[s].push_back(Forbid{ex[s][2 * k] - 1, ex[s][2 * k + 1] + 1});
  return withTriMeasure(dist, Outcome::Done, [&](auto m, auto b) {
    return runWith<3, decltype(m)::value, decltype(b)::value>(sp, p, print, stop, write, found);
  });
}

namespace inspect {

float pairBound(const PairInputs& in, Dist dist, Build build, const int* bl, const int* bh,
                const int* el, const int* eh) {
  Space<2> sp;
  if (!pairSpace(in, dist, build, sp)) return kInf;
  return withPairMeasure(dist, build, kInf, [&](auto m, auto b) {
    return boundOf<2, decltype(m)::value, decltype(b)::value>(sp, bl, bh, el, eh);
  });
}

float triBound(const TriInputs& in, Dist3 dist, const int* bl, const int* bh, const int* el,
               const int* eh) {
  Space<3> sp;
  if (!triSpace(in, sp)) return kInf;
  return withTriMeasure(dist, kInf, [&](auto m, auto b) {
    return boundOf<3, decltype(m)::value, decltype(b)::value>(sp, bl, bh, el, eh);
  });
}

}  // namespace inspect
}  // namespace somri::exact
