// The body of the lane pass (lanes.h), included once per vector unit by
// lanes_sse2.cpp, lanes_avx2.cpp and lanes_avx512.cpp, inside an unnamed
// namespace so that each translation unit keeps its own copy (a file may
// include it more than once, each time in a namespace of its own and with
// its own register width). Not a header of its own.
//
// The running sums of a block live in GCC vectors (kParts registers of
// kWidth lanes per row); every operation below is, lane by lane, the scalar
// operation of addTerm() (measure.h) in the same order and precision:
// max(a, b) and min(a, b) as the selects a < b ? b : a and b < a ? b : a,
// double-precision terms through an exact widening and one rounding back to
// float per bin. So each lane's value has the bits of the scalar pass.
// The vectors below never cross a function boundary of another file.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using namespace somri;
using namespace somri::exact;

// One register of lanes: SOMRI_LANES_REG_BYTES bytes of floats (16 for
// SSE2, 32 for AVX2, 64 for AVX-512; the including file sets it), and a
// block of lanes is kParts of them (SOMRI_LANES_PARTS, by default
// kLaneBlock lanes). Double-precision terms widen a register into a vector
// of twice its size.
#if defined(SOMRI_LANES_REG_BYTES)
constexpr int kRegBytes = SOMRI_LANES_REG_BYTES;
#else
constexpr int kRegBytes = 16;
#endif
constexpr int kWidth = kRegBytes / 4;
#if !defined(SOMRI_LANES_PARTS)
#define SOMRI_LANES_PARTS (kLaneBlock / kWidth)
#endif
#if !defined(SOMRI_LANES_L1_PARTS)
#define SOMRI_LANES_L1_PARTS SOMRI_LANES_PARTS
#endif
// A block reads whole registers only up to the one holding lane n - 1, so
// no further than the next multiple of kLaneBlock past n (lanes.h).
static_assert(kLaneBlock % kWidth == 0, "a register's lanes within one kLaneBlock");
typedef float VF __attribute__((vector_size(kRegBytes)));
typedef int VI __attribute__((vector_size(kRegBytes)));
typedef double VD __attribute__((vector_size(2 * kRegBytes)));

