// The short tables somri_bench prints at the end: every number next to its
// floor or its baseline.
#include "bench/bench.h"

#include <algorithm>
#include <cstdio>

namespace somri {
namespace bench {
namespace {

// The name has to equal the one the benchmark ran under, since Collector::sec finds times by it:
// "BM_PairBounds", "l1" and 64 give "BM_PairBounds/l1/64".
std::string bname(const char* kind, const std::string& what, int M) {
  return std::string(kind) + "/" + what + "/" + std::to_string(M);
}

// The bounds: ns per call of each bound and distance, against one vSum.
void printBoundsTable(const Collector& c) {
  // The frame and region counts in this heading are fixed text, so a change to the benchmark's
  // setup has to be repeated here.
  std::printf("\nBounds: ns per call, one call at a time (each waits for the previous result),\n");
  std::printf("and in brackets the multiple of one vSum over the same M. getBounds = the plain\n");
  std::printf("call; cold = the search's bounder (PairBounds) without its memo of segment sums;\n");
  std::printf("search = with the memo, as in a search; split = the two halves of each split in\n");
  std::printf("turn, the search's own pattern. 2000 frames, 4096 regions.\n\n");
  std::printf("%-16s", "");
  for (int M : kMs) std::printf(" %15s", ("M=" + std::to_string(M)).c_str());
  // The divisors of the brackets below, one for each M. The heading walks the whole of kMs while
  // the value loops stop at 4, so the columns line up only while kMs holds four sizes.
  double vs[4];
  std::printf("\n%-16s", "vSum");
  for (int k = 0; k < 4; ++k) {
    // Times come in seconds, hence the 1e9. With 10 ns here, a bound of 35 ns prints as 35.0 with
    // 3.5 in its brackets.
    vs[k] = c.sec("BM_vSumChained/" + std::to_string(kMs[k])) * 1e9;
    std::printf(" %8.1f       ", vs[k]);
  }
  std::printf("\n%-16s", "vSum overlapped");
  for (int k = 0; k < 4; ++k) {
    const double ns = c.sec("BM_vSum/" + std::to_string(kMs[k])) * 1e9;
    std::printf(" %8.1f (%4.2f)", ns, ns / vs[k]);
  }
  std::printf("\n");
  for (const char* d : kNames) {
    const char* kinds[4] = {"BM_getBounds", "BM_PairBoundsCold", "BM_PairBounds",
                            "BM_PairBoundsSplit"};
    // Parallel to kinds: entry r of both describes the same row, so they must be reordered
    // together.
    const char* labels[4] = {"getBounds", "cold", "search", "split"};
    for (int r = 0; r < 4; ++r) {
      std::printf("%-6s %-9s", r == 0 ? d : "", labels[r]);
      for (int k = 0; k < 4; ++k) {
        const double ns = c.sec(bname(kinds[r], d, kMs[k])) * 1e9;
        // A negative time means there is none to show, and the scaling by 1e9 keeps its sign. The
        // dash fills 15 columns, the width of a value with its bracket.
        if (ns < 0)
          std::printf(" %15s", "-");
        else
          std::printf(" %8.1f (%4.1f)", ns, ns / vs[k]);
      }
      std::printf("\n");
    }
  }
}

// One row of the searches' table: a pairwise workload and, when its
// exhaustive baseline ran, the baseline's time and the check of the first
// result.
void printPairSearchRow(const Collector& c, const Workload& w) {
  auto it = gSearch.find(w.name);
  // Without a search outcome the row is left out; without a baseline it only ends early.
  if (it == gSearch.end()) return;
  const SearchOutcome& s = it->second;
  const double t = c.sec("BM_Search/" + w.name);
  // One pass of BM_Replay bounds all the recorded regions, so dividing by their number gives the
  // seconds for one bound. The maximum with 1 avoids a division by zero when no replay was
  // counted.
  const double one = c.sec("BM_Replay/" + w.name) / double(std::max<std::size_t>(1, gReplayed[w.name]));
  // What the search would take if it did nothing but bound: 200000 regions at 50 ns make a floor
  // of 10 ms, and a search of 15 ms then shows 1.50 under "x flr".
  const double floor = double(s.stats.bounded) * one;
  const double cover = c.sec("BM_Cover/" + w.name);
  std::printf("%-15s %8llu %8llu %8zu %9.1f %8.1f %7.2f %6.1f %8.1f %5.2f |", w.name.c_str(),
              (unsigned long long)s.stats.iterations, (unsigned long long)s.stats.bounded,
              s.stats.peakQueue, t * 1e3, s.firstSeconds * 1e3, cover * 1e3, one * 1e9,
              floor * 1e3, t / floor);
  auto ex = gExhaustive.find(w.name);
  if (ex == gExhaustive.end()) {
    std::printf("\n");
    return;
  }
  const ExhaustiveResult& e = ex->second;
  const std::uint64_t total = gCandidates[w.name];
  const bool sampled = gSampled[w.name];
  // Scales the measured time to the full candidate count: 2 s for 1 million of 50 million
  // candidates becomes 100 s. When everything was evaluated the factor is 1.
  const double full = c.sec("BM_Exhaustive/" + w.name) * double(total) / double(e.evaluated);
  const Rset& f = s.first;
  // Values are compared exactly, with no tolerance. Only the lo ends are matched against the
  // baseline's segments, so the region must also pass isUniqR. A baseline that was not sampled
  // must have evaluated each candidate, or agreement would prove too little.
  const bool same = e.best == s.firstLb && e.b1 == f.lo[0] && e.e1 == f.lo[1] &&
                    e.b2 == f.lo[2] && e.e2 == f.lo[3] && isUniqR(f) &&
                    (sampled || e.evaluated == total);
  std::printf(" %10llu %7.2f%s %7.1f %4s\n", (unsigned long long)total, full,
              sampled ? "*" : " ", full / s.firstSeconds, same ? "yes" : "NO");
  // Nine significant digits tell any two different floats apart, so a mismatch in the last bit is
  // visible here.
  if (!same)
    std::printf("    exhaustive %.9g at (%d,%d,%d,%d); search %.9g at (%d,%d,%d,%d)\n", e.best,
                e.b1, e.e1, e.b2, e.e2, s.firstLb, f.lo[0], f.lo[1], f.lo[2], f.lo[3]);
}

// The three-way workload's row of the searches' table.
void printTriSearchRow(const Collector& c) {
  const double t3 = c.sec("BM_SearchThreeway");
  // A missing time is not positive, so the row and its footnote are dropped together.
  if (t3 > 0) {
    const double one =
        c.sec("BM_ReplayThreeway") / double(std::max<std::size_t>(1, gTriReplayed));
    const double floor = double(gTri.stats.bounded) * one;
    const double cover = c.sec("BM_CoverThreeway");
    std::printf("%-15s %8llu %8llu %8zu %9.1f %8.1f %7.2f %6.1f %8.1f %5.2f |", "3-way n=600",
                (unsigned long long)gTri.stats.iterations, (unsigned long long)gTri.stats.bounded,
                gTri.stats.peakQueue, t3 * 1e3, gTri.firstSeconds * 1e3, cover * 1e3, one * 1e9,
                floor * 1e3, t3 / floor);
    const double ex = c.sec("BM_ExhaustiveThreeway");
    if (ex > 0) {
      const ExhaustiveTriResult& e = gTriExhaustive;
      // This baseline is never scaled up, so its count has to equal countTriples for the check to
      // hold. The loop below then compares the six segment ends.
      bool same = e.best == gTri.firstLb && isUniqR(gTriFirst) &&
                  e.evaluated == countTriples(kTriN, kTriL, kTriT);
      for (int k = 0; k < 6; ++k) same = same && e.lo[k] == gTriFirst.lo[k];
      // The second space after the time stands where the pairwise rows may print a star.
      std::printf(" %10llu %7.2f  %7.1f %4s\n", (unsigned long long)e.evaluated, ex,
                  ex / gTri.firstSeconds, same ? "yes" : "NO");
    } else {
      std::printf("\n");
    }
    // These settings are fixed text too and do not follow kTriN, kTriL or kTriT.
    std::printf("  (three-way l1, n=600, M=32, L=30, T=6, nRes=3, one segment planted in all three)\n");
  }
}

void printSearchTable(const Collector& c) {
  std::printf("\nSearches: somri2's search, M=64, L=60, nRes=3, a planted common segment pair.\n");
  std::printf("iters, bounded, peakQ = iterations, regions bounded, largest queue, over all\n");
  std::printf("rounds; time = the whole call; 1st = from the call to the first result; cover =\n");
  std::printf("bounding the initial cover alone; bound = mean ns of one of the search's own\n");
  std::printf("bounds (its first %zu regions, replayed alone through a new bounder); floor =\n",
              kRecorded);
  std::printf("bounded x bound; x flr = time / floor. exh s = exhaustive search over every\n");
  std::printf("candidate of the cover, the same integral images, one thread; x = its time over\n");
  std::printf("the search's time to the first result\n");
  std::printf("(* = timed on a block of B1 values around the search's first result and\n");
  std::printf("extrapolated by candidate count); same = identical first result (value bits and\n");
  std::printf("segments; for * within the block).\n\n");
  // The widths repeat those of both row printers; a column changed in one place has to change in
  // all three. "exh s" is 8 wide because a row prints 7 digits and the star or a space.
  std::printf("%-15s %8s %8s %8s %9s %8s %7s %6s %8s %5s | %10s %8s %7s %4s\n", "workload",
              "iters", "bounded", "peakQ", "time ms", "1st ms", "cover", "bound", "floor",
              "x flr", "candidates", "exh s", "x", "same");
  for (const Workload& w : workloads()) printPairSearchRow(c, w);
  printTriSearchRow(c);
}

// One row of the exact search's table: key names its outcomes in gExact
// ("<workload>/<threads>"); exh and bf are -1 where there is no baseline or
// best-first time.
void printExactRow(const Collector& c, const std::string& name, const std::string& key, double exh,
                   bool sampled, double bf, bool haveEx, float exBest, const int* exLo) {
  auto one = gExact.find(key + "/1");
  auto four = gExact.find(key + "/4");
  // The one-thread outcome supplies the work count and the tuple to check, so there is no row
  // without it.
  if (one == gExact.end()) return;
  const double t1 = c.sec("BM_Exact/" + key + "/1");
  const double t4 = four == gExact.end() ? -1.0 : c.sec("BM_Exact/" + key + "/4");
  std::printf("%-15s %9llu %9.1f %9.1f |", name.c_str(), (unsigned long long)one->second.first.work, t1 * 1e3, t4 * 1e3);
  // Testing for a positive value also catches a missing time that the caller has scaled, since
  // that stays negative.
  if (exh > 0)
    std::printf(" %7.2f%s %8.1f %8.1f |", exh, sampled ? "*" : " ", exh / t1, exh / t4);
  else
    std::printf(" %8s %8s %8s |", "-", "-", "-");
  if (bf > 0)
    std::printf(" %9.1f %8.1f", bf * 1e3, bf / t1);
  else
    std::printf(" %9s %8s", "-", "-");
  if (haveEx) {
    const exact::Result& r = one->second.first;
    // An unfinished search fails the check even if its value happens to match, because its optimum
    // is not proven.
    bool same = r.finished && r.value == exBest;
    // A key that begins with "3-way" has three segments and so six ends, any other has four; exLo
    // must hold at least that many.
    const int k = key.rfind("3-way", 0) == 0 ? 6 : 4;
    for (int i = 0; i < k; ++i) same = same && r.tuple[i] == exLo[i];
    // The four-thread result is held against the one-thread result, which ties it to the baseline
    // as well. The thread count must change neither the value nor the segments.
    if (four != gExact.end()) {
      const exact::Result& q = four->second.first;
      for (int i = 0; i < k; ++i) same = same && q.tuple[i] == r.tuple[i];
      same = same && q.value == r.value;
    }
    std::printf(" %4s\n", same ? "yes" : "NO");
  } else {
    std::printf(" %4s\n", "-");
  }
}

void printExactTable(const Collector& c) {
  std::printf("\nExact search (opt.search = 'exact'), round 1: time to the exact optimum, ms, on\n");
  std::printf("1 and 4 threads; work = regions bounded + candidates valued (1 thread); exh s =\n");
  std::printf("the exhaustive baseline above (one thread); x exh = its time over the exact\n");
  std::printf("search's; bf 1st = the best-first search's time to its first result (above);\n");
  std::printf("same = the exhaustive baseline's value bits and segments.\n\n");
  std::printf("%-15s %9s %9s %9s | %8s %8s %8s | %9s %8s %4s\n", "workload", "work", "1 thr", "4 thr",
              "exh s", "x exh 1", "x exh 4", "bf 1st", "x bf 1", "same");
  for (const Workload& w : workloads()) {
    auto ex = gExhaustive.find(w.name);
    // These defaults describe a workload without a baseline: dashes for its times and for the
    // check.
    double exh = -1;
    bool sampled = false, have = false;
    float best = 0;
    int lo[4] = {0, 0, 0, 0};
    if (ex != gExhaustive.end()) {
      const ExhaustiveResult& e = ex->second;
      exh = c.sec("BM_Exhaustive/" + w.name) * double(gCandidates[w.name]) / double(e.evaluated);
      sampled = gSampled[w.name];
      have = true;
      best = e.best;
      // The order begin, end, begin, end is that of Result::tuple, which printExactRow compares
      // index by index.
      lo[0] = e.b1;
      lo[1] = e.e1;
      lo[2] = e.b2;
      lo[3] = e.e2;
    }
    auto sr = gSearch.find(w.name);
    // The time to the first result is used, not the whole call, because the exact search is timed
    // for round 1 only.
    const double bf = sr == gSearch.end() ? -1.0 : sr->second.firstSeconds;
    printExactRow(c, w.name, w.name, exh, sampled, bf, have, best, lo);
  }
  const double ex = c.sec("BM_ExhaustiveThreeway");
  // gTri is a single object rather than a map entry, so a first time of zero is what shows that
  // the three-way search did not run.
  printExactRow(c, "3-way n=600", "3-way", ex, false, gTri.firstSeconds > 0 ? gTri.firstSeconds : -1.0,
                ex > 0, gTriExhaustive.best, gTriExhaustive.lo);
}

// The searches clear their list at the start of each timed pass, so these counts belong to the
// last pass and are not sums over passes.
void printRoundIters() {
  std::printf("\nIterations per round:\n");
  for (const Workload& w : workloads()) {
    auto it = gSearch.find(w.name);
    if (it == gSearch.end()) continue;
    std::printf("  %-15s", w.name.c_str());
    for (int k : it->second.roundIters) std::printf(" %9d", k);
    std::printf("\n");
  }
  if (!gTri.roundIters.empty()) {
    std::printf("  %-15s", "3-way n=600");
    for (int k : gTri.roundIters) std::printf(" %9d", k);
    std::printf("\n");
  }
}

}  // namespace

// The exact table's heading refers to baselines and first results "above", so it has to follow the
// searches' table. Call this after the benchmarks have run, since the rows are read from the
// globals they fill.
void printTables(const Collector& c, bool baselineOk) {
  printBoundsTable(c);
  printSearchTable(c);
  printExactTable(c);
  printRoundIters();
  std::printf("sizeof(State) = %zu bytes (pairwise queue state)\n", sizeof(State));
  std::printf("baseline arithmetic against getBounds: %s\n", baselineOk ? "identical" : "DIFFERENT");
}

}  // namespace bench
}  // namespace somri
