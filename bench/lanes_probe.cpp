// The raw lane pass (exact/lanes.h) on each vector unit this processor has,
// for every measure: nanoseconds per candidate of a pass shaped like the
// leaf scan's (M bins, rows of fixed segments against n lanes), without a
// stop (every bin summed) and with one that ends blocks early (a fourth of
// the lanes' mean value). For choosing a unit's block and its measures by
// hand; the bits of every unit are pinned by the tests.
//
//   somri_bench_lanes [M] [N] [REPS]
#include "exact/lanes.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

using namespace somri;
using namespace somri::exact;

namespace {

// One row of the output. The measure and the build together select the pass, through laneKind, in
// a unit's table; the name is only a label.
struct Kind {
  const char* name;
  Measure m;
  Build b;
};

const Kind kKinds[] = {
    {"l1", Measure::L1, Build::Lists},       {"l2", Measure::L2, Build::Lists},
    {"X2", Measure::X2, Build::Lists},       {"int", Measure::Int, Build::Lists},
    {"kl", Measure::KL, Build::Lists},       {"inner", Measure::Inner, Build::Lists},
    {"cross", Measure::Cross, Build::Lists}, {"cos", Measure::Cos, Build::Lists},
    {"l1 (4)", Measure::L1, Build::Four},    {"l2 (4)", Measure::L2, Build::Four},
    {"X2 (4)", Measure::X2, Build::Four},    {"kl (4)", Measure::KL, Build::Four},
    {"l1x3", Measure::L1x3, Build::Lists},   {"l2x3", Measure::L2x3, Build::Lists},
};

}  // namespace

int main(int argc, char** argv) {
  const int M = argc > 1 ? std::atoi(argv[1]) : 64;
  const int n = argc > 2 ? std::atoi(argv[2]) : 61;
  const int reps = argc > 3 ? std::atoi(argv[3]) : 20000;
  // Rounds n up to whole blocks and adds one spare block: for n = 61 and a block of 16, say, 92 /
  // 16 * 16 = 80, which is 64 + 16.
  const int stride = (n + 2 * kLaneBlock - 1) / kLaneBlock * kLaneBlock;
  // The fixed seed gives each run the same input, so timings of different runs can be compared.
  std::mt19937 rng(7);
  // The mean is 1 / M, so the M bins of a segment sum to about 1.
  std::uniform_real_distribution<float> u(0.0f, 2.0f / float(M));
  std::vector<float> lv(std::size_t(M) * stride), lwf(lv.size()), lr(std::size_t(stride), 1.0f);
  std::vector<double> lw(lv.size());
  for (std::size_t k = 0; k < lv.size(); ++k) {
    lv[k] = u(rng);
    // Logarithms are taken ahead in both precisions, so their cost stays out of the timings. The
    // added term keeps them finite for a bin of zero.
    lwf[k] = std::log(lv[k] + kEps);
    lw[k] = std::log(double(lv[k]) + 1e-7);
  }
  std::vector<float> xv(std::size_t(M) * kLaneRows), xwf(xv.size()), yv(xv.size());
  std::vector<double> xw(xv.size());
  for (std::size_t k = 0; k < xv.size(); ++k) {
    xv[k] = u(rng);
    yv[k] = u(rng);
    xwf[k] = std::log(xv[k] + kEps);
    xw[k] = std::log(double(xv[k]) + 1e-7);
  }
  std::vector<float> out(std::size_t(kLaneRows) * stride);
  struct Unit {
    const char* name;
    const LaneFn* table;
    bool ok;
  };
  __builtin_cpu_init();
  // A unit whose table is null gets no column, and its table is never indexed.
  const Unit units[] = {
      {"sse2", lanesSse2(), true},
      {"avx2", lanesAvx2(), lanesAvx2() != nullptr},
      {"avx512", lanesAvx512(),
       lanesAvx512() != nullptr},
  };
  std::printf("lane pass, ns per candidate (M=%d, %d rows x %d lanes; stop: none / a fourth of the mean)\n", M,
              kLaneRows, n);
  std::printf("%-8s", "measure");
  for (const Unit& un : units)
    if (un.ok) std::printf(" %15s", un.name);
  std::printf(" %15s\n", "lanesFor");
  for (const Kind& kd : kKinds) {
    std::printf("%-8s", kd.name);
    // Times f on the shared arrays and returns ns per candidate. With 4 rows, say, and the default
    // 61 lanes, 20000 calls value 4880000 candidates, so 4.88 ms would be 1 ns each.
    auto timeOf = [&](LaneFn f, float stop) {
      LaneJob j{};
      for (int r = 0; r < kLaneRows; ++r) {
        j.x[r] = SegView{xv.data() + r * M, xw.data() + r * M, xwf.data() + r * M, 1.0f};
        j.y[r] = yv.data() + r * M;
        j.out[r] = out.data() + std::size_t(r) * stride;
      }
      j.rows = kLaneRows;
      j.lv = lv.data();
      j.lw = lw.data();
      j.lwf = lwf.data();
      j.lr = lr.data();
      j.stride = stride;
      j.n = n;
      j.M = M;
      j.stop = stop;
      double best = 1e30;
      // The fastest of five rounds is kept, which drops rounds slowed by other work on the
      // machine.
      for (int t = 0; t < 5; ++t) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < reps; ++k) {
          f(j);
          // Makes the compiler assume that memory is read and changed here, so it cannot drop or
          // merge the repeated calls.
          asm volatile("" ::: "memory");
        }
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, ns / (double(reps) * kLaneRows * n));
      }
      return best;
    };
    float stop = std::numeric_limits<float>::infinity();
    {
      LaneJob j{};
      for (int r = 0; r < kLaneRows; ++r) {
        j.x[r] = SegView{xv.data() + r * M, xw.data() + r * M, xwf.data() + r * M, 1.0f};
        j.y[r] = yv.data() + r * M;
        j.out[r] = out.data() + std::size_t(r) * stride;
      }
      j.rows = kLaneRows, j.lv = lv.data(), j.lw = lw.data(), j.lwf = lwf.data(), j.lr = lr.data();
      j.stride = stride, j.n = n, j.M = M, j.stop = stop;
      // A first pass without a stop fills out, from which the mean is taken. SSE2 serves because
      // its table is used without a null check.
      lanesSse2()[laneKind(kd.m, kd.b)](j);
      double mean = 0.0;
      // Only the first n lanes count; the padding up to stride is not part of the result.
      for (int r = 0; r < kLaneRows; ++r)
        for (int k = 0; k < n; ++k) mean += double(out[std::size_t(r) * stride + k]);
      mean /= double(kLaneRows * n);
      // A partial sum can rule out a lane only if later terms cannot lower it. Other measures keep
      // the infinite stop, so both of their figures time the same full work. A mean of 0.8 gives a
      // stop of 0.2.
      if (nonNegativeTerms(kd.m)) stop = float(mean / 4.0);
    }
    for (const Unit& un : units)
      if (un.ok) {
        const LaneFn f = un.table[laneKind(kd.m, kd.b)];
        std::printf("   %5.2f / %5.2f", timeOf(f, std::numeric_limits<float>::infinity()), timeOf(f, stop));
      }
    // The pass that lanesFor selects, timed the same way, to be held against the units' own
    // columns.
    const LaneFn f = lanesFor(kd.m, kd.b);
    std::printf("   %5.2f / %5.2f\n", timeOf(f, std::numeric_limits<float>::infinity()), timeOf(f, stop));
  }
  return 0;
}