inline VF loadF(float const* p) {
  VF v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline VD loadD(double const* p) {
  VD v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
// Every lane x itself (not 0 + x, which would turn -0 into +0).
#if SOMRI_LANES_REG_BYTES + 0 == 64
inline VF splat(float x) { return VF{x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x}; }
inline VD splatD(double x) { return VD{x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x}; }
#elif SOMRI_LANES_REG_BYTES + 0 == 32
inline VF splat(float x) { return VF{x, x, x, x, x, x, x, x}; }
inline VD splatD(double x) { return VD{x, x, x, x, x, x, x, x}; }
#else
inline VF splat(float x) { return VF{x, x, x, x}; }
inline VD splatD(double x) { return VD{x, x, x, x}; }
#endif
inline VF vmax(VF a, VF b) { return a < b ? b : a; }
inline VF vmin(VF a, VF b) { return b < a ? b : a; }
inline VD vmaxD(VD a, VD b) { return a < b ? b : a; }
inline VD vminD(VD a, VD b) { return b < a ? b : a; }
inline VD widen(VF a) { return __builtin_convertvector(a, VD); }
inline VF addWideV(VF acc, VD term) { return __builtin_convertvector(widen(acc) + term, VF); }

// True when every lane of the mask is set (each lane is 0 or -1).
inline bool allSet(VI m) {
#if defined(__SSE2__)
  typedef float V4 __attribute__((vector_size(16)));
  if constexpr (kRegBytes == 16) {
    V4 f;
    __builtin_memcpy(&f, &m, sizeof f);
    return __builtin_ia32_movmskps(f) == 0xF;
  }
#endif
#if defined(SOMRI_LANES_AVX2) || defined(SOMRI_LANES_AVX512)
  // 256-bit halves (AVX-512: the two halves of the register, and-ed).
  typedef float V8 __attribute__((vector_size(32)));
  if constexpr (kRegBytes >= 32) {
    int all = 0xFF;
    for (int h = 0; h < kRegBytes / 32; ++h) {
      V8 f;
      __builtin_memcpy(&f, reinterpret_cast<const char*>(&m) + 32 * h, sizeof f);
      all &= __builtin_ia32_movmskps256(f);
    }
    return all == 0xFF;
  }
#endif
  int all = -1;
  for (int k = 0; k < kWidth; ++k) all &= m[k];
  return all != 0;
}

// One bin's term for one register of candidates: p (and q, three-way) the
// fixed segments' bins, lv the last sequence's; wp, lw (wfp, lwf) what the
// measure keeps per bin beside them.
template <Measure D, Build B>
inline VF termOf(VF lb, VF P, VF Q, VF lv, VD wp, VD lw, VF wfp, VF lwf) {
  constexpr bool kFour = B == Build::Four;
  if constexpr (D == Measure::Int) {
    return lb - vmin(P, lv);
  } else if constexpr (D == Measure::Inner || D == Measure::Cos) {
    return lb - P * lv;
  } else if constexpr (D == Measure::Cross) {
    return addWideV(lb, widen(lv) * wp + widen(P) * lw);
  } else if constexpr (isTri(D)) {
    const VF hi = vmax(vmax(P, Q), lv);
    const VF lo = vmin(vmin(P, Q), lv);
    if constexpr (D == Measure::Intx3) return lb - lo;
    const VF g = hi - lo;
    if constexpr (D == Measure::L1x3)
      return lb + (g + g);
    else
      return addWideV(lb, widen(g) * widen(g));
  } else {
    const VF g = vmax(P, lv) - vmin(P, lv);
    if constexpr (D == Measure::L1) {
      return lb + g;
    } else if constexpr (D == Measure::L2) {
      if constexpr (kFour) return lb + g * g;
      return addWideV(lb, widen(g) * widen(g));
    } else if constexpr (D == Measure::X2) {
      const VF den = (P + lv) + kEps;
      if constexpr (kFour) return lb + g * g / den;
      return addWideV(lb, widen(g) * widen(g) / widen(den));
    } else {  // KL
      if constexpr (kFour) return lb + g * (vmax(wfp, lwf) - vmin(wfp, lwf));
      return addWideV(lb, widen(g) * (vmaxD(wp, lw) - vminD(wp, lw)));
    }
  }
}

// Rows valued together: four for single-precision terms; one for the
// double-precision ones, whose widened values fill the registers already.
template <Measure D, Build B>
constexpr int rowsTogether() {
  return doubleTerms(D, B) ? 1 : kLaneRows;
}

// Registers per block of a measure, set per unit (the default: kLaneBlock
// lanes): SOMRI_LANES_L1_PARTS for "l1", SOMRI_LANES_PARTS for the others.
// Wider blocks put more independent sums in flight; narrower ones stop
// sooner, and the band test rules out whole blocks.
template <Measure D, Build B>
constexpr int partsOf() {
  (void)B;
  return D == Measure::L1 ? SOMRI_LANES_L1_PARTS : SOMRI_LANES_PARTS;
}

// The band test of a block (LaneJob): true when every live lane of every
// row is ruled out; then the bounds are written as the lanes' values.
template <Measure D, Build B, int Parts>
inline bool bandsRuleOut(const LaneJob& j, int k0, const int* row, const VI* dead, VF stop) {
  constexpr int R = rowsTogether<D, B>();
  VF acc[R][Parts];
  for (int c = 0; c < Parts; ++c)
    for (int r = 0; r < R; ++r) acc[r][c] = VF{};
  for (int i = 0; i < j.bands; ++i) {
    VF lc[Parts];
    for (int c = 0; c < Parts; ++c) lc[c] = loadF(j.lc + std::ptrdiff_t(i) * j.stride + k0 + c * kWidth);
    for (int r = 0; r < R; ++r) {
      const VF P = splat(j.xc[row[r]][i]);
      for (int c = 0; c < Parts; ++c) {
        if constexpr (D == Measure::Cos) {
          const VF d = P - lc[c];
          acc[r][c] = acc[r][c] + d * d;
        } else {
          acc[r][c] = acc[r][c] + (vmax(P, lc[c]) - vmin(P, lc[c]));
        }
      }
    }
  }
  const VF margin = splat(j.margin), factor = splat(j.factor);
  VI over = dead[0] | ~dead[0];
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < Parts; ++c) {
      if constexpr (D == Measure::Cos)
        acc[r][c] = acc[r][c] * factor - margin;
      else
        acc[r][c] = (acc[r][c] - margin) * factor;
      over &= (acc[r][c] > stop) | dead[c];
    }
  if (!allSet(over)) return false;
  for (int r = 0; r < R && row[r] == row[0] + r; ++r)
    for (int c = 0; c < Parts; ++c) __builtin_memcpy(j.out[row[r]] + k0 + c * kWidth, &acc[r][c], sizeof acc[r][c]);
  return true;
}

// One block of Parts registers of lanes from lane k0 on, for rows r0 ..
// r0 + R - 1 (rows past j.rows repeat row r0; their sums are dropped).
// Returns the rows (bit r - r0) that hold a live lane not above stop.
template <Measure D, Build B, int Parts>
inline unsigned laneBlock(const LaneJob& j, int k0, int r0, VI lane, VF stop, LaneStats& st) {
  constexpr int R = rowsTogether<D, B>();
  const int M = j.M;
  const std::ptrdiff_t stride = j.stride;
  int row[R];
  for (int r = 0; r < R; ++r) row[r] = r0 + r < j.rows ? r0 + r : r0;
  VF acc[R][Parts];
  VI dead[Parts];  // lanes past the last candidate
  for (int c = 0; c < Parts; ++c) {
    for (int r = 0; r < R; ++r) acc[r][c] = VF{};
    dead[c] = lane >= (j.n - k0 - c * kWidth);
  }
  if constexpr (D == Measure::L1 || D == Measure::Cos) {
    if (j.bands) {
      ++st.tried;
      if (bandsRuleOut<D, B, Parts>(j, k0, row, dead, stop)) {
        ++st.pruned;
        return 0;
      }
    }
  }
  for (int i = 0; i < M; ++i) {
    const std::ptrdiff_t at = std::ptrdiff_t(i) * stride + k0;
    VF lv[Parts], lwf[Parts];
    VD lw[Parts];
    for (int c = 0; c < Parts; ++c) {
      const std::ptrdiff_t o = at + c * kWidth;
      lv[c] = loadF(j.lv + o);
      lw[c] = VD{};
      lwf[c] = VF{};
      if constexpr (D == Measure::Cross || (D == Measure::KL && B == Build::Lists)) lw[c] = loadD(j.lw + o);
      if constexpr (D == Measure::KL && B == Build::Four) lwf[c] = loadF(j.lwf + o);
    }
    for (int r = 0; r < R; ++r) {
      const SegView& x = j.x[row[r]];
      const VF P = splat(x.v[i]);
      VF Q = VF{}, WF = VF{};
      VD WD = VD{};
      if constexpr (isTri(D)) Q = splat(j.y[row[r]][i]);
      if constexpr (D == Measure::Cross || (D == Measure::KL && B == Build::Lists)) WD = splatD(x.w[i]);
      if constexpr (D == Measure::KL && B == Build::Four) WF = splat(x.wf[i]);
      for (int c = 0; c < Parts; ++c) acc[r][c] = termOf<D, B>(acc[r][c], P, Q, lv[c], WD, lw[c], WF, lwf[c]);
    }
    if constexpr (nonNegativeTerms(D)) {
      if ((i & 7) == 7) {
        // Every live lane of every row above stop: the block is done.
        VI over = (acc[0][0] > stop) | dead[0];
        for (int r = 0; r < R; ++r)
          for (int c = 0; c < Parts; ++c) over &= (acc[r][c] > stop) | dead[c];
        if (allSet(over)) break;
      }
    }
  }
  // "cos": each sum over the product of the two norms, lane by lane.
  if constexpr (D == Measure::Cos)
    for (int r = 0; r < R; ++r) {
      const VF xr = splat(j.x[row[r]].r);
      for (int c = 0; c < Parts; ++c) acc[r][c] = acc[r][c] / (xr * loadF(j.lr + k0 + c * kWidth));
    }
  unsigned hits = 0;
  for (int r = 0; r < R && r0 + r < j.rows; ++r) {
    VI keep = VI{};
    for (int c = 0; c < Parts; ++c) {
      __builtin_memcpy(j.out[r0 + r] + k0 + c * kWidth, &acc[r][c], sizeof acc[r][c]);
      keep |= ~((acc[r][c] > stop) | dead[c]);
    }
    if (!allSet(~keep)) hits |= 1u << r;
  }
  return hits;
}

// A last block of Parts registers or fewer: as few as its live lanes need.
template <Measure D, Build B, int Parts>
inline unsigned lastBlock(const LaneJob& j, int k0, int r0, VI lane, VF stop, LaneStats& st, int parts) {
  if constexpr (Parts > 1)
    if (parts < Parts) return lastBlock<D, B, Parts - 1>(j, k0, r0, lane, stop, st, parts);
  return laneBlock<D, B, Parts>(j, k0, r0, lane, stop, st);
}

// The pass: whole blocks of partsOf() registers, and a last block of as few
// registers as its live lanes need.
template <Measure D, Build B>
void lanePass(const LaneJob& j) {
  constexpr int P = partsOf<D, B>();
  VI lane;
  for (int k = 0; k < kWidth; ++k) lane[k] = k;
  const VF stop = splat(j.stop);
  LaneStats st;
  for (int r0 = 0; r0 < j.rows; r0 += rowsTogether<D, B>()) {
    unsigned hits = 0;
    for (int k0 = 0; k0 < j.n; k0 += P * kWidth) {
      const int parts = (j.n - k0 + kWidth - 1) / kWidth;
      if constexpr (P == 1)
        hits |= laneBlock<D, B, 1>(j, k0, r0, lane, stop, st);
      else if (parts >= P)
        hits |= laneBlock<D, B, P>(j, k0, r0, lane, stop, st);
      else
        hits |= lastBlock<D, B, P - 1>(j, k0, r0, lane, stop, st, parts);
    }
    st.hits |= hits << r0;
  }
  if (j.stats) *j.stats = st;
}

template <Measure D, Build B>
constexpr LaneFn passOf() {
  return &lanePass<D, B>;
}

// Every (measure, build) that a module uses, by laneKind().
struct LaneTable {
  LaneFn fn[kLaneKinds] = {};
  LaneTable() {
    auto put = [&](Measure m, Build b, LaneFn f) { fn[laneKind(m, b)] = f; };
    put(Measure::L1, Build::Lists, passOf<Measure::L1, Build::Lists>());
    put(Measure::L2, Build::Lists, passOf<Measure::L2, Build::Lists>());
    put(Measure::X2, Build::Lists, passOf<Measure::X2, Build::Lists>());
    put(Measure::Int, Build::Lists, passOf<Measure::Int, Build::Lists>());
    put(Measure::KL, Build::Lists, passOf<Measure::KL, Build::Lists>());
    put(Measure::Inner, Build::Lists, passOf<Measure::Inner, Build::Lists>());
    put(Measure::Cross, Build::Lists, passOf<Measure::Cross, Build::Lists>());
    put(Measure::Cos, Build::Lists, passOf<Measure::Cos, Build::Lists>());
    put(Measure::L1, Build::Four, passOf<Measure::L1, Build::Four>());
    put(Measure::L2, Build::Four, passOf<Measure::L2, Build::Four>());
    put(Measure::X2, Build::Four, passOf<Measure::X2, Build::Four>());
    put(Measure::Int, Build::Four, passOf<Measure::Int, Build::Four>());
    put(Measure::KL, Build::Four, passOf<Measure::KL, Build::Four>());
    put(Measure::Inner, Build::Four, passOf<Measure::Inner, Build::Four>());
    put(Measure::L1x3, Build::Lists, passOf<Measure::L1x3, Build::Lists>());
    put(Measure::L2x3, Build::Lists, passOf<Measure::L2x3, Build::Lists>());
    put(Measure::Intx3, Build::Lists, passOf<Measure::Intx3, Build::Lists>());
  }
};

}  // namespace
