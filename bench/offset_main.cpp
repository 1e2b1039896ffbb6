// The offset rule's table (part of `make bench`): two sequences of 3000 and
// 2500 frames, 40 bins, a 500-frame excerpt of the first copied into the
// second with noise, L = 400, slack 60, offsets 0, 200, 1500 and any. For
// each: the time to the exact result with the copy and without it (the
// no-copy pair under a distance limit of 0.95 times its background, its own
// least value), on 1 and 4 threads, `longest` (slack 200, the limit 3x the
// plain value) beside the plain search, against an exhaustive baseline of
// the same candidate set (a sample of begins valued as a vectorised scan
// would, extrapolated to every candidate).
//
//   somri_bench_offset [--quick]     (--quick: offsets 0 and any only)
#include "bench/offset_workload.h"
#include "exact/exact.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace somri;

int quiet(const char*, ...) { return 0; }

constexpr int kM = 40, kN1 = 3000, kN2 = 2500, kL = 400, kSlack = 60, kLen = 500;

struct Run {
  double ms = 0;
  exact::Result r;
  bool found = false;
};

Run search(const bench::Excerpt& x, int offset, int slack, unsigned threads, float limit, bool longest) {
  PairInputs in;
  in.S1 = x.s1.S.data();
  in.S2 = x.s2.S.data();
  in.M = kM;
  in.n = kN1;
  in.L = kL;
  in.T = short(slack);
  exact::Params p;
  p.isVerbose = false;
  p.threads = threads;
  p.maxDist = limit;
  p.longest = longest;
  p.offsets.on = true;
  p.offsets.offset = offset;
  p.offsets.slack = slack;
  p.offsets.frames[0] = kN1;
  p.offsets.frames[1] = kN2;
  Run out;
  int found = 0;
  const auto t0 = std::chrono::steady_clock::now();
  exact::runPairwise(in, Dist::L1, Build::Lists, p, &quiet, nullptr,
                     [&](int, const exact::Result& r) {
                       out.r = r;
                       out.found = true;
                     },
                     &found);
  out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return out;
}

int lengths(int n, int b, int slack) { return std::max(0, std::min(slack + 1, n - b - kL + 2)); }

// Every candidate of the rule: per begin pair within the offset, the
// lengths each sequence allows.
double countCandidates(int offset, int slack) {
  std::vector<double> pre(kN2 + 2, 0.0);  // prefix sums of sequence 2's lengths by begin
  for (int b = 1; b <= kN2; ++b) pre[b] = pre[b - 1] + lengths(kN2, b, slack);
  double c = 0;
  for (int b1 = 1; b1 <= kN1; ++b1) {
    const int l1 = lengths(kN1, b1, slack);
    if (!l1) continue;
    const long lo = std::max<long>(1, long(b1) - offset), hi = std::min<long>(kN2, long(b1) + offset);
    if (lo <= hi) c += l1 * (pre[hi] - pre[lo - 1]);
  }
  return c;
}

