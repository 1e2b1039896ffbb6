// Sequences longer than 16 bits count, in the exact search: just below and
// just above 32767 frames, every module, against an exhaustive scan written
// from the definitions in 32 bits (tests/exact_reference.h values a segment
// beyond 16 bits on a piece of its image); then the same calls through the
// modules (int16 results below, int32 above; int32 exclusion lists), the
// refusals of the best-first search, and the space's arithmetic next to
// 2^31 frames.
#include "exact/exact.h"
#include "exact/space.h"
#include "exact_reference.h"
#include "host/harness.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace somri;
using exactref::Found;
using exactref::Mod;
namespace h = somri::host;

constexpr int kM = 4;

struct LongCase {
  Mod mod;
  const char* dist;
  int n, L, T;
  // One exclusion interval per sequence (somri2, somri3), the second's at
  // its end (beyond 16 bits when n is).
  bool lists;
};

struct Problem {
  LongCase c;
  std::vector<float> S[3];
  std::vector<std::int32_t> ex[3];
  int seqs() const { return c.mod == Mod::Somri3 ? 3 : 2; }
};

// Random per-frame histograms (continuous, so no two candidates tie by
// chance), the second and third sequence holding a copy of the first's
// last L + 1 frames one frame earlier: the best candidate lies there, beyond
// 16 bits when n is.
Problem makeProblem(const LongCase& c, unsigned seed) {
  Problem p{c, {}, {}};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> frames[3];
  for (int s = 0; s < p.seqs(); ++s) {
    frames[s].resize(std::size_t(c.n) * kM);
    for (float& v : frames[s]) v = u(rng);
  }
  for (int s = 1; s < p.seqs(); ++s)
    for (int j = c.n - c.L; j <= c.n; ++j)
      for (int i = 0; i < kM; ++i) frames[s][std::size_t(j - 2) * kM + i] = frames[0][std::size_t(j - 1) * kM + i];
  for (int s = 0; s < p.seqs(); ++s) {
    p.S[s].assign(std::size_t(c.n + 1) * kM, 0.0f);
    for (int j = 1; j <= c.n; ++j)
      for (int i = 0; i < kM; ++i)
        p.S[s][std::size_t(j) * kM + i] = p.S[s][std::size_t(j - 1) * kM + i] + frames[s][std::size_t(j - 1) * kM + i];
  }
  if (c.lists) {
    p.ex[0] = {c.n - 100, c.n - 90};
    p.ex[1] = {c.n - 1, c.n};
    if (p.seqs() == 3) p.ex[2] = {c.n, c.n};
  }
  return p;
}

// Every candidate of the module's rule, with its value: B1 from 1 on, every
// other B and E - L + 1 within T of it (the rule keeps all of them within T
// of one another, so each candidate comes once).
struct Valued {
  std::array<std::int32_t, 6> t;
  float v;
};

std::vector<Valued> everyCandidate(Problem& p) {
  const LongCase& c = p.c;
  const int seqs = p.seqs(), top = c.n - c.L + 1;
  std::vector<Valued> out;
  std::array<std::int32_t, 6> t{};
  std::int32_t u[6] = {};  // B, C per sequence
  std::function<void(int)> rec = [&](int k) {
    if (k == 2 * seqs) {
      for (int s = 0; s < seqs; ++s) t[2 * s] = u[2 * s], t[2 * s + 1] = u[2 * s + 1] + c.L - 1;
      if (!exactref::moduleCandidate(t.data(), seqs, c.n, c.L, c.T, c.mod == Mod::Somri2)) return;
      out.push_back(Valued{t, exactref::candidateValue(c.mod, c.dist, kM, p.S, t.data())});
      return;
    }
    for (int v = std::max(1, u[0] - c.T); v <= std::min(top, u[0] + c.T); ++v) {
      u[k] = v;
      rec(k + 1);
    }
  };
  for (int b = 1; b <= top; ++b) {
    u[0] = b;
    rec(1);
  }
  return out;
}

// Round after round the admissible candidate of least value, ties to the
// smallest tuple.
std::vector<Found> exhaustive(Problem& p, int nRes) {
  const std::vector<Valued> all = everyCandidate(p);
  const int seqs = p.seqs();
  std::vector<Found> out;
  for (int j = 0; j < nRes; ++j) {
    const Valued* best = nullptr;
    for (const Valued& x : all) {
      if (!exactref::admissible(p.c.mod, x.t.data(), p.ex, out)) continue;
      if (!best || x.v < best->v || (x.v == best->v && x.t < best->t)) best = &x;
    }
    if (!best) break;
    out.push_back(Found{std::vector<std::int32_t>(best->t.begin(), best->t.begin() + 2 * seqs), best->v});
  }
  return out;
}

