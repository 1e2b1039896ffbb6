// The exact search's cost table: round 1, the time to the exact optimum on
// 1 and 4 threads next to the exhaustive baseline (baseline.h, one thread),
// on inputs where the bounds prune well and where they do not: independent
// noise, a shared scene palette (many near ties), two espeak-ng recordings
// sharing a phrase (bench/speech_pair.py), the bench's planted pair, and the
// three-way planted triple. n = 2000, M = 64, L = 60; median of 3 runs.
#include "bench/exact_cost.h"

#include "bench/baseline.h"
#include "bench/workload.h"
#include "exact/exact.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace somri::bench {
namespace {

// Takes the place of the print callback in the exact searches, so that no output of theirs lands
// between the table's rows or costs time in a measured run.
int quietPrint(const char*, ...) { return 0; }

constexpr int kN = 2000, kM = 64, kL = 60;

// Every frame 30 features drawn uniformly over the bins, independently.
Sequence noiseSequence(unsigned seed) {
  // The same seed gives the same frames on every run with one standard library. The generator's
  // output is fixed by the standard, but the mapping done by the distributions is not, so another
  // library may produce other inputs.
  std::mt19937 rng(seed);
  std::vector<std::vector<int>> f(kN, std::vector<int>(kM, 0));
  std::uniform_int_distribution<int> bin(0, kM - 1);
  // Bins are drawn with repetition, so a bin can be hit several times, but each frame's counts
  // still add up to 30.
  for (auto& frame : f)
    for (int k = 0; k < 30; ++k) ++frame[bin(rng)];
  return integral(f, kM);
}

// Scenes of 20 to 200 frames, each drawing its 30 features per frame from
// one of 6 distributions that both sequences share: whole scenes of one
// sequence resemble scenes of the other, so many candidates come close to
// the optimum.
Sequence paletteSequence(unsigned seed) {
  // Two generators on purpose: pal has a fixed seed, so every call builds the same six
  // distributions, while rng follows the argument and picks scenes, lengths and features. Seeding
  // pal from the argument would end the resemblance between the two sequences.
  std::mt19937 pal(4242), rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::discrete_distribution<int>> palette;
  for (int k = 0; k < 6; ++k) {
    std::vector<double> w(kM);
    for (double& x : w) {
      const double a = u(pal);
      // The fourth power concentrates the weight in few bins: a draw of 0.9 keeps about 0.66, one
      // of 0.5 only 0.06. The weights need not sum to 1, as discrete_distribution normalizes them.
      x = a * a * a * a;
    }
    palette.emplace_back(w.begin(), w.end());
  }
  std::vector<std::vector<int>> f(kN, std::vector<int>(kM, 0));
  std::uniform_int_distribution<int> len(20, 200), pick(0, 5);
  // The outer loop has no step of its own; the inner loop moves j to the end of the scene, at
  // least 20 frames on unless the sequence ends. The last scene is cut: from j = 1950 a length of
  // 120 stops at 2000.
  for (int j = 0; j < kN;) {
    auto& d = palette[std::size_t(pick(rng))];
    for (const int end = std::min(kN, j + len(rng)); j < end; ++j)
      for (int k = 0; k < 30; ++k) ++f[std::size_t(j)][std::size_t(d(rng))];
  }
  return integral(f, kM);
}

// Expects two ints, M then n, followed by the two integral images as raw floats in the machine's
// own byte order. A missing path, a failed open, other dimensions or a short read return false,
// and the caller then leaves the speech rows out.
bool readSpeech(const char* path, Sequence& a, Sequence& b) {
  if (!path) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  int h[2] = {0, 0};
  bool ok = std::fread(h, sizeof(int), 2, f) == 2 && h[0] == kM && h[1] == kN;
  for (Sequence* s : {&a, &b}) {
    s->M = kM;
    s->n = kN;
    // An integral image has one column more than there are frames, here 64 * 2001 = 128,064
    // floats. Both sequences get their size even if the header was wrong, but ok stops any further
    // reading.
    s->S.assign(std::size_t(kM) * (kN + 1), 0.0f);
    ok = ok && std::fread(s->S.data(), sizeof(float), s->S.size(), f) == s->S.size();
  }
  std::fclose(f);
  return ok;
}

// For 5, 9, 7 the inner terms are min(5, 9) = 5 and min(9, 7) = 7, and the larger one, 7, is the
// median.
double median3(double a, double b, double c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

struct Timed {
  exact::Result r;
  double ms = 0.0;
};

// Times three whole calls and reports their median; r is overwritten by each run and ends up with
// the last one's result. PairInputs holds plain pointers into a and b, so both must stay alive and
// unchanged during the calls.
Timed runExactPair(const Sequence& a, const Sequence& b, int T, const char* dist, unsigned threads) {
  PairInputs in;
  in.S1 = a.S.data();
  in.S2 = b.S.data();
  in.M = short(kM);
  in.n = short(kN);
  in.L = short(kL);
  in.T = short(T);
  exact::Params p;
  p.nRes = 1;
  p.threads = threads;
  p.isVerbose = false;
  double t[3];
  Timed out;
  for (double& x : t) {
    int found = 0;
    const auto t0 = std::chrono::steady_clock::now();
    exact::runPairwise(in, distFromName(dist, Build::Lists), Build::Lists, p, &quietPrint, nullptr,
                       [&](int, const exact::Result& r) { out.r = r; }, &found);
    x = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  out.ms = median3(t[0], t[1], t[2]);
  return out;
}

// Compares results more strictly than ==, which treats 0.0 and -0.0 as equal. memcpy reads the
// bits without breaking the aliasing rules.
std::uint32_t bitsOf(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// The baseline's time for every candidate: measured whole (median of 3)
// when a first run is short, else on a block of B1 values around the exact
// optimum and extrapolated by candidate count (`*`).
struct Base {
  double ms = 0.0;
  bool sampled = false;
  BaselineResult r;
};

// Needs the exact search's first B1, so it has to run after that search. The block is timed first
// in every case, because its cost per candidate decides which way to measure.
Base runBaseline(const Sequence& a, const Sequence& b, int T, int dist, int aroundB1) {
  Base out;
  const std::uint64_t all = countCandidates(kN, kL, T);
  const int half = 40;
  // B1 starts at 1, so the block is cut at the low end: around 700 it covers 660 to 740, 81
  // values, but around 20 only 1 to 60.
  const int from = std::max(1, aroundB1 - half), to = aroundB1 + half;
  BaselineResult block = exhaustiveBaseline(a, b, kL, T, dist, from, to);
  const double perCand = block.seconds / double(std::max<std::uint64_t>(1, block.evaluated));
  // The limit is an estimated 3 s for one full run. At 1e-7 s per candidate, 100,000,000
  // candidates would take 10 s and are reported as 10000 ms from the block; 20,000,000 would take
  // 2 s and are measured whole, three times.
  if (perCand * double(all) > 3.0) {
    out.ms = 1e3 * perCand * double(all);
    out.sampled = true;
    // The optimum kept here is that of the block alone, so for a sampled row the check in row()
    // shows agreement within the block, not over all candidates.
    out.r = block;
    return out;
  }
  double t[3];
  for (double& x : t) {
    out.r = exhaustiveBaseline(a, b, kL, T, dist);
    x = 1e3 * out.r.seconds;
  }
  out.ms = median3(t[0], t[1], t[2]);
  return out;
}

const char* gRows = nullptr;  // the label filter of printExactCostTable

void row(const char* name, const Sequence& a, const Sequence& b, int T, const char* dist, int distCode,
         std::vector<std::string>& misses) {
  {
    // The label is built before anything is timed, so a filtered row costs nothing here. The
    // filter is a plain substring: "palette" keeps both palette rows, "T=60" every row with that
    // T.
    char label[64];
    std::snprintf(label, sizeof label, "%s T=%d %s", name, T, dist);
    if (gRows && !std::strstr(label, gRows)) return;
  }
  const Timed one = runExactPair(a, b, T, dist, 1);
  const Timed four = runExactPair(a, b, T, dist, 4);
  const Base base = runBaseline(a, b, T, distCode, one.r.tuple[0]);
  // The one-thread result is the reference; the baseline and the four-thread run must both match
  // its value bits and all four segment ends.
  bool same = bitsOf(base.r.best) == bitsOf(one.r.value) && bitsOf(four.r.value) == bitsOf(one.r.value);
  for (int k = 0; k < 4; ++k)
    same = same && base.r.t[k] == one.r.tuple[k] && four.r.tuple[k] == one.r.tuple[k];
  const double x1 = base.ms / one.ms, x4 = base.ms / four.ms;
  char label[64];
  std::snprintf(label, sizeof label, "%s T=%d %s", name, T, dist);
  std::printf("%-22s %11d %9.1f %9.1f | %9.1f%s %7.2f %7.2f  %s\n", label, int(one.r.work), one.ms, four.ms,
              base.ms, base.sampled ? "*" : " ", x1, x4, same ? "yes" : "NO");
  // Both targets are measured against the one-thread baseline, not against each other. With 600 ms
  // for the baseline, 500 ms on one thread and 250 ms on four, the ratios are 1.20 and 2.40: the
  // first target is met, the second missed.
  if (x1 < 1.0 || x4 < 3.0) {
    char m[160];
    std::snprintf(m, sizeof m, "%s: %.2fx on 1 thread, %.2fx on 4", label, x1, x4);
    misses.push_back(m);
  }
}

}  // namespace

void printExactCostTable(bool quick, const char* speechFile, const char* rows) {
  // Must be set before the first call of row(), which reads the filter from here. The pointer is
  // kept, not the text.
  gRows = rows;
  std::printf("\nExact search: what it costs on each kind of input (round 1, ms to the exact optimum,\n");
  std::printf("median of 3; n=%d, M=%d, L=%d). base 1: the exhaustive baseline on one thread (%s lanes,\n",
              kN, kM, kL, baselineUnit());
  std::printf("'*' extrapolated from a block of 81 B1 values around the optimum); x 1, x 4: base 1 over the\n");
  std::printf("exact search on 1 and 4 threads; same: candidate and value bits of all three agree.\n");
  std::printf("%-22s %11s %9s %9s | %10s %7s %7s  %s\n", "workload", "work", "1 thr", "4 thr", "base 1", "x 1",
              "x 4", "same");
  std::vector<std::string> misses;
  // The position in this array is also passed on as the baseline's distance code, so the order
  // must agree with the codes exhaustiveBaseline takes.
  const char* dists[3] = {"l1", "X2", "cos"};
  // Different seeds make the two sequences of a pair differ. All inputs are built once, before the
  // filter applies, and shared by the three distances.
  const Sequence n1 = noiseSequence(11), n2 = noiseSequence(12);
  const Sequence p1 = paletteSequence(21), p2 = paletteSequence(22);
  Sequence s1, s2;
  const bool speech = readSpeech(speechFile, s1, s2);
  const PlantedPair planted = plantedPair(1234 + kN + 60, kM, kN, kL, 60);
  for (int d = 0; d < 3; ++d) {
    row("noise", n1, n2, 30, dists[d], d, misses);
    row("palette", p1, p2, 30, dists[d], d, misses);
    if (!quick) row("palette", p1, p2, 60, dists[d], d, misses);
    if (speech) row("speech", s1, s2, 60, dists[d], d, misses);
    row("planted", planted.s1, planted.s2, 60, dists[d], d, misses);
  }
  if (!speech)
    std::printf("(no speech rows: %s not readable; bench/run.sh writes it with espeak-ng)\n",
                speechFile ? speechFile : "no --speech file given");
  // The three-way row: the bench's planted triple, "l1".
  if (!rows || std::strstr("3-way n=600 T=6 l1", rows)) {
    // The three-way case does not go through row(), so it repeats the filter, the timing and the
    // targets by itself. Its label is fixed text, used once for the filter and once for the
    // printed row.
    const PlantedTriple t = plantedTriple(99, 32, 600, 30, 6);
    TriInputs in;
    in.S1 = t.s[0].S.data();
    in.S2 = t.s[1].S.data();
    in.S3 = t.s[2].S.data();
    in.M = 32;
    in.n = 600;
    in.L = 30;
    in.T = 6;
    double ms[2];
    exact::Result r[2];
    // Index 0 is the one-thread run and index 1 the four-thread run. The callback stores into
    // r[k], so each keeps the result of its last repetition.
    for (int k = 0; k < 2; ++k) {
      exact::Params p;
      p.nRes = 1;
      p.threads = k == 0 ? 1 : 4;
      p.isVerbose = false;
      double tt[3];
      for (double& x : tt) {
        int found = 0;
        const auto t0 = std::chrono::steady_clock::now();
        exact::runThreeway(in, dist3FromName("l1"), p, &quietPrint, nullptr,
                           [&](int, const exact::Result& res) { r[k] = res; }, &found);
        x = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      }
      ms[k] = median3(tt[0], tt[1], tt[2]);
    }
    // The baseline runs a single time over the whole input, without a sampled block, which is why
    // its time carries the mark "s" instead of "*".
    const ExhaustiveTriResult e = exhaustiveTri(t.s, 30, 6);
    bool same = bitsOf(e.best) == bitsOf(r[0].value) && bitsOf(r[1].value) == bitsOf(r[0].value);
    for (int k = 0; k < 6; ++k) same = same && e.lo[k] == r[0].tuple[k] && r[1].tuple[k] == r[0].tuple[k];
    const double base = 1e3 * e.seconds;
    std::printf("%-22s %11d %9.1f %9.1f | %9.1f%s %7.2f %7.2f  %s\n", "3-way n=600 T=6 l1", int(r[0].work),
                ms[0], ms[1], base, "s", base / ms[0], base / ms[1], same ? "yes" : "NO");
    if (base / ms[0] < 1.0 || base / ms[1] < 3.0) {
      char m[160];
      std::snprintf(m, sizeof m, "3-way: %.2fx on 1 thread, %.2fx on 4", base / ms[0], base / ms[1]);
      misses.push_back(m);
    }
  }
  std::printf("('s': the three-way baseline of workload.h, SSE2 lanes, one run)\n");
  if (misses.empty()) std::printf("targets (>= 1x on 1 thread, >= 3x on 4): all met\n");
  // Misses are gathered while the rows print and listed only here, so they do not break up the
  // table.
  for (const std::string& m : misses) std::printf("target missed: %s\n", m.c_str());
}

}  // namespace somri::bench
