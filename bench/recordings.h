// Two recordings written by bench/speech_recordings.py, and one timed exact
// search over them under the offset rule.
#ifndef SOMRI_BENCH_RECORDINGS_H
#define SOMRI_BENCH_RECORDINGS_H

#include "exact/exact.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace somri::bench {

struct Recordings {
  int M = 0, n1 = 0, n2 = 0;
  std::vector<float> S1, S2;  // integral images, n + 1 columns of M
};

// Reads three int32 (M, n1, n2) and the two images; false when the file is
// missing or short.
inline bool readRecordings(const char* path, Recordings& r) {
  std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return false;
  std::int32_t h[3];
  bool ok = std::fread(h, sizeof h, 1, f) == 1 && h[0] > 0 && h[1] > 0 && h[2] > 0;
  if (ok) {
    r.M = h[0], r.n1 = h[1], r.n2 = h[2];
    r.S1.resize(std::size_t(r.n1 + 1) * std::size_t(r.M));
    r.S2.resize(std::size_t(r.n2 + 1) * std::size_t(r.M));
    ok = std::fread(r.S1.data(), sizeof(float), r.S1.size(), f) == r.S1.size() &&
         std::fread(r.S2.data(), sizeof(float), r.S2.size(), f) == r.S2.size();
  }
  std::fclose(f);
  return ok;
}

constexpr float kNoLimit = std::numeric_limits<float>::infinity();

struct Timed {
  double ms = 0;
  exact::Result r;
  bool found = false;
};

inline int quietPrint(const char*, ...) { return 0; }

// The exact search's first round: segments of L .. L + slack frames, begins
// at most `offset` apart (exact::kAnyOffset: anywhere), under a limit.
inline Timed searchRecordings(const Recordings& rec, Dist dist, int L, int slack, int offset, unsigned threads,
                              float limit, bool longest = false) {
  PairInputs in;
  in.S1 = rec.S1.data();
  in.S2 = rec.S2.data();
  in.M = short(rec.M);
  in.n = short(std::max(rec.n1, rec.n2));
  in.L = short(L);
  in.T = short(slack);
  exact::Params p;
  p.isVerbose = false;
  p.threads = threads;
  p.maxDist = limit;
  p.longest = longest;
  p.offsets.on = true;
  p.offsets.offset = offset;
  p.offsets.slack = slack;
  p.offsets.frames[0] = rec.n1;
  p.offsets.frames[1] = rec.n2;
  Timed out;
  int found = 0;
  const auto t0 = std::chrono::steady_clock::now();
  exact::runPairwise(in, dist, Build::Lists, p, &quietPrint, nullptr,
                     [&](int, const exact::Result& r) {
                       out.r = r;
                       out.found = true;
                     },
                     &found);
  out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return out;
}

}  // namespace somri::bench

#endif