exact::Inputs inputsOf(Problem& p) {
  exact::Inputs in;
  for (int s = 0; s < p.seqs(); ++s) {
    in.img[s] = p.S[s].data();
    in.ex[s] = p.ex[s];
  }
  in.M = kM;
  in.n = p.c.n;
  in.L = p.c.L;
  in.T = p.c.T;
  return in;
}

std::vector<exact::Result> runExact(Problem& p, int nRes, unsigned threads) {
  exact::Params params;
  params.nRes = short(nRes);
  params.threads = threads;
  params.isVerbose = false;
  std::vector<exact::Result> out;
  auto write = [&](int, const exact::Result& r) { out.push_back(r); };
  int found = 0;
  const exact::Inputs in = inputsOf(p);
  if (p.c.mod == Mod::Somri3)
    exact::runThreeway(in, dist3FromName(p.c.dist), params, &exactref::quiet, nullptr, write, &found);
  else
    exact::runPairwise(in, distFromName(p.c.dist, p.c.mod == Mod::Somri2 ? Build::Lists : Build::Four),
                       p.c.mod == Mod::Somri2 ? Build::Lists : Build::Four, params, &exactref::quiet, nullptr,
                       write, &found);
  return out;
}

const char* moduleOf(Mod m) { return m == Mod::Somri2 ? "somri2" : m == Mod::Somri ? "somri" : "somri3"; }

h::Array listArray(const std::vector<std::int32_t>& ex, bool wide) {
  if (ex.empty()) return h::makeEmpty();
  std::vector<double> v(ex.begin(), ex.end());
  return h::makeNumeric(wide ? mxINT32_CLASS : mxINT16_CLASS, 2, ex.size() / 2, v);
}

h::Array optionsOf(const std::string& search, int nRes, const char* dist = "l1") {
  std::vector<std::pair<std::string, h::Array>> f;
  f.emplace_back("dist", h::makeText(dist));
  f.emplace_back("isVerbose", h::makeScalar(0));
  f.emplace_back("nRes", h::makeScalar(nRes));
  f.emplace_back("search", h::makeText(search));
  f.emplace_back("threads", h::makeScalar(2));
  return h::makeStruct(std::move(f));
}

// The module call of a problem: images, lists (int32 when `wideLists`), L,
// T, opt.
struct ModuleCall {
  std::vector<h::Array> own;
  std::vector<const mxArray*> args;
};

ModuleCall moduleCall(Problem& p, const std::string& search, int nRes, bool wideLists) {
  ModuleCall m;
  for (int s = 0; s < p.seqs(); ++s) m.own.push_back(h::makeSingle(kM, std::size_t(p.c.n) + 1, p.S[s]));
  if (p.c.mod != Mod::Somri)
    for (int s = 0; s < p.seqs(); ++s) m.own.push_back(listArray(p.ex[s], wideLists));
  m.own.push_back(h::makeScalar(p.c.L));
  m.own.push_back(h::makeScalar(p.c.T));
  m.own.push_back(optionsOf(search, nRes, p.c.dist));
  for (const h::Array& a : m.own) m.args.push_back(a.get());
  return m;
}

// The frames of R(j).lo (or hi), whatever its integer class.
std::vector<std::int64_t> frames(const mxArray* R, int j, const char* field, mxClassID* cls) {
  const mxArray* a = mxGetField(R, mwIndex(j), field);
  *cls = mxGetClassID(a);
  std::vector<std::int64_t> out;
  for (std::size_t k = 0; k < mxGetNumberOfElements(a); ++k) {
    if (*cls == mxINT32_CLASS)
      out.push_back(static_cast<const std::int32_t*>(mxGetData(a))[k]);
    else
      out.push_back(static_cast<const short*>(mxGetData(a))[k]);
  }
  return out;
}

