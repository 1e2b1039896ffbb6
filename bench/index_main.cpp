// The index's table (part of `make bench`): the exact search on speech
// recordings (bench/speech_recordings.py: random espeak-ng utterances of
// two voices per recording, 40 or 64 mel bands, cube roots), "l1", any
// offset, one thread unless said, beside an exhaustive baseline of the same
// candidates (a sample of first begins, every second begin and every pair
// of lengths valued as a vectorised scan would: 16 lanes of SSE2 sums per
// block; extrapolated to every candidate).
//
//   somri_bench_index --dir=DIR [--long]
//
// DIR holds the recordings bench/run.sh writes: copy.bin and none.bin
// (3000 / 2500 frames, 50 frames a second, 40 bands; copy.bin with a
// 500-frame excerpt of the first mixed into the second 1500 frames
// earlier), two.bin and half.bin (two 2-minute recordings, n = 12000 and
// their first 6000 frames, 100 frames a second, 64 bands, a 7 s excerpt in
// common), ten.bin and, with --long, sixty.bin (10 and 60 minutes, 50
// frames a second, 40 bands, a 30 s excerpt in common, on 4 threads) and
// sixty-none.bin (60 minutes, nothing in common, under a limit).
#include "bench/recordings.h"
#include "bench/workload.h"
#include "exact/index.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace somri;

bench::Sequence asSequence(int M, int n, const std::vector<float>& S) {
  bench::Sequence s;
  s.M = M;
  s.n = n;
  s.S = S;
  return s;
}

int lengths(int n, int b, int L, int slack) { return std::max(0, std::min(slack + 1, n - b - L + 2)); }

double countCandidates(const bench::Recordings& r, int L, int slack) {
  double second = 0;
  for (int b = 1; b <= r.n2; ++b) second += lengths(r.n2, b, L, slack);
  double c = 0;
  for (int b = 1; b <= r.n1; ++b) c += lengths(r.n1, b, L, slack) * second;
  return c;
}

