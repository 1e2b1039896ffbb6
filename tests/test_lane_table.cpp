// The lane passes' table (exact/lanes.h) against the catalog: every distance
// of every module has its pass, for SSE2, for AVX2 where the build has it and
// in the choice made at run time, and the table holds no pass that no module
// uses. (Each pass's bits are compared with the scalar term in
// tests/test_exact.cpp.)
#include "exact/lanes.h"
#include "modules/catalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace somri {
namespace {

using exact::Measure;

// The distance name of each measure, in the order of Measure.
constexpr const char* kMeasureNames[] = {"l1", "l2", "X2", "int", "kl", "inner", "cross", "cos",
                                         "l1", "l2", "int"};
static_assert(std::size(kMeasureNames) == std::size_t(Measure::Count_), "a name for every measure");

// The measure of a module's distance: the three-way measures for a module of
// three sequences, the pairwise ones otherwise.
Measure measureOf(const catalog::Module& m, const char* name) {
  for (int k = 0; k < int(Measure::Count_); ++k)
    if (std::strcmp(kMeasureNames[k], name) == 0 && exact::isTri(Measure(k)) == (m.sequences == 3))
      return Measure(k);
  ADD_FAILURE() << m.name << ": no measure for " << name;
  return Measure::Count_;
}

// somri, the pairwise module without lists, runs in somri's arithmetic.
Build buildOf(const catalog::Module& m) { return m.sequences == 2 && !m.lists ? Build::Four : Build::Lists; }

TEST(LaneTable, HoldsAPassForEveryDistanceOfEveryModuleAndNoOther) {
  const exact::LaneFn* sse2 = exact::lanesSse2();
  const exact::LaneFn* avx2 = exact::lanesAvx2();
  ASSERT_NE(sse2, nullptr);
  std::set<int> used;
  for (const catalog::Module& m : catalog::kModules)
    for (const char* d : m.distances) {
      const Measure measure = measureOf(m, d);
      ASSERT_NE(measure, Measure::Count_);
      const Build b = buildOf(m);
      const int kind = exact::laneKind(measure, b);
      ASSERT_GE(kind, 0);
      ASSERT_LT(kind, exact::kLaneKinds);
      used.insert(kind);
      const std::string what = std::string(m.name) + " " + d;
      EXPECT_NE(sse2[kind], nullptr) << what;
      if (avx2) {
        EXPECT_NE(avx2[kind], nullptr) << what;
      }
      EXPECT_NE(exact::lanesFor(measure, b), nullptr) << what;
    }
  // Every measure is some module's.
  for (int k = 0; k < int(Measure::Count_); ++k)
    EXPECT_TRUE(used.count(exact::laneKind(Measure(k), Build::Lists)) ||
                used.count(exact::laneKind(Measure(k), Build::Four)))
        << "measure " << k << " belongs to no module";
  for (int kind = 0; kind < exact::kLaneKinds; ++kind) {
    if (used.count(kind)) continue;
    EXPECT_EQ(sse2[kind], nullptr) << "kind " << kind << " is no module's";
    if (avx2) {
      EXPECT_EQ(avx2[kind], nullptr) << "kind " << kind << " is no module's";
    }
  }
}

}  // namespace
}  // namespace somri
