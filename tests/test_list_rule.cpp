// The catalog's rule of each module's exclusion lists (catalog::Module's
// listRule, which the front ends export as "list_rule") is the rule the
// module keeps ("touch": a segment [b, e] keeps out of an interval [s, x]
// when e <= s or b >= x; "strict": when e < s or b > x). The sequences are
// alike on the frames of one segment only, a segment that touches the
// interval of the first sequence: its candidate, of value 0, is the exact
// search's result under "touch" and excluded under "strict". The best-first
// search (which need not find the least value) keeps the rule too.
#include "host/harness.h"
#include "modules/catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

namespace h = somri::host;
namespace cat = somri::catalog;

bool clear(const std::string& rule, int b, int e, int s, int x) {
  return rule == "touch" ? (e <= s || b >= x) : (e < s || b > x);
}

TEST(ListRule, EachModuleKeepsTheCatalogsRule) {
  constexpr int kBins = 2, kFrames = 16, kL = 4, kT = 12;
  struct Case {
    short first, last;  // the interval, in the first sequence
    int b, e;           // the segment touching it
  };
  const Case kCases[] = {{4, 6, 1, 4}, {1, 4, 4, 7}};
  int modules = 0;
  for (const cat::Module& m : cat::kModules) {
    if (!m.lists) continue;
    ++modules;
    const std::string rule = m.listRule;
    ASSERT_TRUE(rule == "touch" || rule == "strict") << m.name << ": " << rule;
    for (const Case& c : kCases)
      for (const char* search : {"bestfirst", "exact"}) {
        SCOPED_TRACE(std::string(m.name) + " [" + std::to_string(c.first) + ", " +
                     std::to_string(c.last) + "] " + search);
        ASSERT_TRUE(clear("touch", c.b, c.e, c.first, c.last));
        ASSERT_FALSE(clear("strict", c.b, c.e, c.first, c.last));
        // Frames that differ from one another; the other sequences' frames
        // are the first's on the touching segment only.
        std::vector<h::Array> args;
        for (int s = 0; s < m.sequences; ++s) {
          std::vector<float> S(std::size_t(kBins) * (kFrames + 1), 0.0f);
          for (int j = 1; j <= kFrames; ++j) {
            const bool own = s > 0 && (j < c.b || j > c.e);
            const float v0 = own ? float(j * j * j + s) : float(j), v1 = own ? 1.0f : float(j * j);
            S[std::size_t(j) * kBins] = S[std::size_t(j - 1) * kBins] + v0;
            S[std::size_t(j) * kBins + 1] = S[std::size_t(j - 1) * kBins + 1] + v1;
          }
          args.push_back(h::makeSingle(kBins, kFrames + 1, S));
        }
        args.push_back(h::makeInt16(2, 1, {c.first, c.last}));
        for (int s = 1; s < m.sequences; ++s) args.push_back(h::makeInt16(2, 0, {}));
        args.push_back(h::makeScalar(kL));
        args.push_back(h::makeScalar(kT));
        std::vector<std::pair<std::string, h::Array>> opt;
        opt.emplace_back("isVerbose", h::makeScalar(0));
        opt.emplace_back("search", h::makeText(search));
        args.push_back(h::makeStruct(std::move(opt)));
        std::vector<const mxArray*> in;
        for (const h::Array& a : args) in.push_back(a.get());
        const h::CallResult r = h::call(m.name, in);
        ASSERT_FALSE(r.failed) << r.error;
        const mxArray* lo = mxGetField(r.outputs[0].get(), 0, "lo");
        const mxArray* lb = mxGetField(r.outputs[0].get(), 0, "lb");
        ASSERT_NE(lo, nullptr);
        ASSERT_NE(lb, nullptr);
        ASSERT_EQ(mxGetNumberOfElements(lo), std::size_t(2 * m.sequences));
        const short* t = static_cast<const short*>(mxGetData(lo));
        std::string got;
        for (int k = 0; k < 2 * m.sequences; ++k) got += std::to_string(t[k]) + " ";
        EXPECT_TRUE(clear(rule, t[0], t[1], c.first, c.last)) << got;
        bool touching = true;
        for (int s = 0; s < m.sequences; ++s) touching = touching && t[2 * s] == c.b && t[2 * s + 1] == c.e;
        if (std::string(search) == "exact") {
          EXPECT_EQ(touching, rule == "touch") << got << " value " << mxGetScalar(lb);
          if (touching) {
            EXPECT_EQ(mxGetScalar(lb), 0.0);
          }
        } else if (rule == "strict") {
          EXPECT_FALSE(touching) << got;
        }
      }
  }
  EXPECT_GT(modules, 1);
}

}  // namespace
