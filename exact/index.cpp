// The per-sequence index: building its levels and reading a cell's hull.
#include "exact/index.h"

#include "exact/measure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace somri::exact {

namespace {

constexpr float kPosInf = std::numeric_limits<float>::infinity();

// The union of two hulls into the first.
inline void merge(float const* lo2, float const* hi2, int M, float* lo, float* hi) {
  for (int i = 0; i < M; ++i) {
    lo[i] = lo2[i] < lo[i] ? lo2[i] : lo[i];
    hi[i] = hi2[i] > hi[i] ? hi2[i] : hi[i];
  }
}

}  // namespace

void SegmentIndex::shape(Level& v, int wb, int we) const {
  v.wb = wb;
  v.we = we;
  const int bMax = n_ - L_ + 1;
  v.blocks = int((std::int64_t(bMax) + wb - 1) / wb);
  v.first.assign(std::size_t(v.blocks), 0);
  v.count.assign(std::size_t(v.blocks), 0);
  v.at.assign(std::size_t(v.blocks) + 1, 0);
  std::size_t tiles = 0;
  for (int j = 0; j < v.blocks; ++j) {
    const int b0 = int(std::int64_t(j) * wb + 1), b1 = int(std::min<std::int64_t>(bMax, std::int64_t(j + 1) * wb));
    const int eLo = b0 + L_ - 1, eHi = int(std::min<std::int64_t>(n_, std::int64_t(b1) + Lmax_ - 1));
    const int k0 = (eLo - 1) / we, k1 = (eHi - 1) / we;
    v.first[std::size_t(j)] = k0;
    v.count[std::size_t(j)] = k1 - k0 + 1;
    v.at[std::size_t(j)] = tiles;
    tiles += std::size_t(k1 - k0 + 1);
  }
  v.at[std::size_t(v.blocks)] = tiles;
  v.lo.assign(tiles * std::size_t(M_), kPosInf);
  v.hi.assign(tiles * std::size_t(M_), -kPosInf);
}

void SegmentIndex::fillBase(float const* S, bool norm, int bFrom, int bTo) {
  Level& base = levels_.front();
  const int M = M_;
  const int lengths = Lmax_ - L_ + 1;
  const std::ptrdiff_t stride = lengths;
  std::vector<float> v(std::size_t(M) * std::size_t(lengths));
  std::vector<float> r(static_cast<std::size_t>(lengths));
  std::vector<float> seg(v.size());  // the same segment by segment
  for (int b = bFrom; b <= bTo; ++b) {
    const int j = (b - 1) / base.wb;
    const int e0 = b + L_ - 1;
    const int count = int(std::min<std::int64_t>(n_, std::int64_t(b) + Lmax_ - 1)) - e0 + 1;
    // The segments' normalised bins, bin-major, formed as the leaf scan
    // forms them.
    if (norm)
      prepareRow<Measure::Inner, Build::Lists>(S, M, b, e0, count, stride, v.data(), nullptr, nullptr, r.data());
    else
      prepareRow<Measure::L1, Build::Lists>(S, M, b, e0, count, stride, v.data(), nullptr, nullptr, r.data());
    // A NaN bin leaves its tile's interval unbounded; rows without one (all
    // but broken inputs) take the plain pass.
    bool nan = false;
    for (int i = 0; i < M; ++i) {
      float const* row = v.data() + std::size_t(i) * std::size_t(stride);
      int bad = 0;
      for (int c = 0; c < count; ++c) {
        bad += row[c] != row[c] ? 1 : 0;
        seg[std::size_t(c) * std::size_t(M) + std::size_t(i)] = row[c];
      }
      nan = nan || bad != 0;
    }
    for (int k = 0; k < count;) {
      const int tile = (e0 + k - 1) / base.we;
      const int stop = int(std::min<std::int64_t>(count, std::int64_t(tile) * base.we + base.we - e0 + 1));
      const std::size_t t = base.at[std::size_t(j)] + std::size_t(tile - base.first[std::size_t(j)]);
      float* lo = base.lo.data() + t * std::size_t(M);
      float* hi = base.hi.data() + t * std::size_t(M);
      for (int c = k; c < stop; ++c) {
        float const* col = seg.data() + std::size_t(c) * std::size_t(M);
        if (!nan) {
          for (int i = 0; i < M; ++i) {
            const float x = col[i];
            lo[i] = x < lo[i] ? x : lo[i];
            hi[i] = x > hi[i] ? x : hi[i];
          }
        } else {
          for (int i = 0; i < M; ++i) {
            const float x = col[i];
            if (x != x) {
              lo[i] = -kPosInf;
              hi[i] = kPosInf;
            } else {
              lo[i] = x < lo[i] ? x : lo[i];
              hi[i] = x > hi[i] ? x : hi[i];
            }
          }
        }
      }
      k = stop;
    }
  }
}

