// The exact search's valuer: the bound of a cell from its envelopes, and
// the leaf scan that values every admissible candidate of a cell.
//
// Bounds (measure.h gives the arithmetic): each sequence's envelope over a
// cell depends only on that sequence's ranges, so the last envelope of each
// sequence is kept with its ranges and used again while they stay (the two
// halves of a split share the envelope of every sequence the split did not
// touch).
//
// The leaf scan takes the cell one begin tuple at a time. With every begin
// fixed, the narrowed ends form a rectangle (space.h), so the candidates of
// a group are every combination of an end per sequence: the segments of
// each sequence are prepared once per cell (the last sequence's bin-major,
// a row per begin), and for every end of the other sequences the lane pass
// (lanes.h) values the whole range of the last sequence's ends at once.
// Exclusion lists and earlier results make single segments inadmissible (a
// flag per segment); somri's rule (not overlapping an earlier result in both
// sequences) shortens the range of the last sequence's ends for each end of
// the first.
//
// The band test ("l1" and "cos", non-negative frames): the bins of each
// prepared segment are also summed in bands of kBandWidth, and a block of
// lanes is first valued on its bands (lanes.h). u = 2^-24 below.
//
// "l1": for the candidates' normalised bins p, q (the floats the lanes
// read), sum_i |p_i - q_i| >= sum_b |P_b - Q_b| with P_b, Q_b the exact sums
// of a band (the triangle inequality). A candidate's value F is a float sum
// of M rounded non-negative terms, so F >= (1 - M u) sum_i |p_i - q_i|; a
// band sum of k <= 8 bins is within 7u P_b of P_b, so the computed sum C of
// the bands' gaps is at most (1 + (K + 1) u) (sum_b |P_b - Q_b| + 7u
// (sum P + sum Q)), where sum P, sum Q <= 1 + M u (normalised non-negative
// bins; K = M / 8 bands). Hence F >= (C - 2^-19) (1 - (2M + 16) u),
// computed in float (its two roundings are inside the slack of both
// margins).
//
// "cos": with a = h1 / r1, b = h2 / r2 (the bins and the norms r the value
// divides by), -a.b = |a - b|^2 / 2 - (|a|^2 + |b|^2) / 2, |a|^2 <= 1 +
// (M + 3) u (r is rounded from sqrt(sum h^2 + eps)), and by Cauchy-Schwarz
// over each band of k <= 8 bins |a - b|^2 >= sum_b (A_b - B_b)^2 / 8 for the
// band sums A_b, B_b of a and b. The value F (a float sum of M products of
// one sign over a rounded product of norms) is within (M + 5) u of -a.b.
// The computed band sums A_b = (sum of the band's h) / r are within 8u A_b
// of theirs, which moves sum_b (A_b - B_b)^2 by at most 8 * 8 * 10u (as
// sum_b (A_b + B_b)^2 <= 4 * 8 (1 + ...)), and the float sum C of the K
// squares is at most (1 + (K + 1) u) times their sum. Hence F >= C (1 -
// 2^-16) / 16 - 1 - (2M + 64) u for M <= 1024, computed in float (its two
// roundings are inside the slack of (2M + 64) u). Squares of a segment's
// bins must be finite: every bin's total at most 1e18 (space.cpp).
//
// A block whose every lane has its bound above the best so far is ruled
// out by it. Where the test rarely rules a block out it is tried only now
// and then, so it costs little there.
#ifndef SOMRI_EXACT_VALUER_H
#define SOMRI_EXACT_VALUER_H

#include "exact/lanes.h"
#include "exact/measure.h"
#include "exact/space.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace somri::exact {

constexpr int kBandWidth = 8;  // bins per band of the band test

template <int S, Measure D, Build B>
class Valuer {
  static constexpr bool kBands = (D == Measure::L1 || D == Measure::Cos) && S == 2;
  static constexpr bool kWide = usesLog(D) && B == Build::Lists;  // double logs
  static constexpr bool kLogF = D == Measure::KL && B == Build::Four;  // float logs

