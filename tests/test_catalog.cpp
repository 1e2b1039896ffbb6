// The catalog of modules and options against the code that uses it: the
// entry points accept exactly the catalog's distances, and the search core
// knows each of them under the module's build.
#include "modules/catalog.h"
#include "pairwise/bounds.h"
#include "threeway/bounds3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace cat = somri::catalog;

bool listed(const cat::Module& m, const std::string& name) {
  for (int k = 0; k < m.nDistances; ++k)
    if (name == m.distances[k]) return true;
  return false;
}

bool coreKnows(const cat::Module& m, const std::string& name) {
  const std::string module = m.name;
  if (module == "somri2") return somri::distFromName(name, somri::Build::Lists) != somri::Dist::Unknown;
  if (module == "somri") return somri::distFromName(name, somri::Build::Four) != somri::Dist::Unknown;
  return somri::dist3FromName(name) != somri::Dist3::Unknown;
}

TEST(Catalog, EveryListedDistanceIsKnownToTheCoreAndNoOther) {
  const std::vector<std::string> names = {"l1", "l2", "X2", "int", "kl", "inner", "cross", "cos",
                                          "L1", "x2", "hamming", "", "l1 "};
  ASSERT_EQ(cat::kModuleCount, 3);
  for (const cat::Module& m : cat::kModules) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(cat::findModule(m.name), &m);
    for (const std::string& n : names) EXPECT_EQ(coreKnows(m, n), listed(m, n)) << n;
  }
  EXPECT_EQ(cat::findModule("somri4"), nullptr);
  EXPECT_EQ(cat::findModule("somri"), &cat::kModules[1]);
}

TEST(Catalog, OptionsAreListedOnceInTheOrderTheModulesReadThem) {
  const std::vector<std::string> want = {"maxIter", "nRes", "dist", "isVerbose",
                                         "search", "threads", "maxMem", "maxDist"};
  ASSERT_EQ(cat::kOptionCount, int(want.size()));
  for (int k = 0; k < cat::kOptionCount; ++k) EXPECT_EQ(cat::kOptions[k].name, want[k]);
}

}  // namespace
