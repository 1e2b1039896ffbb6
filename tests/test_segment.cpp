// The segment arithmetic that every bound uses: the constant eps, the vector
// sums and differences, and the forming of a segment's histogram with its
// offset sum and norm.
#include "search/segment.h"
#include "tests/search_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace somri {
namespace {

using reference::bitsOf;

TEST(SegmentArithmetic, EpsHasItsBitPattern) { EXPECT_EQ(bitsOf(kEps), 0x34000001u); }

TEST(SegmentArithmetic, SumsAddInIndexOrder) {
  // 1 + 2^-24 rounds back to 1 (tie to even) twice; added from the small end
  // the two halves would first make 2^-23 and survive.
  const float tiny = std::ldexp(1.0f, -24);
  const float x[] = {1.0f, tiny, tiny};
  EXPECT_EQ(bitsOf(vSum(x, 3)), bitsOf(1.0f));
  const float t12 = std::ldexp(1.0f, -12);  // t12 * t12 = 2^-24
  const float y[] = {1.0f, t12, t12};
  EXPECT_EQ(bitsOf(vSqSum(y, 3)), bitsOf(1.0f));
  const float z[] = {3.0f, -4.0f};
  EXPECT_EQ(vSum(z, 2), -1.0f);
  EXPECT_EQ(vSqSum(z, 2), 25.0f);
}

TEST(SegmentArithmetic, NonPositiveCountsGiveZeroAndWriteNothing) {
  const float x[] = {5.0f, 6.0f};
  for (short n : {short(0), short(-1), short(-32768)}) {
    EXPECT_EQ(vSum(x, n), 0.0f);
    EXPECT_EQ(vSqSum(x, n), 0.0f);
    float out[2] = {42.0f, 42.0f};
    float* p = out;
    vSub(x, x, n, &p);
    EXPECT_EQ(out[0], 42.0f);
  }
}

TEST(SegmentArithmetic, SubWritesExactlyNElementsIntoTheCallersArray) {
  const float a[] = {5.0f, 7.0f, 9.0f};
  const float b[] = {1.0f, 2.0f, 3.0f};
  float out[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
  float* p = out;
  vSub(a, b, 3, &p);
  EXPECT_EQ(p, out);
  EXPECT_EQ(out[0], 4.0f);
  EXPECT_EQ(out[1], 5.0f);
  EXPECT_EQ(out[2], 6.0f);
  EXPECT_EQ(out[3], -1.0f);
}

// An integral image of 2 bins and 4 frames: frame j holds (j, 1).
struct Image {
  std::vector<float> S{0, 0, 1, 1, 3, 2, 6, 3, 10, 4};
};

TEST(SegmentArithmetic, FormSegmentGivesTheHistogramItsSumAndNorm) {
  struct Case {
    const char* what;
    int b, e;
    bool mayBeEmpty, norm;
    float bins[2];
    float sum, normValue;
  };
  const float sum23 = (5.0f + 2.0f) + kEps;            // frames 2..3: (2 + 3, 1 + 1)
  const float norm23 = std::sqrt((25.0f + 4.0f) + kEps);
  const Case cases[] = {
      {"largest, no norm", 2, 3, false, false, {5, 2}, sum23, 0.0f},
      {"largest with norm", 2, 3, false, true, {5, 2}, sum23, norm23},
      {"smallest, not empty", 2, 3, true, true, {5, 2}, sum23, norm23},
      {"smallest of one frame", 4, 4, true, false, {4, 1}, (4.0f + 1.0f) + kEps, 0.0f},
      {"smallest, empty", 3, 2, true, true, {0, 0}, kEps, kEps},
      {"smallest, empty, no norm", 4, 1, true, false, {0, 0}, kEps, kEps},
  };
  const Image im;
  for (const Case& c : cases) {
    float buf[2] = {-1.0f, -1.0f};
    float s = -1.0f, r = -1.0f;
    formSegment(im.S.data(), 2, c.b, c.e, c.mayBeEmpty, c.norm, buf, s, r);
    EXPECT_EQ(buf[0], c.bins[0]) << c.what;
    EXPECT_EQ(buf[1], c.bins[1]) << c.what;
    EXPECT_EQ(bitsOf(s), bitsOf(c.sum)) << c.what;
    EXPECT_EQ(bitsOf(r), bitsOf(c.normValue)) << c.what;
  }
}

TEST(SegmentArithmetic, MaxAndMinOfThreeCompareTheFirstTwoFirst) {
  EXPECT_EQ(fmax3(1.0f, 3.0f, 2.0f), 3.0f);
  EXPECT_EQ(fmin3(2.0f, 1.0f, 3.0f), 1.0f);
  // A NaN is passed over when it comes second and kept when first.
  const float nan = std::nanf("");
  EXPECT_EQ(fmax3(1.0f, nan, 2.0f), 2.0f);
  EXPECT_TRUE(std::isnan(fmax2(nan, 1.0f)));
  EXPECT_EQ(fmin3(4.0f, nan, 3.0f), 3.0f);
}

}  // namespace
}  // namespace somri