 public:
  explicit Valuer(const Space<S>& sp) : sp_(sp), lanes_(lanesFor(D, B)) {
    const std::size_t M = std::size_t(sp.M);
    for (int s = 0; s < S; ++s) {
      Envelope& e = env_[s];
      e.G.assign(M, 0.0f);
      e.g.assign(M, 0.0f);
      e.lo.assign(M, 0.0f);
      e.hi.assign(M, 0.0f);
      if (kWide) {
        e.wlo.assign(M, 0.0);
        e.whi.assign(M, 0.0);
      }
      if (kLogF) {
        e.wflo.assign(M, 0.0f);
        e.wfhi.assign(M, 0.0f);
      }
      if (usesNorm(D)) {
        e.ulo.assign(M, 0.0f);
        e.uhi.assign(M, 0.0f);
      }
    }
    if (readsIndex(D)) scratch_.assign(2 * M, 0.0f);
  }

  // The bound of a narrowed cell; above `stopAbove` it may be a partial sum
  // (still a valid bound, and enough to prune).
  float bound(const Cell<S>& x, float stopAbove) {
    const int M = sp_.M;
    EnvView view[S];
    for (int s = 0; s < S; ++s) {
      Envelope& e = env_[s];
      const int key[4] = {x.bl[s], x.bh[s], x.el[s], x.eh[s]};
      if (!e.valid || !std::equal(key, key + 4, e.key)) {
        envelope(s, x);
        std::copy(key, key + 4, e.key);
        e.valid = true;
        e.tight = false;
      }
      view[s] = EnvView{e.lo.data(),  e.hi.data(),   kWide ? e.wlo.data() : nullptr,
                        kWide ? e.whi.data() : nullptr, kLogF ? e.wflo.data() : nullptr,
                        kLogF ? e.wfhi.data() : nullptr, e.r};
    }
    float lb = envelopeBound<D, B>(view[0], view[1], S == 3 ? &view[S - 1] : nullptr, M, stopAbove);
    if constexpr (usesNorm(D)) {
      const float u = unitGapBound(env_[0].ulo.data(), env_[0].uhi.data(), env_[1].ulo.data(),
                                   env_[1].uhi.data(), M);
      if (u > lb) lb = u;
    }
    if constexpr (readsIndex(D)) {
      // The same bound on the envelopes intersected with the index's hulls,
      // where it may rule out what the envelopes alone do not.
      if (!sp_.index[0] || lb > stopAbove || !useHull(stopAbove)) return lb;
      for (int s = 0; s < S; ++s) {
        Envelope& e = env_[s];
        if (!e.tight) {
          tighten(s, x);
          e.tight = true;
        }
        view[s] = EnvView{e.tlo.data(),  e.thi.data(),   kWide ? e.twlo.data() : nullptr,
                          kWide ? e.twhi.data() : nullptr, kLogF ? e.twflo.data() : nullptr,
                          kLogF ? e.twfhi.data() : nullptr, e.r};
      }
      const float lb2 = envelopeBound<D, B>(view[0], view[1], S == 3 ? &view[S - 1] : nullptr, M, stopAbove);
      if (!(stopAbove == kInf)) noteHull(lb2 > stopAbove);
      if (lb2 > lb) lb = lb2;
    }
    return lb;
  }