void SegmentIndex::build(float const* S, int M, int n, int L, int Lmax, bool norm, unsigned threads,
                         std::size_t maxBytes) {
  M_ = M;
  n_ = n;
  L_ = L;
  Lmax_ = std::max(L, Lmax);
  levels_.clear();
  if (M < 1 || L < 1 || L > n) return;
  const int bMax = n - L + 1;
  // Level 0's tile, doubled while the index would take too much: its tiles
  // and the levels above, about half as many again.
  gb_ = kBeginBlock;
  ge_ = kEndBlock;
  for (;;) {
    const double blocks = double(bMax) / gb_ + 1.0;
    const double tiles = blocks * (double(gb_ + Lmax_ - L) / ge_ + 2.0);
    if (tiles * 1.5 * 2.0 * double(M) * sizeof(float) <= double(maxBytes) || gb_ >= (1 << 20)) break;
    gb_ *= 2;
    ge_ *= 2;
  }
  levels_.emplace_back();
  shape(levels_.back(), gb_, ge_);
  // Blocks of begins to the threads (each writes only its blocks' tiles),
  // where there is enough to share; a thread the system will not start
  // leaves its blocks to this one.
  const std::uint64_t segments = std::uint64_t(bMax) * std::uint64_t(Lmax_ - L + 1);
  const unsigned use = segments < (1u << 14) ? 1u : std::max(1u, std::min(threads, 64u));
  const int blocks = levels_.front().blocks;
  const int per = (blocks + int(use) - 1) / int(use);
  std::vector<std::thread> pool;
  std::exception_ptr failure;
  std::mutex mu;
  auto part = [&](int t) {
    try {
      const std::int64_t from = std::int64_t(t) * per * gb_ + 1;
      const std::int64_t to = std::min<std::int64_t>(bMax, std::int64_t(t + 1) * per * gb_);
      if (from <= to) fillBase(S, norm, int(from), int(to));
    } catch (...) {
      std::lock_guard<std::mutex> lock(mu);
      if (!failure) failure = std::current_exception();
    }
  };
  int done = 1;
  for (unsigned t = 1; t < use; ++t) {
    try {
      pool.emplace_back(part, int(t));
    } catch (const std::system_error&) {
      break;
    }
    done = int(t) + 1;
  }
  part(0);
  for (int t = done; t < int(use); ++t) part(t);
  for (auto& th : pool) th.join();
  if (failure) std::rethrow_exception(failure);
  // Each level the union of the one below, two by two in begins and ends.
  while (levels_.back().blocks > 1 && levels_.size() < 24) {
    Level up;
    const Level& low = levels_.back();
    shape(up, 2 * low.wb, 2 * low.we);
    for (int j = 0; j < low.blocks; ++j) {
      const int J = j >> 1;
      for (int c = 0; c < low.count[std::size_t(j)]; ++c) {
        const int K = (low.first[std::size_t(j)] + c) >> 1;
        const int off = K - up.first[std::size_t(J)];
        // The parent's tiles cover its children's (the same floors); kept
        // as a check so that a write can never leave the array.
        if (off < 0 || off >= up.count[std::size_t(J)]) continue;
        const std::size_t from = (low.at[std::size_t(j)] + std::size_t(c)) * std::size_t(M);
        const std::size_t to = (up.at[std::size_t(J)] + std::size_t(off)) * std::size_t(M);
        merge(low.lo.data() + from, low.hi.data() + from, M, up.lo.data() + to, up.hi.data() + to);
      }
    }
    levels_.push_back(std::move(up));
  }
}

std::size_t SegmentIndex::bytes() const {
  std::size_t b = 0;
  for (const Level& v : levels_)
    b += (v.lo.size() + v.hi.size()) * sizeof(float) +
         (v.first.size() + v.count.size()) * sizeof(int) + v.at.size() * sizeof(std::size_t);
  return b;
}