const LongCase kCases[] = {
    {Mod::Somri2, "l1", 32767, 8, 1, true},  {Mod::Somri2, "l1", 32770, 8, 1, true},
    {Mod::Somri, "l2", 32767, 8, 1, false},  {Mod::Somri, "l2", 32770, 8, 1, false},
    {Mod::Somri3, "l1", 32767, 6, 1, true},  {Mod::Somri3, "l1", 32770, 6, 1, true},
};

std::string describe(const LongCase& c) {
  return std::string(moduleOf(c.mod)) + " " + c.dist + " n=" + std::to_string(c.n);
}

// The exhaustive scan, the search on one and on three threads, and the
// module: the same results, value bits included; int16 outputs up to 32767
// frames, int32 beyond, lists of either class.
TEST(LongSequences, ExactSearchAndModulesMatchTheExhaustiveScanAcross16Bits) {
  unsigned seed = 7;
  for (const LongCase& c : kCases) {
    Problem p = makeProblem(c, ++seed);
    const std::vector<Found> want = exhaustive(p, 2);
    ASSERT_EQ(want.size(), 2u) << describe(c);
    // The planted copy is the first result: one frame apart, near the end.
    EXPECT_EQ(want[0].tuple[2], want[0].tuple[0] - 1) << describe(c);
    EXPECT_GE(want[0].tuple[0], c.n - c.L) << describe(c);
    if (c.n > 32767) {
      EXPECT_GT(want[0].tuple[1], 32767) << describe(c);
    }
    for (unsigned threads : {1u, 3u})
      exactref::expectSame(want, runExact(p, 2, threads), describe(c) + " threads " + std::to_string(threads));

    const bool wide = c.n > 32767;
    for (bool wideLists : {false, true}) {
      if (wideLists && c.mod == Mod::Somri) continue;
      if (!wideLists && wide && c.lists) continue;  // its lists need 32 bits
      ModuleCall m = moduleCall(p, "exact", 2, wideLists);
      const h::CallResult r = h::call(moduleOf(c.mod), m.args);
      ASSERT_FALSE(r.failed) << describe(c) << ": " << r.error;
      for (int j = 0; j < 2; ++j) {
        mxClassID lo = mxUNKNOWN_CLASS, hi = mxUNKNOWN_CLASS;
        const std::vector<std::int64_t> a = frames(r.outputs[0].get(), j, "lo", &lo);
        const std::vector<std::int64_t> b = frames(r.outputs[0].get(), j, "hi", &hi);
        EXPECT_EQ(lo, wide ? mxINT32_CLASS : mxINT16_CLASS) << describe(c);
        EXPECT_EQ(hi, lo) << describe(c);
        ASSERT_EQ(a.size(), want[j].tuple.size());
        for (std::size_t k = 0; k < a.size(); ++k) {
          EXPECT_EQ(a[k], want[j].tuple[k]) << describe(c) << " round " << j << " side " << k;
          EXPECT_EQ(b[k], a[k]);
        }
        const mxArray* lb = mxGetField(r.outputs[0].get(), mwIndex(j), "lb");
        EXPECT_EQ(exactref::bitsOf(*static_cast<const float*>(mxGetData(lb))), exactref::bitsOf(want[j].value));
        EXPECT_EQ(mxGetClassID(mxGetField(r.outputs[1].get(), mwIndex(j), "nIter")), mxINT32_CLASS);
      }
    }
  }
}

