// One exact search on two recordings of bench/speech_recordings.py, timed:
// for measuring the index's effect on a workload by hand.
//
//   somri_bench_probe FILE L SLACK [OFFSET|any] [THREADS] [LIMIT] [DIST]
//
// LIMIT: a distance limit (0: none; a negative number -f: f times the
// least value at offset 0, found first).
#include "bench/recordings.h"
#include "exact/exact.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

using namespace somri;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FILE L SLACK [OFFSET|any] [THREADS] [LIMIT] [DIST]\n", argv[0]);
    return 2;
  }
  bench::Recordings rec;
  if (!bench::readRecordings(argv[1], rec)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const int L = std::atoi(argv[2]), slack = std::atoi(argv[3]);
  const int offset = argc > 4 && std::strcmp(argv[4], "any") != 0 ? std::atoi(argv[4]) : exact::kAnyOffset;
  const unsigned threads = argc > 5 ? unsigned(std::atoi(argv[5])) : 1u;
  float limit = argc > 6 ? float(std::atof(argv[6])) : 0.0f;
  const std::string dist = argc > 7 ? argv[7] : "l1";
  const Dist d = distFromName(dist.c_str(), Build::Lists);
  if (limit < 0) {
    const bench::Timed z = bench::searchRecordings(rec, d, L, slack, 0, threads, bench::kNoLimit);
    limit = -limit * z.r.value;
    std::printf("offset-0 optimum %.6g (%.1f ms); limit %.6g\n", double(z.r.value), z.ms, double(limit));
  }
  const bench::Timed t = bench::searchRecordings(rec, d, L, slack, offset, threads, limit > 0 ? limit : bench::kNoLimit);
  std::printf("%s L=%d slack=%d offset=%s threads=%u: %.1f ms, work %lld, ", argv[1], L, slack,
              offset == exact::kAnyOffset ? "any" : argv[4], threads, t.ms, (long long)t.r.work);
  if (t.found)
    std::printf("value %.9g at [%d,%d] [%d,%d]\n", double(t.r.value), t.r.tuple[0], t.r.tuple[1],
                t.r.tuple[2], t.r.tuple[3]);
  else
    std::printf("none within the limit\n");
  return 0;
}