void SegmentIndex::tighten(int bl, int bh, int el, int eh, float* lo, float* hi, float* scratch) const {
  const int M = M_;
  // The finest level at which the cell meets at most kTileBudget tiles.
  std::size_t pick = levels_.size() - 1;
  for (std::size_t k = 0; k < levels_.size(); ++k) {
    const Level& v = levels_[k];
    const long rows = long((bh - 1) / v.wb) - long((bl - 1) / v.wb) + 1;
    const long cols = long((eh - 1) / v.we) - long((el - 1) / v.we) + 1;
    if (rows * cols <= kTileBudget) {
      pick = k;
      break;
    }
  }
  const Level& v = levels_[pick];
  float* hl = scratch;
  float* hh = scratch + M;
  for (int i = 0; i < M; ++i) {
    hl[i] = kPosInf;
    hh[i] = -kPosInf;
  }
  const int j0 = std::max(0, (bl - 1) / v.wb), j1 = std::min(v.blocks - 1, (bh - 1) / v.wb);
  const int k0 = (el - 1) / v.we, k1 = (eh - 1) / v.we;
  for (int j = j0; j <= j1; ++j) {
    const int f = v.first[std::size_t(j)];
    const int a = std::max(k0, f), z = std::min(k1, f + v.count[std::size_t(j)] - 1);
    for (int k = a; k <= z; ++k) {
      const std::size_t t = (v.at[std::size_t(j)] + std::size_t(k - f)) * std::size_t(M);
      merge(v.lo.data() + t, v.hi.data() + t, M, hl, hh);
    }
  }
  // Both intervals hold every candidate's bin: so does their intersection.
  // A NaN in lo or hi (an overflow in the envelope) stays: it proves nothing.
  for (int i = 0; i < M; ++i) {
    lo[i] = hl[i] > lo[i] ? hl[i] : lo[i];
    hi[i] = hh[i] < hi[i] ? hh[i] : hi[i];
  }
}

namespace {

struct CacheEntry {
  std::uint64_t hash;
  int M, n, L, Lmax;
  bool norm;
  std::vector<float> image;
  std::shared_ptr<const SegmentIndex> index;
  std::size_t bytes;
};

std::uint64_t imageHash(float const* S, std::size_t count) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ count;
  for (std::size_t k = 0; k < count; ++k) {
    std::uint32_t w;
    std::memcpy(&w, S + k, sizeof w);
    h = (h ^ w) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  return h;
}

}  // namespace

std::shared_ptr<const SegmentIndex> sharedIndex(float const* S, int M, int n, int L, int Lmax, bool norm,
                                                unsigned threads) {
  static std::mutex mu;
  static std::list<CacheEntry> cache;  // most recently used first
  static std::size_t held = 0;
  const std::size_t count = std::size_t(n + 1) * std::size_t(M);
  const std::uint64_t h = imageHash(S, count);
  auto same = [&](const CacheEntry& e) {
    return e.hash == h && e.M == M && e.n == n && e.L == L && e.Lmax == Lmax && e.norm == norm &&
           std::memcmp(e.image.data(), S, count * sizeof(float)) == 0;
  };
  {
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = cache.begin(); it != cache.end(); ++it)
      if (same(*it)) {
        cache.splice(cache.begin(), cache, it);
        return cache.front().index;
      }
  }
  auto ix = std::make_shared<SegmentIndex>();
  ix->build(S, M, n, L, Lmax, norm, threads);
  std::shared_ptr<const SegmentIndex> out = ix->empty() ? nullptr : std::shared_ptr<const SegmentIndex>(std::move(ix));
  const std::size_t bytes = (out ? out->bytes() : 0) + count * sizeof(float);
  if (!out || bytes > kIndexCacheBytes / 4) return out;
  std::lock_guard<std::mutex> lock(mu);
  for (const CacheEntry& e : cache)
    if (same(e)) return e.index;  // built meanwhile by another call
  cache.push_front(CacheEntry{h, M, n, L, Lmax, norm, std::vector<float>(S, S + count), out, bytes});
  held += bytes;
  while (held > kIndexCacheBytes && !cache.empty()) {
    held -= cache.back().bytes;
    cache.pop_back();
  }
  return out;
}

}  // namespace somri::exact