  // Values every admissible candidate of a narrowed cell: judge.stop() is
  // the value above which a candidate cannot matter, judge.wants(v) a quick
  // test, judge.consider(v, tuple) takes a candidate. Returns the number of
  // admissible candidates valued.
  template <class Judge>
  std::uint64_t scan(const Cell<S>& x, Judge& judge) {
    const int M = sp_.M;
    std::uint64_t valued = 0;
    const int last = S - 1;
    const std::size_t stride = std::size_t(rowStride());
    if (values_.size() < stride * kLaneRows) values_.resize(stride * kLaneRows);
    Cell<S> g;
    int b[S];
    for (int s = 0; s < S; ++s) b[s] = x.bl[s];
    for (;;) {
      g = x;
      for (int s = 0; s < S; ++s) g.bl[s] = g.bh[s] = b[s];
      if (narrow(sp_, g)) {
        Row const* rowOf[S];
        for (int s = 0; s < S; ++s) rowOf[s] = &row(s, b[s]);
        const Row& lastRow = *rowOf[last];
        const int off = g.el[last] - lastRow.e0;
        const int n = g.eh[last] - g.el[last] + 1;
        LaneJob job;
        job.lv = lastRow.v + off;
        job.lw = kWide ? lastRow.w + off : nullptr;
        job.lwf = kLogF ? lastRow.wf + off : nullptr;
        job.lr = lastRow.r + off;
        job.stride = std::ptrdiff_t(stride);
        job.M = M;
        job.bands = 0;
        job.lc = kBands && sp_.bandTest ? lastRow.c + off : nullptr;
        job.margin = D == Measure::Cos ? cosBandMargin(M) : kBandMargin;
        job.factor = D == Measure::Cos ? kCosBandFactor : bandFactor(M);
        LaneStats stats;
        job.stats = &stats;
        const unsigned char* ok = lastRow.ok + off;
        // okBefore[k]: admissible lanes before lane k of this group.
        const int* okBefore = lastRow.okBefore + off;
        std::int32_t t[2 * S];
        for (int s = 0; s < S; ++s) t[2 * s] = std::int32_t(b[s]);
        // The ends of the other sequences, in order; admissible ones are
        // gathered into passes of up to kLaneRows rows.
        int e[S];
        for (int s = 0; s < last; ++s) e[s] = g.el[s];
        int batch = 0;
        int ends[kLaneRows][S];
        int counts[kLaneRows];
        auto flush = [&] {
          if (batch == 0) return;
          int widest = 0;
          for (int r = 0; r < batch; ++r) widest = std::max(widest, counts[r]);
          job.rows = batch;
          job.n = widest;
          job.stop = judge.stop();
          job.bands = job.lc && useBands() ? bands() : 0;
          lanes_(job);
          if (job.bands) noteBands(stats);
          for (int r = 0; r < batch; ++r) {
            valued += std::uint64_t(okBefore[counts[r]] - okBefore[0]);
            // Most rows hold nothing at or below the best so far (a NaN
            // counts as a hit and is judged below).
            if (!(stats.hits >> r & 1u)) continue;
            float const* vals = values_.data() + std::size_t(r) * stride;
            for (int s = 0; s < last; ++s) t[2 * s + 1] = std::int32_t(ends[r][s]);
            for (int k = 0; k < counts[r]; ++k) {
              if (!ok[k]) continue;
              const float v = vals[k];
              if (!judge.wants(v)) continue;
              t[2 * last + 1] = std::int32_t(g.el[last] + k);
              judge.consider(v, t);
            }
          }
          batch = 0;
        };
        for (;;) {
          bool admissible = true;
          for (int s = 0; s < last && admissible; ++s) admissible = rowOf[s]->ok[e[s] - rowOf[s]->e0] != 0;
          int count = n;
          if constexpr (S == 2) {
            if (admissible && sp_.fourBuild) {
              // A second segment that overlaps a result the first one
              // overlaps is inadmissible: the ends from that result's begin
              // on are cut off.
              int cap = g.eh[1];
              for (const auto& res : sp_.results)
                if (e[0] >= res[0] && b[0] <= res[1] && b[1] <= res[3]) cap = std::min(cap, res[2] - 1);
              count = cap - g.el[1] + 1;
            }
          }
          if (admissible && count > 0) {
            job.x[batch] = rowOf[0]->view(e[0], M, kWide, kLogF);
            job.xc[batch] = job.lc ? rowOf[0]->bandsOf(e[0], bands()) : nullptr;
            job.y[batch] = S == 3 ? rowOf[S == 3 ? 1 : 0]->view(e[S == 3 ? 1 : 0], M, kWide, kLogF).v : nullptr;
            job.out[batch] = values_.data() + std::size_t(batch) * stride;
            for (int s = 0; s < last; ++s) ends[batch][s] = e[s];
            counts[batch] = count;
            if (++batch == kLaneRows) flush();
          }
          int s = last - 1;
          while (s >= 0 && ++e[s] > g.eh[s]) e[s] = g.el[s], --s;
          if (s < 0) break;
        }
        flush();
      }
      int s = last;
      while (s >= 0 && ++b[s] > x.bh[s]) b[s] = x.bl[s], --s;
      if (s < 0) break;
    }
    return valued;
  }

