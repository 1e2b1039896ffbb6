// Pairwise regions and their operations.
#include "pairwise/region.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace somri {
namespace {

// A region from its four ranges {lo, hi} of B1, E1, B2, E2.
Rset box(std::array<std::array<int, 2>, 4> s, bool valid = true) {
  // The indices 0 to 3 fix the order of the sides, so sequence 1 is described by sides 0 and 1
  // (begin, end) and sequence 2 by sides 2 and 3.
  Rset r;
  for (int k = 0; k < 4; ++k) {
    // Bounds are stored in 16 bits, so a row may use 32767, the last frame, but a larger value
    // would change when narrowed here.
    r.lo[k] = short(s[k][0]);
    r.hi[k] = short(s[k][1]);
  }
  r.bValid = valid;
  return r;
}

// The comparisons go through this text, so one string check covers all eight bounds and the flag,
// and a failure prints the whole region. The bounds of an invalid region count too:
// "[1,6][8,12][1,5][8,12] invalid" must match in every number.
std::string show(const Rset& r) {
  std::string s;
  for (int k = 0; k < 4; ++k)
    s += "[" + std::to_string(r.lo[k]) + "," + std::to_string(r.hi[k]) + "]";
  return s + (r.bValid ? "" : " invalid");
}

// The chosen side is cut at its midpoint m into [lo, m] and [m+1, hi], and the other three sides
// are copied to both halves. For [4,6], m is 5, giving [4,5] and [6,6]. At width 0 the upper half
// would be [4,3], and the expected bounds come out in order as [3,4]. The lower half then equals
// the input, so repeated splitting makes no progress on a region of single points.
TEST(Region, SplitHalvesTheWidestSideKeepingTheMidpointLow) {
  struct Case {
    const char* what;
    Rset r;
    Rset lower, upper;
  } cases[] = {
      {"width 1", box({{{4, 5}, {9, 9}, {4, 4}, {9, 9}}}),
       box({{{4, 4}, {9, 9}, {4, 4}, {9, 9}}}), box({{{5, 5}, {9, 9}, {4, 4}, {9, 9}}})},
      {"width 2", box({{{4, 6}, {9, 9}, {4, 4}, {9, 9}}}),
       box({{{4, 5}, {9, 9}, {4, 4}, {9, 9}}}), box({{{6, 6}, {9, 9}, {4, 4}, {9, 9}}})},
      {"width 3", box({{{4, 7}, {9, 9}, {4, 4}, {9, 9}}}),
       box({{{4, 5}, {9, 9}, {4, 4}, {9, 9}}}), box({{{6, 7}, {9, 9}, {4, 4}, {9, 9}}})},
      {"tie B1 against E2 goes to B1", box({{{1, 4}, {9, 9}, {2, 2}, {10, 13}}}),
       box({{{1, 2}, {9, 9}, {2, 2}, {10, 13}}}), box({{{3, 4}, {9, 9}, {2, 2}, {10, 13}}})},
      {"tie E1 against E2 goes to E1", box({{{1, 1}, {5, 8}, {2, 2}, {10, 13}}}),
       box({{{1, 1}, {5, 6}, {2, 2}, {10, 13}}}), box({{{1, 1}, {7, 8}, {2, 2}, {10, 13}}})},
      {"widest is E2", box({{{1, 2}, {5, 6}, {2, 2}, {10, 14}}}),
       box({{{1, 2}, {5, 6}, {2, 2}, {10, 12}}}), box({{{1, 2}, {5, 6}, {2, 2}, {13, 14}}})},
      {"width 0 everywhere: upper half rectified", box({{{3, 3}, {7, 7}, {3, 3}, {7, 7}}}),
       box({{{3, 3}, {7, 7}, {3, 3}, {7, 7}}}), box({{{3, 4}, {7, 7}, {3, 3}, {7, 7}}})},
      {"flag is carried", box({{{4, 5}, {9, 9}, {4, 4}, {9, 9}}}, false),
       box({{{4, 4}, {9, 9}, {4, 4}, {9, 9}}}, false), box({{{5, 5}, {9, 9}, {4, 4}, {9, 9}}}, false)},
  };
  for (const Case& c : cases) {
    Rset a, b;
    // Both halves are output arguments, and the input is compared against nothing afterwards; the
    // row's text names the case when either half differs.
    split(c.r, a, b);
    EXPECT_EQ(show(a), show(c.lower)) << c.what;
    EXPECT_EQ(show(b), show(c.upper)) << c.what;
  }
}

// A later side must be strictly wider to replace an earlier one. This is the tie rule that the
// split cases for B1 against E2 and E1 against E2 depend on.
TEST(Region, MaxsideTiesGoToTheLowestIndex) {
  EXPECT_EQ(maxside(box({{{1, 3}, {1, 3}, {1, 3}, {1, 3}}})), 0);
  // The widths are 1, 2, 2, 2, so side 1 is the first of three equals. The next line narrows side
  // 1 as well, which moves the answer to side 2.
  EXPECT_EQ(maxside(box({{{1, 2}, {1, 3}, {1, 3}, {1, 3}}})), 1);
  EXPECT_EQ(maxside(box({{{1, 2}, {1, 2}, {1, 3}, {1, 3}}})), 2);
  EXPECT_EQ(maxside(box({{{1, 1}, {1, 1}, {1, 1}, {1, 2}}})), 3);
  // An inverted side has a negative width.
  EXPECT_EQ(maxside(box({{{5, 1}, {1, 1}, {1, 1}, {1, 1}}})), 1);
}

// The length counts both end frames: from lo[0] = 3 to hi[1] = 7 is 7 - 3 + 1 = 5, the longest
// segment the region can hold in sequence 1. The inner bounds hi[0] = 9 and lo[1] = 1 play no
// part, and both sequences must reach the minimum.
TEST(Region, IsvalidLooksAtTheSpansOnly) {
  // Spans lo[0]..hi[1] and lo[2]..hi[3].
  EXPECT_TRUE(isvalid(box({{{3, 9}, {1, 7}, {2, 2}, {5, 6}}}), 5));   // spans 5 and 5
  EXPECT_FALSE(isvalid(box({{{3, 9}, {1, 6}, {2, 2}, {5, 6}}}), 5));  // span 4 in sequence 1
  EXPECT_FALSE(isvalid(box({{{3, 9}, {1, 7}, {2, 2}, {5, 5}}}), 5));  // span 4 in sequence 2
  // A true answer says nothing about bValid, so a caller that cares about the flag has to test it
  // separately.
  EXPECT_TRUE(isvalid(box({{{3, 9}, {1, 7}, {2, 2}, {5, 6}}}, false), 5));  // flag not read
}

// The region is unique when each of the four ranges is a single frame, so it describes exactly one
// pair of segments. One range of width 1, in either sequence, is enough to make the answer false.
TEST(Region, IsUniqR) {
  EXPECT_TRUE(isUniqR(box({{{3, 3}, {7, 7}, {2, 2}, {8, 8}}})));
  EXPECT_FALSE(isUniqR(box({{{3, 3}, {7, 7}, {2, 2}, {8, 9}}})));
  EXPECT_FALSE(isUniqR(box({{{3, 4}, {7, 7}, {2, 2}, {8, 8}}})));
}

// A segment may share its boundary frame with an excluded interval, so bounds move onto the
// interval's end or begin and not one frame past it. With (2, 4), begins 1..6 become 4..6; with
// (10, 14), ends 8..12 become 8..10. When neither side can give way the flag is cleared and the
// ranges stay as they were.
TEST(Region, CheckConflictShrinksAgainstExclusionIntervals) {
  struct Case {
    const char* what;
    Rset r;
    std::vector<short> list1, list2;  // pairs (s, e)
    Rset expect;
  } cases[] = {
      {"no intervals", box({{{1, 5}, {8, 12}, {1, 5}, {8, 12}}}), {}, {},
       box({{{1, 5}, {8, 12}, {1, 5}, {8, 12}}})},
      {"interval before the span", box({{{4, 6}, {8, 12}, {1, 5}, {8, 12}}}), {1, 3}, {},
       box({{{4, 6}, {8, 12}, {1, 5}, {8, 12}}})},
      {"interval after the span", box({{{4, 6}, {8, 12}, {1, 5}, {8, 12}}}), {13, 20}, {},
       box({{{4, 6}, {8, 12}, {1, 5}, {8, 12}}})},
      {"end equal to the earliest begin: unchanged", box({{{4, 6}, {8, 12}, {1, 5}, {8, 12}}}),
       {2, 4}, {}, box({{{4, 6}, {8, 12}, {1, 5}, {8, 12}}})},
      {"begins moved onto the interval's end", box({{{1, 6}, {8, 12}, {1, 5}, {8, 12}}}),
       {2, 4}, {}, box({{{4, 6}, {8, 12}, {1, 5}, {8, 12}}})},
      {"ends moved onto the interval's begin", box({{{1, 6}, {8, 12}, {1, 5}, {8, 12}}}),
       {10, 14}, {}, box({{{1, 6}, {8, 10}, {1, 5}, {8, 12}}})},
      {"both possible: the begin side moves", box({{{1, 6}, {8, 12}, {1, 5}, {8, 12}}}), {3, 5},
       {}, box({{{5, 6}, {8, 12}, {1, 5}, {8, 12}}})},
      {"covers earliest end to latest begin: invalid", box({{{1, 6}, {8, 12}, {1, 5}, {8, 12}}}),
       {8, 6}, {}, box({{{1, 6}, {8, 12}, {1, 5}, {8, 12}}}, false)},
      {"covers all: invalid", box({{{1, 6}, {8, 12}, {1, 5}, {8, 12}}}), {1, 12}, {},
       box({{{1, 6}, {8, 12}, {1, 5}, {8, 12}}}, false)},
      {"early return: later intervals and list 2 not applied",
       box({{{1, 6}, {8, 12}, {1, 5}, {8, 12}}}), {1, 12, 2, 4}, {2, 4},
       box({{{1, 6}, {8, 12}, {1, 5}, {8, 12}}}, false)},
      {"intervals in order, each on the region left by the last",
       box({{{1, 6}, {8, 12}, {1, 5}, {8, 12}}}), {2, 3, 10, 11}, {11, 14},
       box({{{3, 6}, {8, 10}, {1, 5}, {8, 11}}})},
      {"list 2 acts on sequence 2", box({{{1, 6}, {8, 12}, {1, 5}, {8, 12}}}), {}, {2, 3},
       box({{{1, 6}, {8, 12}, {3, 5}, {8, 12}}})},
  };
  for (Case& c : cases) {
    // The region is shrunk in place, so each row works on a copy.
    Rset r = c.r;
    // The counts are numbers of (s, e) pairs, not of elements, hence the division by 2. An empty
    // vector gives count 0, and its data pointer may then be null.
    check_conflict(r, c.list1.data(), short(c.list1.size() / 2), c.list2.data(),
                   short(c.list2.size() / 2));
    EXPECT_EQ(show(r), show(c.expect)) << c.what;
  }
  // A count of 0 or less skips the list.
  Rset r = box({{{1, 6}, {8, 12}, {1, 5}, {8, 12}}});
  // This pair covers the whole span 1..12 and would invalidate the region in either sequence, so a
  // flag that stays true shows that neither list was read.
  short l[2] = {1, 12};
  check_conflict(r, l, -1, l, 0);
  EXPECT_TRUE(r.bValid);
}

TEST(Region, UpdateRKeepsLaterResultsFrameDisjoint) {
  struct Case {
    const char* what;
    Rset result;  // only lo is read
    Rset r;
    Rset expect;
  } cases[] = {
      {"disjoint in both: unchanged", box({{{20, 25}, {30, 30}, {20, 25}, {30, 30}}}),
       box({{{1, 5}, {8, 12}, {1, 5}, {8, 12}}}), box({{{1, 5}, {8, 12}, {1, 5}, {8, 12}}})},
      {"overlap in sequence 2 only: lo[2] moves", box({{{20, 0}, {25, 0}, {2, 0}, {4, 0}}}),
       box({{{1, 5}, {8, 12}, {1, 5}, {8, 12}}}), box({{{1, 5}, {8, 12}, {5, 5}, {8, 12}}})},
      {"overlap in sequence 2 only: hi[3] moves", box({{{20, 0}, {25, 0}, {10, 0}, {14, 0}}}),
       box({{{1, 5}, {8, 12}, {1, 5}, {8, 12}}}), box({{{1, 5}, {8, 12}, {1, 5}, {8, 9}}})},
      {"result ends at the latest begin: invalid", box({{{1, 0}, {5, 0}, {20, 0}, {25, 0}}}),
       box({{{1, 5}, {8, 12}, {1, 5}, {8, 12}}}), box({{{6, 5}, {8, 12}, {1, 5}, {8, 12}}}, false)},
      {"touches the earliest begin only: begins move past it",
       box({{{0, 0}, {1, 0}, {20, 0}, {25, 0}}}), box({{{1, 5}, {8, 12}, {1, 5}, {8, 12}}}),
       box({{{2, 5}, {8, 12}, {1, 5}, {8, 12}}})},
      {"every segment overlaps: invalid", box({{{6, 0}, {7, 0}, {20, 0}, {25, 0}}}),
       box({{{1, 5}, {8, 12}, {1, 5}, {8, 12}}}), box({{{1, 5}, {8, 12}, {1, 5}, {8, 12}}}, false)},
      {"result begins at the earliest end: invalid", box({{{8, 0}, {20, 0}, {30, 0}, {30, 0}}}),
       box({{{1, 5}, {8, 12}, {1, 5}, {8, 12}}}), box({{{1, 5}, {8, 7}, {1, 5}, {8, 12}}}, false)},
      {"both sequences shrink", box({{{2, 0}, {3, 0}, {11, 0}, {20, 0}}}),
       box({{{1, 5}, {8, 12}, {1, 5}, {8, 12}}}), box({{{4, 5}, {8, 12}, {1, 5}, {8, 10}}})},
      {"sequence 2 still applied after sequence 1 invalidated",
       box({{{6, 0}, {7, 0}, {2, 0}, {3, 0}}}), box({{{1, 5}, {8, 12}, {1, 5}, {8, 12}}}),
       box({{{1, 5}, {8, 12}, {4, 5}, {8, 12}}}, false)},
  };
  for (Case& c : cases) {
    Rset r = c.r;
    updateR(c.result, r);
    EXPECT_EQ(show(r), show(c.expect)) << c.what;
  }
}

TEST(Region, UpdateRAtTheLastFrameDoesNotWrap) {
  // A result ending at frame 32767: one frame after it does not fit 16 bits
  // and must empty the range instead of wrapping to -32768.
  Rset result = box({{{32760, 32760}, {32767, 32767}, {1, 1}, {2, 2}}});
  // The result's end equals hi[0], so the begins have to move past it, to 32768. Wrapped to
  // -32768, that lower bound would widen the range instead of emptying it.
  Rset r = box({{{32700, 32767}, {32767, 32767}, {100, 101}, {200, 201}}});
  updateR(result, r);
  // Only the flag is checked, so the test does not fix which bounds an emptied range holds here.
  EXPECT_FALSE(r.bValid);
}

// When both sequences can be cut, H1 is B with just sequence 1 cut and H2 is B with just sequence
// 2 cut. Clearing the result in one sequence is enough, whereas updateR demands both. The two
// outputs may overlap: in the second row, begins 21..25 with ends 25..29 lie in both. With a
// single cut, or none, H2 is B with its flag cleared.
TEST(Region, ExcludeRCutsAroundTheResult) {
  // The result: [10, 20] in sequence 1, [30, 40] in sequence 2.
  const Rset A = box({{{10, 10}, {20, 20}, {30, 30}, {40, 40}}});
  struct Case {
    const char* what;
    Rset B;
    Rset h1, h2;
  } cases[] = {
      {"after-cut 1 with before-cut 2, b2 at lo[3]: H2 invalid",
       box({{{15, 25}, {30, 40}, {1, 25}, {30, 45}}}),
       box({{{21, 25}, {30, 40}, {1, 25}, {30, 45}}}),
       box({{{15, 25}, {30, 40}, {1, 25}, {30, 29}}}, false)},
      {"after-cut 1 with before-cut 2, both valid", box({{{15, 25}, {30, 40}, {1, 25}, {25, 45}}}),
       box({{{21, 25}, {30, 40}, {1, 25}, {25, 45}}}), box({{{15, 25}, {30, 40}, {1, 25}, {25, 29}}})},
      {"the pair of after-cuts", box({{{15, 25}, {30, 40}, {35, 45}, {50, 60}}}),
       box({{{21, 25}, {30, 40}, {35, 45}, {50, 60}}}), box({{{15, 25}, {30, 40}, {41, 45}, {50, 60}}})},
      {"before-cut 1 with after-cut 2", box({{{1, 5}, {8, 15}, {35, 45}, {50, 60}}}),
       box({{{1, 5}, {8, 9}, {35, 45}, {50, 60}}}), box({{{1, 5}, {8, 15}, {41, 45}, {50, 60}}})},
      {"before-cut 1 with before-cut 2", box({{{1, 5}, {8, 15}, {1, 5}, {25, 35}}}),
       box({{{1, 5}, {8, 9}, {1, 5}, {25, 35}}}), box({{{1, 5}, {8, 15}, {1, 5}, {25, 29}}})},
      {"e1 at hi[0] in the pair step: H1 invalid", box({{{15, 20}, {30, 40}, {35, 45}, {50, 60}}}),
       box({{{21, 20}, {30, 40}, {35, 45}, {50, 60}}}, false),
       box({{{15, 20}, {30, 40}, {41, 45}, {50, 60}}})},
      {"single step: after-cut 2 preferred", box({{{1, 5}, {21, 25}, {35, 45}, {50, 60}}}),
       box({{{1, 5}, {21, 25}, {41, 45}, {50, 60}}}),
       box({{{1, 5}, {21, 25}, {35, 45}, {50, 60}}}, false)},
      {"single step: before-cut 1", box({{{1, 5}, {8, 15}, {45, 50}, {50, 60}}}),
       box({{{1, 5}, {8, 9}, {45, 50}, {50, 60}}}),
       box({{{1, 5}, {8, 15}, {45, 50}, {50, 60}}}, false)},
      {"no cut, wholly after the result in sequence 1: uncut copy",
       box({{{25, 30}, {35, 40}, {1, 5}, {8, 12}}}), box({{{25, 30}, {35, 40}, {1, 5}, {8, 12}}}),
       box({{{25, 30}, {35, 40}, {1, 5}, {8, 12}}}, false)},
      {"no cut, every candidate overlaps in both: both invalid",
       box({{{11, 15}, {16, 19}, {31, 35}, {36, 39}}}),
       box({{{11, 15}, {16, 19}, {31, 35}, {36, 39}}}, false),
       box({{{11, 15}, {16, 19}, {31, 35}, {36, 39}}}, false)},
  };
  for (const Case& c : cases) {
    Rset h1, h2;
    excludeR(A, c.B, h1, h2);
    EXPECT_EQ(show(h1), show(c.h1)) << c.what;
    EXPECT_EQ(show(h2), show(c.h2)) << c.what;
  }
}

TEST(Region, ExcludeRAtTheLastFrameDoesNotWrap) {
  // Sequence 2 of B, 100..201, lies wholly after the result's 1..2, so the cut falls on sequence
  // 1, where the begins would have to start at 32768.
  const Rset A = box({{{32760, 32760}, {32767, 32767}, {1, 1}, {2, 2}}});
  const Rset B = box({{{32700, 32767}, {32767, 32767}, {100, 101}, {200, 201}}});
  Rset h1, h2;
  excludeR(A, B, h1, h2);  // single step: after-cut 1 empties B1
  // No begin up to hi[0] = 32767 remains, so H1 is empty. H2 is invalid as in the single-step rows
  // of the table above.
  EXPECT_FALSE(h1.bValid);
  EXPECT_FALSE(h2.bValid);
}

}  // namespace
}  // namespace somri