// The exhaustive baseline on one thread: the candidates of a few begins B1
// (every B2 within the offset, every length), each segment of sequence 2
// normalised once per B2 and the lengths of E2 valued side by side, ns per
// candidate.
double baselineNsPerCandidate(const bench::Excerpt& x, int offset, int slack) {
  const int K = bench::padded(slack + 1);
  std::vector<float> P(std::size_t(slack + 1) * kM), Q(std::size_t(K) * kM, 0.0f), v(K);
  std::uint64_t valued = 0;
  float best = 1e30f;
  const auto t0 = std::chrono::steady_clock::now();
  for (int b1 : {300, 1300, 2300}) {
    const int l1 = lengths(kN1, b1, slack);
    for (int k = 0; k < l1; ++k) bench::normalised(x.s1, b1, b1 + kL - 1 + k, P.data() + std::size_t(k) * kM);
    const int lo = std::max(1, b1 - std::min(offset, kN2)), hi = std::min(kN2, b1 + std::min(offset, kN2));
    for (int b2 = lo; b2 <= hi; ++b2) {
      const int l2 = lengths(kN2, b2, slack);
      if (!l2) continue;
      for (int k = 0; k < l2; ++k) bench::normalised(x.s2, b2, b2 + kL - 1 + k, Q.data() + k, K);
      for (int k = 0; k < l1; ++k) {
        bench::blockValues<Dist::L1>(P.data() + std::size_t(k) * kM, Q.data(), K, kM, l2, v.data());
        for (int j = 0; j < l2; ++j) best = std::min(best, v[j]);
        valued += std::uint64_t(l2);
      }
    }
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (best < -1.0f) std::printf("?");  // keeps the scan
  return valued ? s * 1e9 / double(valued) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  std::printf("offset rule: n = %d / %d, M = %d, L = %d, slack %d, a %d-frame excerpt; \"l1\", ms "
              "(none: no copy, limit 0.95 x bg, its least value; longest: slack 200, limit 3 x the "
              "copy's value; exh s: the exhaustive baseline on one thread, extrapolated from a sample)\n",
              kN1, kN2, kM, kL, kSlack, kLen);
  std::printf("%-8s %9s %9s %9s | %9s %9s %7s | %9s %7s | %9s  %s\n", "offset", "copy 1t", "copy 4t",
              "longest", "none 1t", "none 4t", "bg", "exh s", "x exh", "cands", "found");
  struct Row {
    const char* name;
    int offset, a1, a2;
  };
  std::vector<Row> rows = {{"0", 0, 1001, 1001},
                           {"200", 200, 1201, 1001},
                           {"1500", 1500, 1901, 401},
                           {"any", exact::kAnyOffset, 1901, 401}};
  if (quick) rows = {rows[0], rows[3]};
  const bench::Excerpt none = bench::plantedExcerpt(77, kM, kN1, kN2, 1, 1, 0);
  for (const Row& row : rows) {
    const bench::Excerpt x = bench::plantedExcerpt(77, kM, kN1, kN2, row.a1, row.a2, kLen);
    const float inf = std::numeric_limits<float>::infinity();
    const Run c1 = search(x, row.offset, kSlack, 1, inf, false);
    const Run c4 = search(x, row.offset, kSlack, 4, inf, false);
    const float limit = 3.0f * c1.r.value;
    const Run lg = search(x, row.offset, 200, 1, limit, true);
    // The background: the least value of the pair without a copy; the
    // limit just below it (nothing to find, everything to rule out).
    const Run bg = search(none, row.offset, kSlack, 4, inf, false);
    const float below = 0.95f * bg.r.value;
    const Run n1 = search(none, row.offset, kSlack, 1, below, false);
    const Run n4 = search(none, row.offset, kSlack, 4, below, false);
    const double cands = countCandidates(row.offset, kSlack);
    const double exh = baselineNsPerCandidate(x, row.offset, kSlack) * cands * 1e-9;
    const bool inside = c1.found && c1.r.tuple[0] >= row.a1 && c1.r.tuple[1] < row.a1 + kLen &&
                        c1.r.tuple[2] >= row.a2 && c1.r.tuple[3] < row.a2 + kLen;
    std::printf("%-8s %9.1f %9.1f %9.1f | %9.1f %9.1f %7.3f | %9.1f %7.0f | %9.2e  %s%s (longest %d-%d, %d-%d)\n",
                row.name, c1.ms, c4.ms, lg.ms, n1.ms, n4.ms, double(bg.r.value), exh, exh * 1e3 / c1.ms, cands,
                inside ? "copy" : "MISSED", n1.found ? ", none: FOUND?" : "", lg.r.tuple[0],
                lg.r.tuple[1], lg.r.tuple[2], lg.r.tuple[3]);
    std::fflush(stdout);
  }
  return 0;
}