 private:
  int bands() const { return (sp_.M + kBandWidth - 1) / kBandWidth; }

  // Whether the next pass tries the band test: while it rules out at least
  // one block in four, always; else on one pass in 32, to notice when it
  // would again.
  bool useBands() { return bandCredit_ > 0 || (++bandProbe_ & 31) == 0; }
  void noteBands(const LaneStats& st) {
    if (st.pruned * 4 >= st.tried)
      bandCredit_ = std::min(bandCredit_ + 8, 64);
    else if (bandCredit_ > 0)
      --bandCredit_;
  }

  struct Envelope {
    std::vector<float> G, g, lo, hi, wflo, wfhi, ulo, uhi;
    std::vector<double> wlo, whi;
    // The envelope intersected with the index's hulls (tighten), for the
    // same ranges while `tight`.
    std::vector<float> tlo, thi, twflo, twfhi;
    std::vector<double> twlo, twhi;
    float r = 0.0f;
    int key[4] = {0, 0, 0, 0};
    bool valid = false, tight = false;
  };

  // Sequence s's envelope over the cell (EnvView in measure.h).
  void envelope(int s, const Cell<S>& x) {
    const int M = sp_.M;
    const std::ptrdiff_t m = M;
    Envelope& e = env_[s];
    float const* img = sp_.img[s];
    float* G = e.G.data();
    float* g = e.g.data();
    const int bG = x.bl[s], eG = x.eh[s], bg = x.bh[s], eg = x.el[s];
    const bool empty = eg < bg;
    {
      float const* a = img + eG * m;
      float const* c = img + (bG - 1) * m;
      for (int i = 0; i < M; ++i) G[i] = a[i] - c[i];
    }
    if (empty) {
      for (int i = 0; i < M; ++i) g[i] = 0.0f;
    } else {
      float const* a = img + eg * m;
      float const* c = img + (bg - 1) * m;
      for (int i = 0; i < M; ++i) g[i] = a[i] - c[i];
    }
    // Begins of the length-L windows that start an allowed segment.
    const int w0 = x.bl[s], w1 = std::min(x.bh[s], x.eh[s] - sp_.L + 1);
    float* lo = e.lo.data();
    float* hi = e.hi.data();
    if constexpr (usesNorm(D)) {
      float qg = 0.0f;
      if (!empty) {
        for (int i = 0; i < M; ++i) qg = qg + g[i] * g[i];
        qg = std::sqrt(qg + kEps);
      } else {
        qg = kEps;
      }
      // (A narrowed cell always holds a window: w0 <= w1.)
      const float rmin = w1 >= w0 ? std::max(qg, sp_.windowNorm[s].query(w0 - 1, w1 - 1)) : qg;
      if constexpr (D == Measure::Inner) {
        for (int i = 0; i < M; ++i) hi[i] = G[i] / rmin;
      } else {
        for (int i = 0; i < M; ++i) hi[i] = G[i];
      }
      e.r = rmin;
      // The unit vectors' envelope (unitGapBound), widened by its margin.
      float qG = 0.0f;
      for (int i = 0; i < M; ++i) qG = qG + G[i] * G[i];
      const float rG = std::sqrt(qG + kEps);
      const float widen = float((M + 8) * 0x1p-23);
      float* ulo = e.ulo.data();
      float* uhi = e.uhi.data();
      for (int i = 0; i < M; ++i) {
        ulo[i] = (g[i] / rG) * (1.0f - widen);
        const float h = (G[i] / rmin) * (1.0f + widen);
        uhi[i] = h < 1.0f ? h : 1.0f;
      }
    } else {
      float sG = 0.0f, sg = 0.0f;
      if (empty) {
        for (int i = 0; i < M; ++i) sG = sG + G[i];
        sg = kEps;
      } else {
        for (int i = 0; i < M; ++i) {
          sG = sG + G[i];
          sg = sg + g[i];
        }
        sg = sg + kEps;
      }
      sG = sG + kEps;
      const float smin = w1 >= w0 ? std::max(sg, sp_.windowSum[s].query(w0 - 1, w1 - 1)) : sg;
      for (int i = 0; i < M; ++i) {
        lo[i] = g[i] / sG;
        const float h = G[i] / smin;
        hi[i] = h < 1.0f ? h : 1.0f;
      }
      if constexpr (D == Measure::KL) {
        if constexpr (B == Build::Four) {
          for (int i = 0; i < M; ++i) {
            e.wflo[std::size_t(i)] = std::log(lo[i] + kEps);
            e.wfhi[std::size_t(i)] = std::log(hi[i] + kEps);
          }
        } else {
          for (int i = 0; i < M; ++i) {
            e.wlo[std::size_t(i)] = std::log(static_cast<double>(lo[i] + kEps));
            e.whi[std::size_t(i)] = std::log(static_cast<double>(hi[i] + kEps));
          }
        }
      } else if constexpr (D == Measure::Cross) {
        for (int i = 0; i < M; ++i)
          e.wlo[std::size_t(i)] = std::log(static_cast<double>(smin / (G[i] + kEps)));
      }
    }
  }

