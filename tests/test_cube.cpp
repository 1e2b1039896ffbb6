// Three-way regions (Cset) and their operations: the edge cases of each,
// and exclusions and splits checked triple by triple.
#include "tests/cube_fixtures.h"
#include "threeway/cube.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace somri {
namespace {

using namespace tri;
using reference::overlaps;

// What an operation gave: a number (side index, truth value) and regions.
struct Outcome {
  // Both fields are compared for each case, so a helper that sets only one must leave the other at
  // its default: value 0, or no regions.
  int value = 0;
  std::vector<Cset> regions;
};

// One row of the table. run builds its own input when called, so no case depends on an earlier
// one, and name labels a failure through SCOPED_TRACE.
struct RegionCase {
  const char* name;
  std::function<Outcome()> run;
  Outcome want;
};

Outcome regions(std::vector<Cset> rs) { return Outcome{0, std::move(rs)}; }
Outcome number(int v) { return Outcome{v, {}}; }

// The lists are flat pairs of first and last frame, so {10, 20, 22, 23} is two intervals and the
// count passed is size / 2. The region comes in by value; check_conflict edits that copy and the
// edited copy is returned.
Outcome conflict(Cset c, std::vector<short> ex1, std::vector<short> ex2 = {},
                 std::vector<short> ex3 = {}) {
  check_conflict(c, ex1.data(), short(ex1.size() / 2), ex2.data(), short(ex2.size() / 2),
                 ex3.data(), short(ex3.size() / 2));
  return regions({c});
}

// The argument order matters: the found region comes first and the region to be cut second. Only
// the second is returned.
Outcome shrink(Cset found, Cset c) {
  updateR(found, c);
  return regions({c});
}

// The widest side is cut at its midpoint: for [4, 7] the midpoint is 5, giving [4, 5] and [6, 7].
// When no width is above 0, [4, 4] leaves an upper half of [5, 4], which the expected result shows
// exchanged to [4, 5], just as the inverted [9, 8] becomes [8, 9].
Outcome halves(const Cset& c) {
  Cset c1, c2;
  split(c, c1, c2);
  return regions({c1, c2});
}

// A region whose widths are w (lo of every side 10).
Cset widths(std::initializer_list<int> w) {
  // Zeroing first keeps any side the list does not reach at [0, 0], so its width is 0 rather than
  // indeterminate. More than six widths would write past the arrays.
  Cset c{};
  int k = 0;
  for (int x : w) {
    c.lo[k] = 10;
    c.hi[k] = short(10 + x);
    ++k;
  }
  c.bValid = true;
  return c;
}

// Sides are listed in the order B1, E1, B2, E2, B3, E3, the begin and end ranges of the three
// sequences. Index 2 * s is thus the begin side of sequence s counted from 0, and 2 * s + 1 its
// end side.
const RegionCase kRegionCases[] = {
    {"maxside: the first of equal widths 3, 3 wins", [] { return number(maxside(widths({3, 3, 1, 0, 3, 2}))); },
     number(0)},
    {"maxside: a later side only when strictly wider", [] { return number(maxside(widths({0, 2, 5, 5, 1, 5}))); },
     number(2)},
    {"maxside: widths held as 16-bit values", [] {
       // All sides start at width 0. Side 3 would win with 65535 if widths were held as int; as a
       // 16-bit value it is -1, so side 5 wins with 12 - 10 = 2.
       Cset c = widths({0, 0, 0, 0, 0, 0});
       c.lo[3] = -32768;
       c.hi[3] = 32767;  // 65535 wraps to -1
       c.hi[5] = 12;
       return number(maxside(c));
     },
     number(5)},
    {"split: [4, 7] gives [4, 5] and [6, 7]",
     [] { return halves(box({{4, 7}, {9, 10}, {1, 1}, {5, 5}, {2, 3}, {6, 7}})); },
     regions({box({{4, 5}, {9, 10}, {1, 1}, {5, 5}, {2, 3}, {6, 7}}),
              box({{6, 7}, {9, 10}, {1, 1}, {5, 5}, {2, 3}, {6, 7}})})},
    {"split: [4, 5] on side E3 gives [4, 4] and [5, 5]",
     [] { return halves(box({{1, 1}, {4, 4}, {1, 1}, {4, 4}, {1, 1}, {4, 5}})); },
     regions({box({{1, 1}, {4, 4}, {1, 1}, {4, 4}, {1, 1}, {4, 4}}),
              box({{1, 1}, {4, 4}, {1, 1}, {4, 4}, {1, 1}, {5, 5}})})},
    {"split: widths at most 0 with one inverted side",
     [] { return halves(box({{4, 4}, {6, 6}, {2, 2}, {9, 8}, {3, 3}, {7, 7}})); },
     regions({box({{4, 4}, {6, 6}, {2, 2}, {8, 9}, {3, 3}, {7, 7}}),
              box({{4, 5}, {6, 6}, {2, 2}, {8, 9}, {3, 3}, {7, 7}})})},
    {"split: an invalid region splits into invalid halves",
     [] { return halves(box({{1, 2}, {4, 4}, {1, 1}, {4, 4}, {1, 1}, {4, 4}}, false)); },
     regions({box({{1, 1}, {4, 4}, {1, 1}, {4, 4}, {1, 1}, {4, 4}}, false),
              box({{2, 2}, {4, 4}, {1, 1}, {4, 4}, {1, 1}, {4, 4}}, false)})},
    {"rectify: every inverted side is exchanged", [] {
       // Four sides have lo above hi and must be exchanged, negative limits included. [1, 2] and
       // the single value [7, 7] are already in order and must stay.
       Cset c = box({{5, 4}, {1, 2}, {9, 3}, {7, 7}, {-2, -5}, {8, 6}});
       rectify(c);
       return regions({c});
     },
     regions({box({{4, 5}, {1, 2}, {3, 9}, {7, 7}, {-5, -2}, {6, 8}})})},
    {"isvalid: L = 8 fits B1 in [1, 5], E1 in [3, 8]",
     [] { return number(isvalid(box({{1, 5}, {3, 8}, {1, 5}, {3, 8}, {1, 5}, {3, 8}}), 8)); },
     number(1)},
    {"isvalid: L = 9 does not",
     [] { return number(isvalid(box({{1, 5}, {3, 8}, {1, 5}, {3, 8}, {1, 5}, {3, 8}}), 9)); },
     number(0)},
    {"isvalid: sequence 3 alone too short",
     [] { return number(isvalid(box({{1, 5}, {3, 8}, {1, 5}, {3, 8}, {2, 5}, {3, 8}}), 8)); },
     number(0)},
    {"isvalid: sums formed in 32 bits", [] {
       // The longest segment runs from -32768 to 32767, which is 65536 frames. Held in 16 bits
       // that length would become 0 and the region would wrongly fail L = 32767.
       return number(isvalid(box({{-32768, 1}, {32767, 32767}, {-32768, 1}, {32767, 32767},
                                  {-32768, 1}, {32767, 32767}}),
                             32767));
     },
     number(1)},
    {"isvalid: does not read bValid",
     [] { return number(isvalid(box({{1, 5}, {3, 8}, {1, 5}, {3, 8}, {1, 5}, {3, 8}}, false), 8)); },
     number(1)},
    {"isUniqR: one triple", [] { return number(isUniqR(triple(1, 3, 2, 4, 3, 5))); }, number(1)},
    {"isUniqR: one side wider", [] {
       Cset c = triple(1, 3, 2, 4, 3, 5);
       // E3 becomes [5, 6], so the region holds two triples; a single side with lo different from
       // hi is enough to give 0.
       c.hi[5] = 6;
       return number(isUniqR(c));
     },
     number(0)},
    {"check_conflict: begins after the interval",
     [] { return conflict(box({{5, 25}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {10, 20}); },
     regions({box({{21, 25}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}})})},
    {"check_conflict: every segment overlaps",
     [] { return conflict(box({{5, 15}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {10, 20}); },
     regions({box({{5, 15}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}, false)})},
    {"check_conflict: ends before the interval",
     [] { return conflict(box({{5, 15}, {8, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {10, 20}); },
     regions({box({{5, 15}, {8, 9}, {5, 25}, {30, 40}, {5, 25}, {30, 40}})})},
    {"check_conflict: the first frame itself is excluded",
     [] { return conflict(box({{5, 15}, {10, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {10, 20}); },
     regions({box({{5, 15}, {10, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}, false)})},
    {"check_conflict: interval before the earliest begin",
     [] { return conflict(box({{21, 30}, {40, 50}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {10, 20}); },
     regions({box({{21, 30}, {40, 50}, {5, 25}, {30, 40}, {5, 25}, {30, 40}})})},
    {"check_conflict: the last frame itself is excluded",
     [] { return conflict(box({{20, 30}, {40, 50}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {10, 20}); },
     regions({box({{21, 30}, {40, 50}, {5, 25}, {30, 40}, {5, 25}, {30, 40}})})},
    {"check_conflict: interval after the latest end",
     [] { return conflict(box({{5, 15}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {41, 60}); },
     regions({box({{5, 15}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}})})},
    {"check_conflict: intervals in column order, each on what the earlier left", [] {
       // [10, 20] moves the earliest begin to 21. [22, 23] then meets begins [21, 25] and moves it
       // to 24. [36, 38] lies past the latest begin 25, so it lowers the latest end to 35 instead.
       return conflict(box({{5, 25}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}),
                       {10, 20, 22, 23, 36, 38});
     },
     regions({box({{24, 25}, {30, 35}, {5, 25}, {30, 40}, {5, 25}, {30, 40}})})},
    {"check_conflict: each list acts on its own sequence", [] {
       // With an empty first list, sequence 1 keeps its ranges. [10, 20] raises B2 to start at 21,
       // and [35, 50] lowers E3 to stop at 34.
       return conflict(box({{5, 25}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {}, {10, 20},
                       {35, 50});
     },
     regions({box({{5, 25}, {30, 40}, {21, 25}, {30, 40}, {5, 25}, {30, 34}})})},
    {"check_conflict: an emptying interval of Ex1 stops before Ex2 and Ex3", [] {
       // Had the later lists been applied, B2 would start at 21 and E3 would stop at 34. The
       // expected limits are the input's own, with only bValid cleared.
       return conflict(box({{5, 15}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}),
                       {10, 20, 1, 2}, {10, 20}, {35, 50});
     },
     regions({box({{5, 15}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}, false)})},
    {"check_conflict: a cut past every begin empties the region", [] {
       // The latest begin, 15, equals the interval's last frame, so the cut is still written: lo
       // becomes 16, above hi 15, and the region turns invalid. With [10, 20] the latest begin
       // falls short of 20, and the limits stay as they were. Sequence 2 is not cut afterwards.
       return conflict(box({{5, 15}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {12, 15},
                       {10, 20});
     },
     regions({box({{16, 15}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}, false)})},
    {"check_conflict: one frame after frame 32767 does not wrap", [] {
       // The new earliest begin is 32768, which a short stores as -32768. The emptiness test has
       // to use the unwrapped value: compared after storing, -32768 would lie below 32767 and the
       // region would pass as valid.
       return conflict(box({{32765, 32767}, {32767, 32767}, {1, 2}, {3, 4}, {1, 2}, {3, 4}}),
                       {32767, 32767});
     },
     regions({box({{-32768, 32767}, {32767, 32767}, {1, 2}, {3, 4}, {1, 2}, {3, 4}}, false)})},
    {"check_conflict: a count of 0 or less skips the list", [] {
       Cset c = box({{5, 25}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}});
       short ex[2] = {10, 20};
       // The list holds a real interval that would move B1 to 21 if it were read, so unchanged
       // limits show that the counts 0 and -1 both skip it.
       check_conflict(c, ex, 0, ex, -1, ex, 0);
       return regions({c});
     },
     regions({box({{5, 25}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}})})},
    {"updateR: only sequence 1 can overlap", [] {
       // Sequences 2 and 3 begin at 100 or later, past the found ends 40 and 60, so they need no
       // cut. Sequence 1 always ends after frame 10, so its begin must move past 20.
       return shrink(triple(10, 20, 30, 40, 50, 60),
                     box({{5, 25}, {26, 35}, {100, 110}, {120, 130}, {100, 110}, {120, 130}}));
     },
     regions({box({{21, 25}, {26, 35}, {100, 110}, {120, 130}, {100, 110}, {120, 130}})})},
    {"updateR: a region wholly before the found segments is unchanged", [] {
       return shrink(triple(10, 20, 30, 40, 50, 60),
                     box({{1, 3}, {5, 9}, {1, 3}, {5, 9}, {1, 3}, {5, 9}}));
     },
     regions({box({{1, 3}, {5, 9}, {1, 3}, {5, 9}, {1, 3}, {5, 9}})})},
    {"updateR: a sequence wholly inside the found segment", [] {
       // Begins up to 35 and ends from 36 all fall within 30 to 40, so no cut can free sequence 2.
       // The region turns invalid with its limits untouched.
       return shrink(triple(10, 20, 30, 40, 50, 60),
                     box({{100, 110}, {120, 130}, {31, 35}, {36, 38}, {100, 110}, {120, 130}}));
     },
     regions({box({{100, 110}, {120, 130}, {31, 35}, {36, 38}, {100, 110}, {120, 130}}, false)})},
    {"updateR: end before the found segment, down to a single end", [] {
       // Begins stop at 5, before the found segment 10 to 20, so the ends are cut to at most 9.
       // Only the end 9 remains, and a side with one value is still valid.
       return shrink(triple(10, 20, 30, 40, 50, 60),
                     box({{1, 5}, {9, 30}, {100, 110}, {120, 130}, {100, 110}, {120, 130}}));
     },
     regions({box({{1, 5}, {9, 9}, {100, 110}, {120, 130}, {100, 110}, {120, 130}})})},
    {"updateR: every sequence is cut, even after one emptied the region", [] {
       // Sequence 1 lies inside 10 to 20 and clears bValid, yet B2 still moves to 41, past the
       // found end 40. Unlike check_conflict, updateR does not stop at the first sequence that
       // empties the region.
       return shrink(triple(10, 20, 30, 40, 50, 60),
                     box({{12, 15}, {16, 18}, {25, 45}, {50, 60}, {40, 55}, {70, 80}}));
     },
     regions({box({{12, 15}, {16, 18}, {41, 45}, {50, 60}, {40, 55}, {70, 80}}, false)})},
    {"updateR: reads only the found region's lower ends", [] {
       // The lower ends give the found segment 10 to 20, so B1 starts at 21. Reading the upper end
       // 25 instead would start B1 at 26, above its hi of 25, and empty the region.
       Cset found = box({{10, 12}, {20, 25}, {300, 300}, {400, 400}, {300, 300}, {400, 400}});
       return shrink(found, box({{5, 25}, {26, 35}, {5, 25}, {26, 35}, {5, 25}, {26, 35}}));
     },
     regions({box({{21, 25}, {26, 35}, {5, 25}, {26, 35}, {5, 25}, {26, 35}})})},
    {"updateR: one frame after frame 32767 does not wrap", [] {
       return shrink(triple(32767, 32767, 1, 1, 1, 1),
                     box({{32766, 32767}, {32767, 32767}, {5, 6}, {7, 8}, {5, 6}, {7, 8}}));
     },
     regions({box({{-32768, 32767}, {32767, 32767}, {5, 6}, {7, 8}, {5, 6}, {7, 8}}, false)})},
};

TEST(Cube, RegionOperationsOnTheirEdgeCases) {
  for (const RegionCase& c : kRegionCases) {
    SCOPED_TRACE(c.name);
    const Outcome got = c.run();
    EXPECT_EQ(got.value, c.want.value);
    // This must be an ASSERT: the loop below indexes both vectors by the size of the first. A
    // mismatch ends the whole test, so the rows after it do not run.
    ASSERT_EQ(got.regions.size(), c.want.regions.size());
    for (std::size_t i = 0; i < got.regions.size(); ++i)
      EXPECT_TRUE(sameRegion(got.regions[i], c.want.regions[i]))
          << "got " << show(got.regions[i]) << ", expected " << show(c.want.regions[i]);
  }
}

// A segment of frames [b, e] shares a frame with [b2, e2].
// check_conflict and updateR keep every triple that survives clear of the
// intervals (end frames included) and of the found triple, and the split
// halves hold exactly the triples of their parent: checked triple by triple
// on random small regions.
TEST(Cube, ExclusionsAndSplitsHoldTheirTriplesExactly) {
  // The fixed seed makes a failing trial repeatable with the same standard library.
  std::mt19937 rng(31337);
  // Widths of 0 to 2 give at most 3 values a side, so a region has at most 3^6 = 729 triples and
  // can be enumerated in full. Frames stay within 1 to 11, which makes overlaps frequent.
  std::uniform_int_distribution<int> f(1, 9), w(0, 2);
  auto randomBox = [&] {
    Cset c;
    for (int k = 0; k < 6; ++k) {
      c.lo[k] = short(f(rng));
      c.hi[k] = short(c.lo[k] + w(rng));
    }
    c.bValid = true;
    return c;
  };
  // Tests the limits only and ignores bValid, so callers that care about validity must check it
  // first.
  auto holds = [](const Cset& c, const int t[6]) {
    for (int k = 0; k < 6; ++k)
      if (t[k] < c.lo[k] || t[k] > c.hi[k]) return false;
    return true;
  };
  for (int trial = 0; trial < 400; ++trial) {
    const Cset c = randomBox();
    std::vector<short> ex[3];
    for (auto& e : ex)
      for (int i = std::uniform_int_distribution<int>(0, 2)(rng); i > 0; --i) {
        int a = f(rng), b = f(rng);
        // Intervals are stored first frame before last, the order check_conflict and overlaps are
        // given them in.
        if (a > b) std::swap(a, b);
        e.push_back(short(a));
        e.push_back(short(b));
      }
    // Each operation works on its own copy of c, because c itself bounds the enumeration below and
    // is the reference for the narrowing checks.
    Cset excluded = c;
    check_conflict(excluded, ex[0].data(), short(ex[0].size() / 2), ex[1].data(),
                   short(ex[1].size() / 2), ex[2].data(), short(ex[2].size() / 2));
    Cset found = randomBox(), shrunk = c;
    updateR(found, shrunk);
    Cset c1, c2;
    split(c, c1, c2);
    SCOPED_TRACE(show(c));
    int t[6];
    // The counters are int and run over c's inclusive ranges, so each triple t of the parent
    // region is visited once.
    for (t[0] = c.lo[0]; t[0] <= c.hi[0]; ++t[0])
      for (t[1] = c.lo[1]; t[1] <= c.hi[1]; ++t[1])
        for (t[2] = c.lo[2]; t[2] <= c.hi[2]; ++t[2])
          for (t[3] = c.lo[3]; t[3] <= c.hi[3]; ++t[3])
            for (t[4] = c.lo[4]; t[4] <= c.hi[4]; ++t[4])
              for (t[5] = c.lo[5]; t[5] <= c.hi[5]; ++t[5]) {
                // On two bools, inequality is exclusive or: it fails when a triple is in both
                // halves and also when it is in neither.
                EXPECT_NE(holds(c1, t), holds(c2, t)) << "split must put each triple in one half";
                // An invalid region counts as empty even when its limits still look like a normal
                // range, so bValid decides before the limits do.
                if (excluded.bValid && holds(excluded, t)) {
                  for (int s = 0; s < 3; ++s)
                    for (std::size_t i = 0; i < ex[s].size(); i += 2)
                      EXPECT_FALSE(overlaps(t[2 * s], t[2 * s + 1], ex[s][i], ex[s][i + 1]))
                          << "sequence " << s + 1 << " touches an excluded interval";
                }
                if (shrunk.bValid && holds(shrunk, t)) {
                  // The found triple is read from the lower ends alone, as updateR does, although
                  // found is a random box whose sides may be wider.
                  for (int s = 0; s < 3; ++s)
                    EXPECT_FALSE(overlaps(t[2 * s], t[2 * s + 1], found.lo[2 * s],
                                          found.lo[2 * s + 1]))
                        << "sequence " << s + 1 << " overlaps the found triple";
                }
              }
    // Exclusions only narrow, and never invert a range.
    for (const Cset* r : {&excluded, &shrunk}) {
      // An emptied region may keep inverted or wrapped limits such as [16, 15], so the range
      // checks apply only to valid ones.
      if (!r->bValid) continue;
      for (int k = 0; k < 6; ++k) {
        EXPECT_GE(r->lo[k], c.lo[k]);
        EXPECT_LE(r->hi[k], c.hi[k]);
        EXPECT_LE(r->lo[k], r->hi[k]);
      }
    }
  }
}

}  // namespace
}  // namespace somri
