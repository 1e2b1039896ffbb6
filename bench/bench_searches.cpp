// The best-first searches (somri2's and the three-way one): whole calls, the
// initial cover alone, and the search's own first bounds replayed alone.
#include "bench/bench.h"

#include <algorithm>

namespace somri {
namespace bench {
namespace {

// The regions a search bounds first (its cover, then its first iterations),
// recorded from a search of the same workload that stops after them, and
// replayed alone through a new bounder with the search's memo: the mean time
// of one of the search's own bounds, with nothing else around it.
class Recorder : public PairProblem<Build::Lists> {
 public:
  Recorder(const PairInputs& in, Dist dist, std::vector<Rset>& out)
      : PairProblem<Build::Lists>(in, dist, &quiet), out_(out) {}
  void bound(const Rset& r, float& lb, float& ub) {
    if (out_.size() < kRecorded) out_.push_back(r);
    PairProblem<Build::Lists>::bound(r, lb, ub);
  }

 private:
  std::vector<Rset>& out_;
};

const std::vector<Rset>& recorded(const Workload& w) {
  static std::map<std::string, std::vector<Rset>> cache;
  auto it = cache.find(w.name);
  if (it != cache.end()) return it->second;
  std::vector<Rset>& out = cache[w.name];
  out.reserve(kRecorded);
  const PlantedPair& p = pairData(w.n, w.M, w.L, w.T);
  Recorder rec(pairInputs(p, w), distFromName(w.dist, Build::Lists), out);
  SearchParams params;
  params.maxIter = std::uint32_t(kRecorded / 2);
  params.nRes = 1;
  params.isVerbose = false;
  Rounds<Recorder> rounds(rec, params, &quiet);
  rounds.run([](int, const SearchResult<State>&) {});
  return out;
}


// As for the pairwise searches: the first regions the three-way search
// bounds, replayed alone through a new bounder.
class TriRecorder : public TriProblem {
 public:
  TriRecorder(const TriInputs& in, std::vector<Cset>& out)
      : TriProblem(in, dist3FromName("l1"), &quiet), out_(out) {}
  void bound(const Cset& c, float& lb, float& ub) {
    if (out_.size() < kRecorded) out_.push_back(c);
    TriProblem::bound(c, lb, ub);
  }

 private:
  std::vector<Cset>& out_;
};

}  // namespace

void BM_Search(benchmark::State& st, Workload w) {
  const PlantedPair& p = pairData(w.n, w.M, w.L, w.T);
  const PairInputs in = pairInputs(p, w);
  SearchParams params;
  params.maxIter = 100000000;
  params.nRes = short(w.nRes);
  params.isVerbose = false;
  SearchOutcome out;
  double firstSum = 0;
  for (auto _ : st) {
    out.roundIters.clear();
    const auto t0 = Clock::now();
    out.found = runPairwise<Build::Lists>(
        in, distFromName(w.dist, Build::Lists), params, &quiet,
        [&](int j, const SearchResult<State>& r) {
          if (j == 0) {
            firstSum += since(t0);
            out.first = r.state.region;
            out.firstLb = r.state.lb;
          }
          out.roundIters.push_back(r.nIter);
        },
        &out.stats);
  }
  finishSearch(st, out, firstSum);
  gSearch[w.name] = out;
}

// Bounding the initial cover alone, as a search does it: a new bounder with
// the search's memo of segment sums, one bound per window.
void BM_Cover(benchmark::State& st, Workload w) {
  const PlantedPair& p = pairData(w.n, w.M, w.L, w.T);
  for (auto _ : st) {
    PairBounds pb(p.s1.S.data(), p.s2.S.data(), short(w.M), distFromName(w.dist, Build::Lists),
                  Build::Lists);
    pb.memoSegments(short(w.n), short(std::max(1, w.L - w.T)), short(std::min(w.n, w.L + w.T)));
    forEachWindow<4>(short(w.n), short(w.L), short(w.T), [&](Rset& r) {
      float lb, ub;
      pb(r, lb, ub);
      benchmark::DoNotOptimize(lb);
    });
  }
}

void BM_Replay(benchmark::State& st, Workload w) {
  const std::vector<Rset>& rs = recorded(w);
  const PlantedPair& p = pairData(w.n, w.M, w.L, w.T);
  for (auto _ : st) {
    PairBounds pb(p.s1.S.data(), p.s2.S.data(), short(w.M), distFromName(w.dist, Build::Lists),
                  Build::Lists);
    pb.memoSegments(short(w.n), short(std::max(1, w.L - w.T)), short(std::min(w.n, w.L + w.T)));
    for (const Rset& r : rs) {
      float lb, ub;
      pb(r, lb, ub);
      benchmark::DoNotOptimize(lb);
      benchmark::DoNotOptimize(ub);
    }
  }
  st.counters["regions"] = double(rs.size());
  gReplayed[w.name] = rs.size();
}

void BM_SearchThreeway(benchmark::State& st) {
  const TriInputs in = triInputs();
  SearchParams params;
  params.maxIter = 100000000;
  params.nRes = 3;
  params.isVerbose = false;
  SearchOutcome out;
  double firstSum = 0;
  for (auto _ : st) {
    out.roundIters.clear();
    const auto t0 = Clock::now();
    out.found = runThreeway(in, dist3FromName("l1"), params, &quiet,
                            [&](int j, const SearchResult<StateTri>& r) {
                              if (j == 0) {
                                firstSum += since(t0);
                                gTriFirst = r.state.region;
                                out.firstLb = r.state.lb;
                              }
                              out.roundIters.push_back(r.nIter);
                            },
                            &out.stats);
  }
  finishSearch(st, out, firstSum);
  gTri = out;
}

void BM_ReplayThreeway(benchmark::State& st) {
  static const std::vector<Cset> cs = [] {
    std::vector<Cset> out;
    out.reserve(kRecorded);
    TriRecorder rec(triInputs(), out);
    SearchParams params;
    params.maxIter = std::uint32_t(kRecorded / 2);
    params.nRes = 1;
    params.isVerbose = false;
    Rounds<TriRecorder> rounds(rec, params, &quiet);
    rounds.run([](int, const SearchResult<StateTri>&) {});
    return out;
  }();
  const PlantedTriple& t = triData();
  for (auto _ : st) {
    TriBounds tb(t.s[0].S.data(), t.s[1].S.data(), t.s[2].S.data(), short(kTriM),
                 dist3FromName("l1"));
    for (const Cset& c : cs) {
      float lb, ub;
      tb(c, lb, ub);
      benchmark::DoNotOptimize(lb);
      benchmark::DoNotOptimize(ub);
    }
  }
  st.counters["regions"] = double(cs.size());
  gTriReplayed = cs.size();
}

void BM_CoverThreeway(benchmark::State& st) {
  const PlantedTriple& t = triData();
  for (auto _ : st) {
    TriBounds tb(t.s[0].S.data(), t.s[1].S.data(), t.s[2].S.data(), short(kTriM),
                 dist3FromName("l1"));
    forEachWindow<6>(short(kTriN), short(kTriL), short(kTriT), [&](Cset& c) {
      float lb, ub;
      tb(c, lb, ub);
      benchmark::DoNotOptimize(lb);
    });
  }
}

}  // namespace bench
}  // namespace somri