  // Sequence s's envelope intersected with the hull of the index's tiles
  // that the cell meets (index.h): both hold every candidate's normalised
  // bins, so their intersection does, and every term of the bound is
  // monotone in the intervals (measure.h). "kl" takes its logarithms of the
  // intersected intervals.
  void tighten(int s, const Cell<S>& x) {
    const int M = sp_.M;
    Envelope& e = env_[s];
    if (e.tlo.empty()) {
      e.tlo.assign(std::size_t(M), 0.0f);
      e.thi.assign(std::size_t(M), 0.0f);
      if (kWide) e.twlo.assign(std::size_t(M), 0.0), e.twhi.assign(std::size_t(M), 0.0);
      if (kLogF) e.twflo.assign(std::size_t(M), 0.0f), e.twfhi.assign(std::size_t(M), 0.0f);
    }
    std::copy(e.lo.begin(), e.lo.end(), e.tlo.begin());
    std::copy(e.hi.begin(), e.hi.end(), e.thi.begin());
    sp_.index[s]->tighten(x.bl[s], x.bh[s], x.el[s], x.eh[s], e.tlo.data(), e.thi.data(), scratch_.data());
    if constexpr (D == Measure::KL) {
      for (int i = 0; i < M; ++i) {
        if constexpr (B == Build::Four) {
          e.twflo[std::size_t(i)] = std::log(e.tlo[std::size_t(i)] + kEps);
          e.twfhi[std::size_t(i)] = std::log(e.thi[std::size_t(i)] + kEps);
        } else {
          e.twlo[std::size_t(i)] = std::log(static_cast<double>(e.tlo[std::size_t(i)] + kEps));
          e.twhi[std::size_t(i)] = std::log(static_cast<double>(e.thi[std::size_t(i)] + kEps));
        }
      }
    }
  }

  // Whether a bound also reads the hulls: always with nothing to prune
  // against (the frontier, the dives: the order of cells); else while they
  // rule out a cell the envelopes alone keep at least one time in nine,
  // and on one bound in 32 otherwise, to notice when they would again.
  bool useHull(float stopAbove) {
    return stopAbove == kInf || hullCredit_ > 0 || (++hullProbe_ & 31) == 0;
  }
  void noteHull(bool ruledOut) {
    if (ruledOut)
      hullCredit_ = std::min(hullCredit_ + 8, 64);
    else if (hullCredit_ > 0)
      --hullCredit_;
  }

