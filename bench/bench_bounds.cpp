// The bounds on their own: vSum, the plain getBounds and the search's bounder
// (PairBounds), one call at a time.
#include "bench/bench.h"

#include <algorithm>
#include <map>
#include <memory>
#include <random>

namespace somri {
namespace bench {
namespace {

constexpr int kFrames = 2000;

// Images and regions for the bound benchmarks: 2000 frames of M bins, and
// 4096 regions such as a search meets (begins and ends cut down from
// windows of up to 61 frames at random, some with an empty smallest
// segment; every frame within the images).
struct BoundData {
  PlantedPair pair;
  std::vector<Rset> regions;
  std::vector<Rset> halves;  // split pairs: the two halves of each region in turn
};

const BoundData& boundData(int M) {
  static std::map<int, std::unique_ptr<BoundData>> cache;
  auto& slot = cache[M];
  if (slot) return *slot;
  slot = std::make_unique<BoundData>();
  BoundData& d = *slot;
  d.pair = plantedPair(11 + M, M, kFrames, 60, 60);
  std::mt19937 rng(5 + M);
  // The latest end is b + 59 + 15 + 60 <= kFrames.
  const int last = kFrames - 134;
  std::uniform_int_distribution<int> start(1, last), width(0, 60);
  while (d.regions.size() < 4096) {
    Rset r;
    const int i = start(rng), j = start(rng) % 61 + std::max(1, i - 30);
    const int base[2] = {i, std::min(j, last)};
    for (int s = 0; s < 2; ++s) {
      const int b = base[s], wb = width(rng), we = width(rng);
      r.lo[2 * s] = short(b);
      r.hi[2 * s] = short(b + wb);
      r.lo[2 * s + 1] = short(b + 59 + width(rng) / 4);
      r.hi[2 * s + 1] = short(r.lo[2 * s + 1] + we);
    }
    r.bValid = true;
    if (!isvalid(r, 60) || isUniqR(r)) continue;
    d.regions.push_back(r);
    Rset r1, r2;
    split(r, r1, r2);
    d.halves.push_back(r1);
    d.halves.push_back(r2);
  }
  return d;
}


// The search's bounder on unrelated regions one after another: no envelope
// of one region serves the next. Cold: without the memo of segment sums;
// search: with it, as a search sets it up (after the first pass over the
// regions every sum is memoised); split: the two halves of each split in
// turn, the pattern of a search (the unsplit sequence's envelope serves
// both).
void runPairBounds(benchmark::State& st, const std::string& name, bool memo, bool halves) {
  const int M = int(st.range(0));
  const BoundData& d = boundData(M);
  PairBounds pb(d.pair.s1.S.data(), d.pair.s2.S.data(), short(M),
                distFromName(name, Build::Lists), Build::Lists);
  if (memo) pb.memoSegments(short(kFrames), 1, 240);
  const std::vector<Rset>& rs = halves ? d.halves : d.regions;
  const std::size_t mask = rs.size() - 1;
  std::size_t k = 0;
  float lb = 0.0f, ub = 0.0f;
  for (auto _ : st) {
    pb(rs[k + zeroFrom(lb)], lb, ub);
    benchmark::DoNotOptimize(lb);
    benchmark::DoNotOptimize(ub);
    k = (k + 1) & mask;
  }
}

}  // namespace

// Independent calls one after another: they may overlap in the processor.
void BM_vSum(benchmark::State& st) {
  const int M = int(st.range(0));
  const BoundData& d = boundData(M);
  float const* x = d.pair.s1.S.data() + 100 * M;
  const short m = short(M);
  for (auto _ : st) {
    benchmark::DoNotOptimize(x);
    float s = vSum(x, m);
    benchmark::DoNotOptimize(s);
  }
}

// One vSum at a time: each call's input address depends on the previous
// result, so calls do not overlap. This is the time of one vSum's chain of
// M additions, which a bound also has to wait for.
void BM_vSumChained(benchmark::State& st) {
  const int M = int(st.range(0));
  const BoundData& d = boundData(M);
  float const* x = d.pair.s1.S.data() + 100 * M;
  const short m = short(M);
  float s = 0.0f;
  for (auto _ : st) {
    s = vSum(x + zeroFrom(s), m);
    benchmark::DoNotOptimize(s);
  }
}

// Every bound benchmark below runs one call at a time like BM_vSumChained:
// the next region's index depends on the previous lb.
void BM_getBounds(benchmark::State& st, std::string name) {
  const int M = int(st.range(0));
  const BoundData& d = boundData(M);
  float* S1 = const_cast<float*>(d.pair.s1.S.data());
  float* S2 = const_cast<float*>(d.pair.s2.S.data());
  const short m = short(M);
  std::size_t k = 0;
  float lb = 0.0f, ub = 0.0f;
  for (auto _ : st) {
    getBounds(S1, S2, m, d.regions[k + zeroFrom(lb)], lb, ub, name);
    benchmark::DoNotOptimize(ub);
    k = (k + 1) & 4095;
  }
}

void BM_PairBoundsCold(benchmark::State& st, std::string name) {
  runPairBounds(st, name, false, false);
}
void BM_PairBounds(benchmark::State& st, std::string name) {
  runPairBounds(st, name, true, false);
}
void BM_PairBoundsSplit(benchmark::State& st, std::string name) {
  runPairBounds(st, name, true, true);
}

}  // namespace bench
}  // namespace somri
