// The catalog of modules and options against the code that uses it: the
// entry points accept exactly the catalog's distances, the search core knows
// each of them under the module's build, the in-memory host links exactly
// the catalog's modules, and the defaults the entry points apply are the
// catalog's.
#include "host/harness.h"
#include "modules/catalog.h"
#include "modules/entry.h"
#include "pairwise/bounds.h"
#include "threeway/bounds3.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace cat = somri::catalog;

bool listed(const cat::Module& m, const std::string& name) {
  for (const char* d : m.distances)
    if (name == d) return true;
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
  ASSERT_EQ(std::size(cat::kModules), 3u);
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
                                         "search", "threads", "maxMem", "maxDist",
                                         "offset", "slack", "longest", "self"};
  ASSERT_EQ(std::size(cat::kOptions), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(cat::kOptions[k].name, want[k]);
}

// The build makes the in-memory host's entry table from the catalog: the same
// modules, in the same order.
TEST(Catalog, TheInMemoryHostLinksExactlyTheCatalogsModules) {
  std::vector<std::string> names;
  for (const cat::Module& m : cat::kModules) names.emplace_back(m.name);
  EXPECT_EQ(somri::host::linkedModules(), names);
  for (const std::string& n : names) EXPECT_NE(somri::host::findModule(n), nullptr) << n;
}

TEST(Catalog, EachEntryPointsLayoutIsItsModulesShape) {
  namespace e = somri::entry;
  for (const e::Layout* l : {&e::kSomri2, &e::kSomri, &e::kSomri3}) {
    SCOPED_TRACE(l->name);
    const cat::Module* m = cat::findModule(l->name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(l->images, m->sequences);
    EXPECT_EQ(l->lists, m->lists);
  }
}

// An option's value in the entry points' record, written as the catalog
// writes a default. A new option of the catalog needs its line here (until
// then the tests below fail on it).
std::string valueOf(const std::string& name, const somri::entry::Options& o) {
  namespace e = somri::entry;
  if (name == "maxIter") return std::to_string(o.maxIter);
  if (name == "nRes") return std::to_string(o.nRes.value);
  if (name == "dist") return o.dist;
  if (name == "isVerbose") return o.isVerbose ? "1" : "0";
  if (name == "search") return o.search == e::Search::Exact ? "exact" : "bestfirst";
  if (name == "threads") return std::to_string(o.threads);
  if (name == "maxMem") return std::to_string(o.maxMem);
  if (name == "maxDist") return o.maxDist == INFINITY ? "Inf" : std::to_string(o.maxDist);
  if (name == "offset") return o.offsetGiven ? std::to_string(o.offset) : "absent";
  if (name == "slack") return o.slackGiven ? std::to_string(o.slack) : "T";
  if (name == "longest") return o.longest ? "1" : "0";
  if (name == "self") return o.selfGiven ? std::to_string(o.selfGap) : "absent";
  return "(no reading of opt." + name + " in this test)";
}

// A host value of the option's kind holding `text` as the catalog writes it.
somri::host::Array hostValue(const cat::Option& op, const std::string& text) {
  if (std::string(op.kind) == "text") return somri::host::makeText(text);
  return somri::host::makeScalar(text == "Inf" ? INFINITY : std::stod(text));
}

// The options of a structure holding only `op` at `text` (with the exact
// search, which takes every option).
somri::entry::Options readOne(const cat::Option& op, const std::string& text) {
  std::vector<std::pair<std::string, somri::host::Array>> fields;
  if (std::string(op.name) != "search") fields.emplace_back("search", somri::host::makeText("exact"));
  fields.emplace_back(op.name, hostValue(op, text));
  const somri::host::Array opt = somri::host::makeStruct(std::move(fields));
  somri::entry::Options o;
  somri::entry::readOptions(opt.get(), o);
  return o;
}

// A call without the field gets the catalog's module default, and the field
// given at that default reads as the same value; what the front ends pass
// (their own default) is a value the entry points accept.
TEST(Catalog, TheEntryPointsApplyTheCatalogsModuleDefaults) {
  const somri::entry::Options absent;
  for (const cat::Option& op : cat::kOptions) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ(valueOf(op.name, absent), op.moduleDefault);
    // A default that names no value (the offset rule absent, the slack T)
    // cannot be given.
    if (std::string(op.moduleDefault) == "absent" || std::string(op.moduleDefault) == "T") continue;
    const somri::entry::Options given = readOne(op, op.moduleDefault);
    EXPECT_EQ(given.problem, "");
    EXPECT_EQ(valueOf(op.name, given), op.moduleDefault);
    if (*op.frontDefault) {
      EXPECT_EQ(readOne(op, op.frontDefault).problem, "") << op.frontDefault;
    }
  }
  // An empty structure and an empty matrix leave every default.
  somri::entry::Options none;
  const somri::host::Array empty = somri::host::makeStruct({});
  somri::entry::readOptions(empty.get(), none);
  for (const cat::Option& op : cat::kOptions) EXPECT_EQ(valueOf(op.name, none), op.moduleDefault);
}

// A text option's listed values are exactly the ones its entry point reads:
// each listed value is accepted, and near misses (case, spaces, a prefix, the
// values joined) are refused. Only text options list values, and every text
// option but the distance (whose names are the module's) lists them.
TEST(Catalog, ATextOptionsListedValuesAreTheOnesTheEntryPointsAccept) {
  for (const cat::Option& op : cat::kOptions) {
    SCOPED_TRACE(op.name);
    const bool text = std::string(op.kind) == "text";
    if (!text || std::string(op.name) == "dist") {
      EXPECT_EQ(op.choices.count, 0);
      continue;
    }
    ASSERT_GT(op.choices.count, 0);
    // Every value some reader of a text option takes, listed here or not:
    // a value the catalog leaves out is caught as well.
    std::vector<std::string> values = {"", " ", "none", "bestfirst", "exact", "best-first", "auto"};
    std::string joined;
    for (const char* c : op.choices) {
      const std::string v = c;
      EXPECT_EQ(readOne(op, v).problem, "") << v;
      std::string upper = v;
      for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      values.insert(values.end(), {upper, v + " ", " " + v, v.substr(0, v.size() - 1), v + v});
      joined += v;
    }
    values.push_back(joined);
    for (const std::string& v : values) {
      bool listed = false;
      for (const char* c : op.choices) listed = listed || v == c;
      EXPECT_EQ(readOne(op, v).problem.empty(), listed) << "'" << v << "'";
    }
    // The module default and the front ends' default are listed values.
    bool moduleDefault = false, frontDefault = !*op.frontDefault;
    for (const char* c : op.choices) {
      moduleDefault = moduleDefault || std::string(c) == op.moduleDefault;
      frontDefault = frontDefault || std::string(c) == op.frontDefault;
    }
    EXPECT_TRUE(moduleDefault);
    EXPECT_TRUE(frontDefault);
  }
}

}  // namespace