  // Every segment that can begin at b in sequence s: the ends b + L - 1 ..
  // b + L - 1 + T (slack under the offset rule; no candidate has a longer
  // one) up to the sequence's last frame, prepared once
  // and kept while the slot is not needed by another begin. The last
  // sequence's rows are bin-major (lanes); the others' segment by segment.
  // Flags: the segment keeps clear of the sequence's forbidden intervals.
  struct Row {
    int b = 0;   // 0: empty slot
    int e0 = 0;  // the first end
    float const* v;
    double const* w;
    float const* wf;
    float const* r;
    unsigned char const* ok;
    int const* okBefore;  // okBefore[k]: flags set among lanes 0 .. k - 1
    float const* c;       // band sums: band-major (stride) in the last sequence, else per segment
    float const* bandsOf(int e, int K) const { return c + std::size_t(e - e0) * std::size_t(K); }
    SegView view(int e, int M, bool wide, bool logF) const {
      const std::size_t at = std::size_t(e - e0) * std::size_t(M);
      return SegView{v + at, wide ? w + at : nullptr, logF ? wf + at : nullptr, r[e - e0]};
    }
  };
  // Slots per sequence: a power of two, up to 256, in about 4 MB (touched
  // only as rows are prepared in them).
  int rowSlots() const {
    const std::size_t per = std::size_t(sp_.M) * std::size_t(rowStride()) *
                            (sizeof(float) + (kWide ? sizeof(double) : 0) + (kLogF ? sizeof(float) : 0));
    int slots = 256;
    while (slots > 2 && std::size_t(slots) * per > (std::size_t(1) << 22)) slots /= 2;
    return slots;
  }

  int rowLength() const { return sp_.longestSegment() - sp_.L + 1; }
  int rowStride() const { return (rowLength() + 2 * kLaneBlock - 1) / kLaneBlock * kLaneBlock; }

