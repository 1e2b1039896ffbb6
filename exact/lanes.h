// The leaf scan's inner loop: the values of the candidates that differ only
// in the last sequence's segment, side by side in vector lanes.
//
// Each lane holds one candidate's own running sum, its bins added in order
// with exactly the module's single-candidate term (measure.h), so its value
// has the bits of that candidate's bound; the lanes only run the same
// operations for 16 candidates at once. The loop is compiled twice: for
// SSE2 (lanes_sse2.cpp, what every x86-64 processor has) and for AVX2
// (lanes_avx2.cpp, `#pragma GCC target("avx2")`, no FMA, contraction off as
// everywhere), and lanesFor() picks the widest one the processor has once,
// at run time. Neither changes a bit: the arithmetic is the same, only the
// width of the registers differs.
#ifndef SOMRI_EXACT_LANES_H
#define SOMRI_EXACT_LANES_H

#include "exact/measure.h"

#include <cstddef>

namespace somri::exact {

constexpr int kLaneBlock = 16;  // lanes per block of running sums

// One pass: the candidates made of each row's prepared segments x (and y,
// three-way) with each of the segments 0 .. n - 1 of the last sequence, laid
// out bin-major (bin i of segment k at lv[i * stride + k]; likewise lw, lwf;
// lr[k] its norm for "cos"). The arrays hold whole blocks: entries up to the
// next multiple of kLaneBlock past n must be readable (their values are
// never used). With a non-negative-term measure a block stops as soon as
// every live lane exceeds `stop` (each such partial sum is above it, as its
// value is).
constexpr int kLaneRows = 4;  // fixed segments valued in one pass (independent sums in flight)

// What a pass reports: the rows that hold a lane not above `stop` (or a
// NaN; bit r for row r), and how often the band test (below) was tried and
// how often it ruled out a whole block.
struct LaneStats {
  unsigned hits = 0;
  unsigned tried = 0, pruned = 0;
};

// The band test ("l1" and "cos", bands > 0): before a block is summed bin
// by bin, each lane's sum over its bands of |P_b - Q_b| ("l1": P_b, Q_b the
// segments' normalised bins summed over a group of bins), lowered by margin
// and scaled by factor, or of (P_b - Q_b)^2 ("cos": P_b, Q_b the band sums
// over the segment's norm), scaled by factor and lowered by margin, is a
// lower bound of its value (valuer.h gives the arguments); when every live
// lane's bound is above stop, those bounds are the block's values.
struct LaneJob {
  SegView x[kLaneRows];            // rows 0 .. rows - 1: the fixed segments
  float const* y[kLaneRows];       // three-way: the second sequence's normalised bins
  float* out[kLaneRows];           // each row's n values (rounded up to whole blocks)
  int rows;                        // 1 .. kLaneRows
  float const* lv;
  double const* lw;
  float const* lwf;
  float const* lr;
  std::ptrdiff_t stride;
  int n, M;
  float stop;
  // The band test: each row's band sums, the last sequence's (band-major,
  // the stride of lv), the number of bands (0: no test) and the margins.
  float const* xc[kLaneRows];
  float const* lc;
  int bands;
  float margin, factor;
  LaneStats* stats;                // may be nullptr
};

// The band test's margins for M bins (the arguments are in valuer.h).
constexpr float kBandMargin = 0x1p-19f;
inline float bandFactor(int M) { return 1.0f - float(2 * M + 16) * 0x1p-24f; }
constexpr float kCosBandFactor = 0.0625f * (1.0f - 0x1p-16f);  // 1 / (2 * 8), lowered
inline float cosBandMargin(int M) { return 1.0f + float(M + 32) * 0x1p-23f; }

using LaneFn = void (*)(const LaneJob&);

// The pass for measure m in build b on the widest vector unit the processor
// has.
LaneFn lanesFor(Measure m, Build b);

// Each unit's passes, by index of (measure, build): for the dispatch and for
// tests. A unit that the build or the processor lacks gives nullptr. Two
// builds per measure, so every laneKind() of a measure before
// Measure::Count_ lies inside the table.
constexpr int kLaneKinds = 2 * int(Measure::Count_);
constexpr int laneKind(Measure m, Build b) { return int(m) * 2 + (b == Build::Four ? 1 : 0); }
static_assert(laneKind(Measure(int(Measure::Count_) - 1), Build::Four) == kLaneKinds - 1,
              "the lane table holds every (measure, build)");
const LaneFn* lanesSse2();
const LaneFn* lanesAvx2();
const LaneFn* lanesAvx512();  // AVX-512 F, VL, DQ and BW

}  // namespace somri::exact

#endif