// ns per candidate of the exhaustive scan, from `samples` first begins.
double baselineNs(const bench::Recordings& r, int L, int slack, int samples) {
  const bench::Sequence s1 = asSequence(r.M, r.n1, r.S1), s2 = asSequence(r.M, r.n2, r.S2);
  const int M = r.M, K = bench::padded(slack + 1);
  std::vector<float> P(std::size_t(slack + 1) * M), Q(std::size_t(K) * M, 0.0f), v(static_cast<std::size_t>(K));
  std::uint64_t valued = 0;
  float best = 1e30f;
  const auto t0 = std::chrono::steady_clock::now();
  for (int k = 1; k <= samples; ++k) {
    const int b1 = std::max(1, (r.n1 - L) * k / (samples + 1));
    const int l1 = lengths(r.n1, b1, L, slack);
    for (int j = 0; j < l1; ++j) bench::normalised(s1, b1, b1 + L - 1 + j, P.data() + std::size_t(j) * M);
    for (int b2 = 1; b2 <= r.n2; ++b2) {
      const int l2 = lengths(r.n2, b2, L, slack);
      if (!l2) continue;
      for (int j = 0; j < l2; ++j) bench::normalised(s2, b2, b2 + L - 1 + j, Q.data() + j, K);
      for (int j = 0; j < l1; ++j) {
        bench::blockValues<Dist::L1>(P.data() + std::size_t(j) * M, Q.data(), K, M, l2, v.data());
        for (int q = 0; q < l2; ++q) best = std::min(best, v[std::size_t(q)]);
        valued += std::uint64_t(l2);
      }
    }
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (best < -1.0f) std::printf("?");  // keeps the scan
  return valued ? s * 1e9 / double(valued) : 0.0;
}

// The median of three runs.
bench::Timed timed(const bench::Recordings& r, int L, int slack, unsigned threads, float limit) {
  std::vector<bench::Timed> t;
  for (int k = 0; k < 3; ++k)
    t.push_back(bench::searchRecordings(r, Dist::L1, L, slack, exact::kAnyOffset, threads, limit));
  std::sort(t.begin(), t.end(), [](const bench::Timed& a, const bench::Timed& b) { return a.ms < b.ms; });
  return t[1];
}

bool load(const std::string& dir, const char* name, bench::Recordings& r) {
  const std::string path = dir + "/" + name;
  if (bench::readRecordings(path.c_str(), r)) return true;
  std::printf("(%s not readable: its rows are left out; bench/run.sh writes it)\n", path.c_str());
  return false;
}

void miss(std::vector<std::string>& misses, bool ok, const std::string& what) {
  if (!ok) misses.push_back(what);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = ".";
  bool longRows = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dir=", 6) == 0) dir = argv[i] + 6;
    if (std::strcmp(argv[i], "--long") == 0) longRows = true;
  }
  const float inf = bench::kNoLimit;
  std::vector<std::string> misses;
  std::printf("The index: the exact search on speech recordings, \"l1\", any offset, ms to the exact\n"
              "result (median of 3; one thread unless said); exh s: the exhaustive baseline of the same\n"
              "candidates on one thread (SSE2 lanes, extrapolated from a sample of first begins).\n");
  bench::Recordings copy, none;
  if (load(dir, "copy.bin", copy) && load(dir, "none.bin", none)) {
    const int L = 400;
    std::printf("%-44s %9s %9s %10s %9s  %s\n", "3000 / 2500 frames, L = 400", "1 thr", "4 thr", "exh s", "x exh",
                "result");
    double ms0 = 0, ms60 = 0;
    for (int slack : {0, 30, 60}) {
      const bench::Timed one = timed(copy, L, slack, 1, inf), four = timed(copy, L, slack, 4, inf);
      const double exh = baselineNs(copy, L, slack, 3) * countCandidates(copy, L, slack) * 1e-9;
      const int d1 = one.r.tuple[0] - one.r.tuple[2];
      std::printf("%-44s %9.1f %9.1f %10.1f %9.0f  %.3g at [%d,%d] [%d,%d] (offset %d%s)\n",
                  ("  a 500-frame copy, slack " + std::to_string(slack)).c_str(), one.ms, four.ms, exh,
                  exh * 1e3 / one.ms, double(one.r.value), one.r.tuple[0], one.r.tuple[1], one.r.tuple[2],
                  one.r.tuple[3], d1, std::abs(d1 - 1500) <= 60 ? ": the copy" : ": NOT the copy");
      if (slack == 0) ms0 = one.ms;
      if (slack == 60) ms60 = one.ms;
      std::fflush(stdout);
    }
    std::printf("%-44s %9.2f\n", "  slack 60 over slack 0", ms60 / ms0);
    miss(misses, ms60 < 250.0, "copy, slack 60: under 0.25 s");
    miss(misses, ms60 <= 3.0 * ms0, "copy, slack 60: at most 3x slack 0");
    const bench::Timed zero = bench::searchRecordings(none, Dist::L1, L, 0, 0, 4, inf);
    const float limit = 0.5f * zero.r.value;
    for (int slack : {0, 30, 60}) {
      const bench::Timed one = timed(none, L, slack, 1, limit), four = timed(none, L, slack, 4, limit);
      const double exh = baselineNs(none, L, slack, 3) * countCandidates(none, L, slack) * 1e-9;
      std::printf("%-44s %9.1f %9.1f %10.1f %9.0f  %s\n",
                  ("  no copy, slack " + std::to_string(slack) + ", limit half the offset-0 optimum").c_str(),
                  one.ms, four.ms, exh, exh * 1e3 / one.ms, one.found ? "FOUND a candidate?" : "none, proven");
      if (slack == 60) {
        miss(misses, one.ms < 100.0, "no copy, slack 60: under 0.1 s");
        miss(misses, exh * 1e3 / one.ms >= 500.0, "no copy, slack 60: at least 500x the exhaustive scan");
      }
      std::fflush(stdout);
    }
  }
  bench::Recordings two, half;
  if (load(dir, "two.bin", two) && load(dir, "half.bin", half)) {
    const int L = 400, slack = 20;
    const bench::Timed h = timed(half, L, slack, 1, inf);
    const bench::Timed one = timed(two, L, slack, 1, inf), four = timed(two, L, slack, 4, inf);
    const double exh = baselineNs(two, L, slack, 2) * countCandidates(two, L, slack) * 1e-9;
    const double growth = std::log(one.ms / h.ms) / std::log(2.0);
    std::printf("%-44s %9.1f %9.1f %10.1f %9.0f  n^%.2f from n = 6000 (%.1f ms)\n",
                "2-minute pair, n = 12000, L = 400, slack 20", one.ms, four.ms, exh, exh * 1e3 / one.ms, growth,
                h.ms);
    miss(misses, one.ms < 2000.0, "2-minute pair: under 2 s");
    miss(misses, growth <= 1.3, "2-minute pair: growth at most n^1.3");
    std::fflush(stdout);
  }
  // The index itself: build time and memory per frame.
  if (!copy.S1.empty() || !two.S1.empty()) {
    struct B {
      const char* what;
      const bench::Recordings* r;
      int L, slack;
    };
    for (const B& b : {B{"index of 3000 frames, 40 bands, slack 60", &copy, 400, 60},
                       B{"index of 12000 frames, 64 bands, slack 20", &two, 400, 20}}) {
      if (b.r->S1.empty()) continue;
      exact::SegmentIndex ix;
      const auto t0 = std::chrono::steady_clock::now();
      ix.build(b.r->S1.data(), b.r->M, b.r->n1, b.L, b.L + b.slack, false, 1);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      std::printf("%-44s %9.1f ms to build, %.0f bytes a frame\n", b.what, ms, double(ix.bytes()) / b.r->n1);
    }
  }
  // Hours: 10 and 60 minutes at 50 frames a second, L = 8 s, slack 2 s.
  const char* hours[] = {"ten.bin", "sixty.bin"};
  double tenMs = 0;
  for (int k = 0; k < (longRows ? 2 : 1); ++k) {
    bench::Recordings r;
    if (!load(dir, hours[k], r)) continue;
    const bench::Timed four = bench::searchRecordings(r, Dist::L1, 400, 100, exact::kAnyOffset, 4, inf);
    const double exh = baselineNs(r, 400, 100, 1) * countCandidates(r, 400, 100) * 1e-9;
    std::printf("%-44s %9s %9.1f %10.0f %9.0f  %.3g at [%d,%d] [%d,%d]\n",
                k == 0 ? "10 minutes, n = 30000, L = 400, slack 100" : "60 minutes, n = 180000, L = 400, slack 100",
                "", four.ms, exh, exh * 1e3 / four.ms, double(four.r.value), four.r.tuple[0], four.r.tuple[1],
                four.r.tuple[2], four.r.tuple[3]);
    if (k == 0) tenMs = four.ms;
    if (k == 1) {
      miss(misses, four.ms < 30000.0, "60 minutes: under 30 s on 4 threads");
      const double growth = std::log(four.ms / tenMs) / std::log(6.0);
      std::printf("%-44s %9s n^%.2f from 10 minutes\n", "", "", growth);
      miss(misses, growth <= 1.3, "60 minutes: growth from 10 minutes at most n^1.3");
    }
    std::fflush(stdout);
  }
  bench::Recordings apart;
  if (longRows && load(dir, "sixty-none.bin", apart)) {
    // Nothing in common: a limit of half the least value at offset 0.
    const bench::Timed zero = bench::searchRecordings(apart, Dist::L1, 400, 100, 0, 4, inf);
    const float limit = 0.5f * zero.r.value;
    const bench::Timed four = bench::searchRecordings(apart, Dist::L1, 400, 100, exact::kAnyOffset, 4, limit);
    std::printf("%-44s %9s %9.1f %10s %9s  %s (limit %.3g)\n", "60 minutes, no copy, half the offset-0 optimum", "",
                four.ms, "", "", four.found ? "FOUND a candidate?" : "none, proven", double(limit));
    miss(misses, four.ms < 30000.0, "60 minutes, no copy: under 30 s on 4 threads");
  }
  std::printf("(cores: %u)\n", std::thread::hardware_concurrency());
  for (const std::string& m : misses) std::printf("target missed: %s\n", m.c_str());
  return 0;
}