  const Row& row(int s, int b) {
    if (rows_[s].empty()) rows_[s].resize(std::size_t(rowSlots()));
    const std::size_t slots = rows_[s].size();
    Row& slot = rows_[s][std::size_t(b) & (slots - 1)];
    if (slot.b == b) return slot;
    const int M = sp_.M;
    const int stride = rowStride();
    const std::size_t per = std::size_t(M) * std::size_t(stride);
    RowStore& st = store_[s];
    if (!st.v) {
      // Not zeroed: a slot's pages are touched only when a row is prepared
      // in it, so a short search pays for the rows it uses.
      st.v.reset(new float[per * slots]);
      if (kWide) st.w.reset(new double[per * slots]);
      if (kLogF) st.wf.reset(new float[per * slots]);
      st.r.reset(new float[std::size_t(stride) * slots]);
      st.ok.reset(new unsigned char[std::size_t(stride) * slots]);
      st.okBefore.reset(new int[std::size_t(stride + 1) * slots]);
      if (kBands && sp_.bandTest) st.c.reset(new float[std::size_t(bands()) * std::size_t(stride) * slots]);
      if (s < S - 1) {
        tmpV_.assign(per, 0.0f);
        if (kWide) tmpW_.assign(per, 0.0);
        if (kLogF) tmpWf_.assign(per, 0.0f);
      }
    }
    const std::size_t k = std::size_t(&slot - rows_[s].data());
    float* v = st.v.get() + k * per;
    double* w = kWide ? st.w.get() + k * per : nullptr;
    float* wf = kLogF ? st.wf.get() + k * per : nullptr;
    float* r = st.r.get() + k * std::size_t(stride);
    unsigned char* ok = st.ok.get() + k * std::size_t(stride);
    int* before = st.okBefore.get() + k * std::size_t(stride + 1);
    float* band = st.c ? st.c.get() + k * std::size_t(bands()) * std::size_t(stride) : nullptr;
    const int e0 = b + sp_.L - 1;
    const int count = std::max(0, std::min(sp_.nOf[s] - e0, rowLength() - 1) + 1);
    const bool lanes = s == S - 1;
    if (count > 0) {
      if (lanes) {
        prepareRow<D, B>(sp_.img[s], M, b, e0, count, stride, v, w, wf, r);
        if (band) bandSums(v, stride, count, band, stride, 1, r);
      } else {
        // Prepared bin-major, then laid out segment by segment.
        prepareRow<D, B>(sp_.img[s], M, b, e0, count, stride, tmpV_.data(),
                         kWide ? tmpW_.data() : nullptr, kLogF ? tmpWf_.data() : nullptr, r);
        if (band) bandSums(tmpV_.data(), stride, count, band, 1, bands(), r);
        for (int c = 0; c < count; ++c)
          for (int i = 0; i < M; ++i) {
            const std::size_t from = std::size_t(i) * stride + c, to = std::size_t(c) * M + i;
            v[to] = tmpV_[from];
            if constexpr (kWide) w[to] = tmpW_[from];
            if constexpr (kLogF) wf[to] = tmpWf_[from];
          }
      }
    }
    // The lanes past the row's last segment are read by whole blocks (their
    // values are never used): defined values there.
    const int from = std::max(count, 0);
    if (lanes) {
      for (int i = 0; i < M; ++i)
        for (int c = from; c < stride; ++c) {
          v[std::size_t(i) * stride + c] = 0.0f;
          if constexpr (kWide) w[std::size_t(i) * stride + c] = 0.0;
          if constexpr (kLogF) wf[std::size_t(i) * stride + c] = 0.0f;
        }
      if (band)
        for (int j = 0; j < bands(); ++j)
          for (int c = from; c < stride; ++c) band[std::size_t(j) * stride + c] = 0.0f;
    }
    for (int c = from; c < stride; ++c) r[c] = 1.0f;
    before[0] = 0;
    for (int c = 0; c < stride; ++c) {
      unsigned char a = 0;
      if (c < count) {
        a = 1;
        for (const Forbid& f : sp_.forbid[s])
          if (conflicts(b, e0 + c, f)) a = 0;
      }
      ok[c] = a;
      before[c + 1] = before[c] + a;
    }
    slot = Row{b, e0, v, w, wf, r, ok, before, band};
    return slot;
  }

  // The band sums of segments 0 .. count - 1 of a bin-major row v: band j
  // of segment k at c[j * bandStride + k * segStride].
  // "cos": the band sums of the bins over the segment's norm r.
  void bandSums(float const* v, std::ptrdiff_t stride, int count, float* c, std::ptrdiff_t bandStride,
                std::ptrdiff_t segStride, float const* r) const {
    const int M = sp_.M;
    for (int j = 0; j * kBandWidth < M; ++j) {
      float* out = c + j * bandStride;
      for (int k = 0; k < count; ++k) out[k * segStride] = 0.0f;
      for (int i = j * kBandWidth; i < std::min(M, (j + 1) * kBandWidth); ++i)
        for (int k = 0; k < count; ++k) out[k * segStride] = out[k * segStride] + v[i * stride + k];
      if constexpr (D == Measure::Cos)
        for (int k = 0; k < count; ++k) out[k * segStride] = out[k * segStride] / r[k];
    }
  }

  struct RowStore {
    std::unique_ptr<float[]> v, wf, r, c;
    std::unique_ptr<double[]> w;
    std::unique_ptr<unsigned char[]> ok;
    std::unique_ptr<int[]> okBefore;
  };

  const Space<S>& sp_;
  LaneFn lanes_;
  Envelope env_[S];
  std::vector<Row> rows_[S];
  RowStore store_[S];
  std::vector<float> tmpV_, tmpWf_;
  std::vector<double> tmpW_;
  std::vector<float> values_;
  std::vector<float> scratch_;  // the index's hull of a cell (2 M)
  int bandCredit_ = 64;
  int hullCredit_ = 64;
  unsigned hullProbe_ = 0;
  unsigned bandProbe_ = 0;
};

}  // namespace somri::exact

#endif