// The best-first search keeps its 16 bits: a long image is refused with a
// message that names the exact search, and an int32 list is no list of it;
// the exact search compares the lengths in full.
TEST(LongSequences, BestFirstRefusesWhatOnlyTheExactSearchTakes) {
  Problem p = makeProblem({Mod::Somri2, "l1", 32770, 8, 1, true}, 3);
  {
    ModuleCall m = moduleCall(p, "bestfirst", 1, true);
    const h::CallResult r = h::call("somri2", m.args);
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.errorId, "somri2:tooLarge");
    EXPECT_NE(r.error.find("32771 columns"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("opt.search = 'exact'"), std::string::npos) << r.error;
  }
  Problem q = makeProblem({Mod::Somri2, "l1", 60, 8, 1, true}, 4);
  for (const char* search : {"bestfirst", "exact"}) {
    ModuleCall m = moduleCall(q, search, 1, true);
    const h::CallResult r = h::call("somri2", m.args);
    const bool exact = std::string(search) == "exact";
    EXPECT_EQ(r.failed, !exact) << search << ": " << r.error;
    if (!exact) {
      EXPECT_EQ(r.errorId, "somri2:badList");
      EXPECT_NE(r.error.find("int16 matrix"), std::string::npos) << r.error;
    }
  }
  // 8 and 65544 frames: equal as 16-bit counts, which the fixed checks
  // compare; the exact search compares them in full.
  for (const char* module : {"somri2", "somri", "somri3"}) {
    const bool three = std::string(module) == "somri3", lists = std::string(module) != "somri";
    std::vector<h::Array> own;
    own.push_back(h::makeSingle(1, 9, std::vector<float>(9, 0.0f)));
    for (int s = 1; s < (three ? 3 : 2); ++s) own.push_back(h::makeSingle(1, 65545, std::vector<float>(65545, 0.0f)));
    if (lists)
      for (int s = 0; s < (three ? 3 : 2); ++s) own.push_back(h::makeEmpty());
    own.push_back(h::makeScalar(3));
    own.push_back(h::makeScalar(1));
    own.push_back(optionsOf("exact", 1));
    std::vector<const mxArray*> args;
    for (const h::Array& a : own) args.push_back(a.get());
    const h::CallResult r = h::call(module, args);
    ASSERT_TRUE(r.failed) << module;
    EXPECT_EQ(r.error, "The input sequences must have the same length") << module;
  }
}

// Narrowing and halving next to the most frames the exact search takes: no
// 32-bit sum wraps (a frame plus T, L or the slack), so the cells keep
// exactly their candidates, and a count of candidates saturates.
TEST(LongSequences, SpaceArithmeticHoldsNextTo2To31Frames) {
  const int n = exact::kMaxFrames, L = 5, T = 3;
  exact::Space<2> sp;
  sp.M = 1;
  sp.n = n;
  sp.L = L;
  sp.T = T;
  sp.bMax = n - L + 1;
  for (int s = 0; s < 2; ++s) sp.nOf[s] = n, sp.bMaxOf[s] = sp.bMax;
  exact::Cell<2> root{{1, 1}, {sp.bMax, sp.bMax}, {L, L}, {n, n}};
  ASSERT_TRUE(exact::narrow(sp, root));
  EXPECT_EQ(root.eh[0], n);
  EXPECT_EQ(root.bh[1], sp.bMax);
  EXPECT_EQ(exact::cellSize(root), ~std::uint64_t(0));
  // The last candidates: begins bMax - 2 .. bMax and bMax, ends n - 4 .. n.
  exact::Cell<2> last{{sp.bMax - 2, sp.bMax}, {sp.bMax, sp.bMax}, {n - 4, n - 4}, {n, n}};
  ASSERT_TRUE(exact::narrow(sp, last));
  EXPECT_EQ(last.bl[0], sp.bMax - 2);
  EXPECT_EQ(last.eh[0], n);
  EXPECT_EQ(last.el[0], n - 2);  // at least L frames from the least begin
  EXPECT_EQ(last.el[1], n);
  exact::Cell<2> a, b;
  exact::halve(root, a, b);
  EXPECT_EQ(a.bh[0] + 1, b.bl[0]);
  EXPECT_GT(a.bh[0], 0);
  EXPECT_LT(a.bh[0], sp.bMax);
  // Exclusion intervals at the last frame (somri3's {s - 1, x + 1}) and the
  // offset rule with any offset and any length.
  sp.forbid[0].push_back(exact::Forbid{std::int64_t(n) - 1, std::int64_t(n) + 1});
  exact::Cell<2> end = last;
  ASSERT_TRUE(exact::narrow(sp, end));
  EXPECT_EQ(end.eh[0], n - 1);
  EXPECT_FALSE(exact::conflicts(1, n - 1, sp.forbid[0][0]));
  EXPECT_TRUE(exact::conflicts(n - L + 1, n, sp.forbid[0][0]));
  exact::Space<2> off = sp;
  off.forbid[0].clear();
  off.fourValues = false;
  off.offsets.on = true;
  off.offsets.offset = n;
  off.offsets.slack = n - L;
  exact::Cell<2> wide{{1, sp.bMax}, {sp.bMax, sp.bMax}, {L, n}, {n, n}};
  ASSERT_TRUE(exact::narrow(off, wide));
  EXPECT_EQ(wide.bl[0], 1);
  EXPECT_EQ(wide.eh[0], n);
  EXPECT_EQ(wide.bh[0], sp.bMax);
}

}  // namespace
