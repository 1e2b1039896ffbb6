// The in-memory host itself: array classes, shapes and complex data,
// structure ownership, text, scalars, the error exit, the release of a call's
// temporaries and per-thread consoles. Small modules defined here exercise
// the call harness.
#include "host/harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace h = somri::host;

// Live arrays and blocks must come back to where they were.
class LeakCheck {
 public:
  // Both counts are read at construction, so what exists before this object is not counted. Tests
  // declare it outside the inner block that holds their arrays, so that every owner has gone
  // before the final comparison with 0.
  LeakCheck() : arrays_(h::liveArrayCount()), blocks_(h::liveBlockCount()) {}
  // Each count is made signed before the subtraction; ending with fewer arrays than at the start
  // then gives a negative number instead of a huge unsigned one.
  std::ptrdiff_t arrays() const { return std::ptrdiff_t(h::liveArrayCount()) - std::ptrdiff_t(arrays_); }
  std::ptrdiff_t blocks() const { return std::ptrdiff_t(h::liveBlockCount()) - std::ptrdiff_t(blocks_); }

 private:
  std::size_t arrays_, blocks_;
};

// Joins the names in field order with commas between them. A non-structure has 0 fields and so
// gives an empty string.
std::string fieldNames(const mxArray* s) {
  std::string out;
  for (int f = 0; f < mxGetNumberOfFields(s); ++f) out += std::string(f ? "," : "") + mxGetFieldNameByNumber(s, f);
  return out;
}

std::vector<mwSize> dimsOf(const mxArray* a) {
  return std::vector<mwSize>(mxGetDimensions(a), mxGetDimensions(a) + mxGetNumberOfDimensions(a));
}

// ---- Classes, shapes, complex data -------------------------------------------

struct ClassRow {
  mxClassID cls;
  const char* name;
  std::size_t size;
  // False for logical and char: mxCreateNumericMatrix makes both of them, yet mxIsNumeric must
  // deny them.
  bool numeric;
};

const ClassRow kClasses[] = {
    {mxDOUBLE_CLASS, "double", 8, true}, {mxSINGLE_CLASS, "single", 4, true}, {mxINT8_CLASS, "int8", 1, true},
    {mxUINT8_CLASS, "uint8", 1, true},   {mxINT16_CLASS, "int16", 2, true},   {mxUINT16_CLASS, "uint16", 2, true},
    {mxINT32_CLASS, "int32", 4, true},   {mxUINT32_CLASS, "uint32", 4, true}, {mxINT64_CLASS, "int64", 8, true},
    {mxUINT64_CLASS, "uint64", 8, true}, {mxLOGICAL_CLASS, "logical", 1, false}, {mxCHAR_CLASS, "char", 2, false},
};

TEST(MemHostArrays, QueriesMatchTheClass) {
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.name);
    h::Array a(mxCreateNumericMatrix(2, 3, row.cls, mxREAL));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(mxGetClassID(a.get()), row.cls);
    EXPECT_STREQ(mxGetClassName(a.get()), row.name);
    EXPECT_EQ(mxGetElementSize(a.get()), row.size);
    EXPECT_EQ(mxIsNumeric(a.get()), row.numeric);
    EXPECT_EQ(mxIsLogical(a.get()), row.cls == mxLOGICAL_CLASS);
    EXPECT_EQ(mxIsChar(a.get()), row.cls == mxCHAR_CLASS);
    EXPECT_EQ(mxIsSingle(a.get()), row.cls == mxSINGLE_CLASS);
    EXPECT_EQ(mxIsInt16(a.get()), row.cls == mxINT16_CLASS);
    EXPECT_FALSE(mxIsStruct(a.get()));
    EXPECT_EQ(mxGetM(a.get()), 2u);
    EXPECT_EQ(mxGetN(a.get()), 3u);
    EXPECT_EQ(mxGetNumberOfElements(a.get()), 6u);
    EXPECT_EQ(mxGetNumberOfDimensions(a.get()), 2u);
    EXPECT_FALSE(mxIsEmpty(a.get()));
    EXPECT_FALSE(mxIsComplex(a.get()));
    EXPECT_EQ(mxGetImagData(a.get()), nullptr);
    // mxGetPr gives the real data whatever the class; new data is zero.
    ASSERT_NE(mxGetData(a.get()), nullptr);
    EXPECT_EQ(static_cast<void*>(mxGetPr(a.get())), mxGetData(a.get()));
    // Comparing raw bytes checks zeroing for all the classes with one test: six elements of the
    // row's size, so 48 bytes for double and 12 for char.
    std::vector<unsigned char> zero(6 * row.size, 0);
    EXPECT_EQ(std::memcmp(mxGetData(a.get()), zero.data(), zero.size()), 0);

    // An empty array keeps its class, and mxGetScalar answers 0 although there is no first element
    // to read.
    h::Array e(mxCreateNumericMatrix(0, 0, row.cls, mxREAL));
    EXPECT_TRUE(mxIsEmpty(e.get()));
    EXPECT_EQ(mxGetClassID(e.get()), row.cls);
    EXPECT_EQ(mxGetScalar(e.get()), 0.0);
  }
}

TEST(MemHostArrays, DimensionsDropTrailingSingletons) {
  struct Row {
    std::vector<mwSize> in, want;
  };
  // mwSize is unsigned, so this wraps to the largest value. The host has to take it as a negative
  // length and turn it into 0, which makes {2, -1} a 2 by 0 array.
  const mwSize minus1 = static_cast<mwSize>(-1);
  // Ones are dropped only from the end and never below two dimensions: {2, 1, 1, 3} stays because
  // its last length is 3, and {1, 1, 1} stops at {1, 1}. A single length gets a 1 added, and no
  // lengths at all mean 0 by 0.
  const Row rows[] = {
      {{2, 3}, {2, 3}},       {{2, 3, 1, 1}, {2, 3}},        {{2, 3, 4}, {2, 3, 4}},
      {{2, 1, 1, 3}, {2, 1, 1, 3}}, {{1, 1, 5}, {1, 1, 5}},  {{4}, {4, 1}},
      {{}, {0, 0}},           {{2, minus1}, {2, 0}},          {{1, 1, 1}, {1, 1}},
  };
  for (const Row& r : rows) {
    h::Array a(mxCreateNumericArray(r.in.size(), r.in.data(), mxSINGLE_CLASS, mxREAL));
    EXPECT_EQ(dimsOf(a.get()), r.want);
    // The product is worked out from the wanted shape: {2, 3, 4} gives 24 elements, with M = 2 and
    // N = 3 * 4 = 12.
    std::size_t n = 1;
    for (mwSize d : r.want) n *= d;
    EXPECT_EQ(mxGetNumberOfElements(a.get()), n);
    EXPECT_EQ(mxGetM(a.get()), r.want[0]);
    EXPECT_EQ(mxGetM(a.get()) * mxGetN(a.get()), n);  // N counts all trailing dimensions
  }
  // A structure array takes the same dimensions.
  const char* names[] = {"a"};
  mwSize d[] = {1, 4, 1};
  h::Array s(mxCreateStructArray(3, d, 1, names));
  EXPECT_EQ(dimsOf(s.get()), (std::vector<mwSize>{1, 4}));
}

TEST(MemHostArrays, ComplexHasASeparateImaginaryBlock) {
  h::Array a(mxCreateNumericMatrix(2, 2, mxSINGLE_CLASS, mxCOMPLEX));
  EXPECT_TRUE(mxIsComplex(a.get()));
  float* re = static_cast<float*>(mxGetData(a.get()));
  float* im = static_cast<float*>(mxGetImagData(a.get()));
  ASSERT_NE(im, nullptr);
  for (int i = 0; i < 4; ++i) {
    re[i] = float(i + 1);
    im[i] = -float(i + 1);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(re[i], float(i + 1));  // writing one block leaves the other intact
  EXPECT_EQ(mxGetScalar(a.get()), 1.0);                         // the real part

  // The imaginary values go in through a pointer; leaving it out, as for c below, makes a real
  // array.
  const std::vector<double> r = {1, 2, 3}, i = {4, 5, 6};
  h::Array b = h::makeNumeric(mxDOUBLE_CLASS, 1, 3, r, &i);
  EXPECT_TRUE(mxIsComplex(b.get()));
  EXPECT_EQ(static_cast<double*>(mxGetImagData(b.get()))[2], 6.0);
  EXPECT_EQ(mxGetPr(b.get())[2], 3.0);
  h::Array c = h::makeNumeric(mxDOUBLE_CLASS, 1, 3, r);
  EXPECT_FALSE(mxIsComplex(c.get()));

  // Logical data has no complex form and a structure is not a numeric class. Both are refused by
  // exception, since no call is running here that could report the error.
  EXPECT_THROW(mxCreateNumericMatrix(1, 1, mxLOGICAL_CLASS, mxCOMPLEX), std::invalid_argument);
  EXPECT_THROW(mxCreateNumericMatrix(1, 1, mxSTRUCT_CLASS, mxREAL), std::invalid_argument);
}

// ---- Scalars and text ----------------------------------------------------------

TEST(MemHostArrays, ScalarIsTheFirstElementOfAnyClass) {
  struct Row {
    mxClassID cls;
    double in, want;
  };
  // The integer limits tell signed from unsigned reading: the bits of 65535 would read as -1 if
  // taken for int16. For single, 0.1 comes back as the nearest float widened to double, so want
  // holds double(0.1f), not 0.1.
  const Row rows[] = {
      {mxDOUBLE_CLASS, -2.75, -2.75}, {mxSINGLE_CLASS, 0.1, double(0.1f)}, {mxINT8_CLASS, -3, -3},
      {mxUINT8_CLASS, 200, 200},      {mxINT16_CLASS, -32768, -32768},     {mxUINT16_CLASS, 65535, 65535},
      {mxINT32_CLASS, -7, -7},        {mxUINT32_CLASS, 4294967295.0, 4294967295.0},
      {mxINT64_CLASS, -9, -9},        {mxUINT64_CLASS, 1e15, 1e15},       {mxLOGICAL_CLASS, 1, 1},
      {mxCHAR_CLASS, 65, 65},         {mxDOUBLE_CLASS, NAN, NAN},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(mxGetClassName(h::makeScalar(0, r.cls).get()));
    h::Array a = h::makeNumeric(r.cls, 1, 2, {r.in, 1});  // only the first element counts
    // NaN compares unequal to itself, so EXPECT_EQ could not pass for that row.
    if (std::isnan(r.want))
      EXPECT_TRUE(std::isnan(mxGetScalar(a.get())));
    else
      EXPECT_EQ(mxGetScalar(a.get()), r.want);
  }
  // A char array gives its character code, 65 for A. Empty arrays and structures have no number to
  // give and answer 0 rather than failing.
  EXPECT_EQ(mxGetScalar(h::makeText("A").get()), 65.0);
  EXPECT_EQ(mxGetScalar(h::makeEmpty(mxINT16_CLASS).get()), 0.0);
  EXPECT_EQ(mxGetScalar(h::makeEmpty(mxSTRUCT_CLASS).get()), 0.0);
  EXPECT_EQ(mxGetScalar(h::makeStruct({}).get()), 0.0);
}

TEST(MemHostArrays, BuildersConvertAsTheHost) {
  struct Row {
    mxClassID cls;
    double in;
    double want;
  };
  // Integer classes round halves away from zero (2.5 to 3, -2.5 to -3), clamp to their range (300
  // to 255 in uint8) and turn NaN into 0. Logical takes any nonzero number as 1, and -0.0 counts
  // as zero.
  const Row rows[] = {
      {mxINT16_CLASS, 2.5, 3},          {mxINT16_CLASS, -2.5, -3},      {mxINT16_CLASS, 2.4, 2},
      {mxINT16_CLASS, 40000, 32767},    {mxINT16_CLASS, -40000, -32768}, {mxINT16_CLASS, NAN, 0},
      {mxUINT8_CLASS, -1, 0},           {mxUINT8_CLASS, 300, 255},      {mxINT32_CLASS, 1e10, 2147483647},
      {mxLOGICAL_CLASS, 2, 1},          {mxLOGICAL_CLASS, -0.0, 0},     {mxSINGLE_CLASS, 0.1, double(0.1f)},
  };
  for (const Row& r : rows) EXPECT_EQ(mxGetScalar(h::makeScalar(r.in, r.cls).get()), r.want) << r.in;
  // NaN is neither true nor false, so converting it to logical is refused instead of giving 0 as
  // the integer classes do.
  EXPECT_THROW(h::makeScalar(NAN, mxLOGICAL_CLASS), std::invalid_argument);
  // The number of values must equal rows times columns: three do not fill 2 by 2. The imaginary
  // values are held to the same count, as the next check shows with one value for two elements.
  EXPECT_THROW(h::makeNumeric(mxDOUBLE_CLASS, 2, 2, {1, 2, 3}), std::invalid_argument);
  const std::vector<double> im = {1};
  EXPECT_THROW(h::makeNumeric(mxDOUBLE_CLASS, 1, 2, {1, 2}, &im), std::invalid_argument);
  EXPECT_THROW(h::makeSingle(1, 2, {1.f}), std::invalid_argument);
  EXPECT_THROW(h::makeInt16(2, 1, {1}), std::invalid_argument);

  h::Array s = h::makeSingle(2, 2, {1.f, 2.f, 3.f, 4.f});
  // Columns are stored one after another, so index 2 of a 2 by 2 array is the first row of the
  // second column.
  EXPECT_EQ(static_cast<float*>(mxGetData(s.get()))[2], 3.f);  // column-major, as given
  h::Array k = h::makeInt16(2, 1, {-5, 7});
  EXPECT_EQ(static_cast<short*>(mxGetData(k.get()))[1], 7);
  EXPECT_EQ(dimsOf(h::makeEmpty().get()), (std::vector<mwSize>{0, 0}));
  EXPECT_EQ(mxGetClassID(h::makeEmpty().get()), mxDOUBLE_CLASS);
}

TEST(MemHostArrays, TextRoundTripsAndOnlyCharGivesAString) {
  // The samples hold characters of one to four UTF-8 bytes. The four-byte one does not fit a
  // 2-byte char element, so it has to be split on the way in and joined again on the way out. The
  // literal is broken before the e because a hex escape would otherwise take that letter as
  // another digit.
  for (const std::string text : {"hello", "l1", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", "x\xF0\x9F\x98\x80y"}) {
    h::Array a = h::makeText(text);
    EXPECT_TRUE(mxIsChar(a.get()));
    EXPECT_EQ(mxGetM(a.get()), 1u);
    // The string is a block of its own that belongs to the caller, hence the mxFree after the
    // comparison.
    char* s = mxArrayToString(a.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), text);
    mxFree(s);
  }
  // The text is 7 bytes in UTF-8, since two of its letters take two bytes each, but 5 columns
  // wide.
  EXPECT_EQ(mxGetN(h::makeText("Gr\xC3\xBC\xC3\x9F" "e").get()), 5u);  // characters, not bytes
  // Empty text must give an empty string, not null: null is the answer for arrays that are not
  // char, even for an int8 holding a character code.
  h::Array e = h::makeText("");
  EXPECT_TRUE(mxIsEmpty(e.get()));
  char* s = mxArrayToString(e.get());
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "");
  mxFree(s);
  EXPECT_EQ(mxArrayToString(h::makeScalar(1).get()), nullptr);
  EXPECT_EQ(mxArrayToString(h::makeStruct({}).get()), nullptr);
  EXPECT_EQ(mxArrayToString(h::makeScalar(65, mxINT8_CLASS).get()), nullptr);
}

// ---- Structures ----------------------------------------------------------------

TEST(MemHostStructs, CreatedEmptyWithFieldsInOrder) {
  const char* names[] = {"lo", "hi", "lb"};
  mwSize d[] = {2, 3};
  h::Array s(mxCreateStructArray(2, d, 3, names));
  EXPECT_TRUE(mxIsStruct(s.get()));
  EXPECT_EQ(mxGetClassID(s.get()), mxSTRUCT_CLASS);
  EXPECT_EQ(mxGetNumberOfElements(s.get()), 6u);
  EXPECT_EQ(fieldNames(s.get()), "lo,hi,lb");
  // The 2 by 3 structure has 6 elements of 3 fields each, and all 18 values start as null until
  // something is set.
  for (mwIndex i = 0; i < 6; ++i)
    for (int f = 0; f < 3; ++f) EXPECT_EQ(mxGetFieldByNumber(s.get(), i, f), nullptr);
  EXPECT_EQ(mxGetFieldNumber(s.get(), "hi"), 1);
  EXPECT_EQ(mxGetFieldNumber(s.get(), "Hi"), -1);  // names are case-sensitive
  // Reading a field that does not exist, by name, element or number, answers null. Setting one
  // throws instead, as FieldsAreOwnedByTheStructure checks.
  EXPECT_EQ(mxGetField(s.get(), 0, "nope"), nullptr);
  EXPECT_EQ(mxGetField(s.get(), 6, "lo"), nullptr);  // element outside the array
  EXPECT_EQ(mxGetFieldByNumber(s.get(), 0, 3), nullptr);
  EXPECT_EQ(mxGetFieldNameByNumber(s.get(), 3), nullptr);

  // Not a structure: no fields, no lookup.
  h::Array x = h::makeScalar(1);
  EXPECT_EQ(mxGetNumberOfFields(x.get()), 0);
  EXPECT_EQ(mxGetFieldNumber(x.get(), "lo"), -1);
  EXPECT_EQ(mxGetField(x.get(), 0, "lo"), nullptr);

  // Field names must be distinct and not blank, since lookup by name could not otherwise pick one
  // field.
  const char* dup[] = {"a", "a"};
  EXPECT_THROW(mxCreateStructMatrix(1, 1, 2, dup), std::invalid_argument);
  const char* blank[] = {""};
  EXPECT_THROW(mxCreateStructMatrix(1, 1, 1, blank), std::invalid_argument);
  // A negative size (as a signed value) gives an empty array.
  h::Array n(mxCreateStructMatrix(1, static_cast<mwSize>(-3), 3, names));
  EXPECT_EQ(dimsOf(n.get()), (std::vector<mwSize>{1, 0}));
}

TEST(MemHostStructs, FieldsAreOwnedByTheStructure) {
  LeakCheck leaks;
  {
    const char* names[] = {"a", "b"};
    h::Array s(mxCreateStructMatrix(1, 3, 2, names));
    // These are raw pointers with no owner yet. Setting one as a field hands it to the structure,
    // which destroys it later, so it must not be put in an h::Array as well.
    mxArray* v1 = mxCreateDoubleScalar(1);
    mxArray* v2 = mxCreateDoubleScalar(2);
    mxSetFieldByNumber(s.get(), 2, 1, v1);
    EXPECT_EQ(mxGetField(s.get(), 2, "b"), v1);
    EXPECT_EQ(mxGetField(s.get(), 1, "b"), nullptr);  // element by element
    // The three are s, v1 and v2; v2 counts although nothing owns it yet.
    EXPECT_EQ(leaks.arrays(), 3);
    mxSetFieldByNumber(s.get(), 2, 1, v2);  // replaces and destroys v1
    EXPECT_EQ(leaks.arrays(), 2);
    EXPECT_EQ(mxGetScalar(mxGetField(s.get(), 2, "b")), 2.0);
    // A setter that destroyed the old value first would destroy the very array being stored, so
    // this case must be told apart from a replacement.
    mxSetFieldByNumber(s.get(), 2, 1, v2);  // the same value again: nothing happens
    EXPECT_EQ(leaks.arrays(), 2);

    // Moving a value into another structure takes it out of the first.
    const char* one[] = {"x"};
    h::Array t(mxCreateStructMatrix(1, 1, 1, one));
    // A value has one owner at a time. If s kept its pointer too, both structures would destroy v2
    // at the end of the block.
    mxSetFieldByNumber(t.get(), 0, 0, v2);
    EXPECT_EQ(mxGetField(s.get(), 2, "b"), nullptr);
    EXPECT_EQ(mxGetField(t.get(), 0, "x"), v2);

    // Destroying a value held by a structure empties the field.
    mxArray* v3 = mxCreateString("abc");
    mxSetField(s.get(), 0, "a", v3);
    // The structure must forget the pointer at this moment, or it would destroy the same array
    // again when it goes itself.
    mxDestroyArray(v3);
    EXPECT_EQ(mxGetField(s.get(), 0, "a"), nullptr);

    // Nested structures go with their parent; duplicates are deep.
    mxArray* inner = mxCreateStructMatrix(1, 1, 1, one);
    mxSetFieldByNumber(inner, 0, 0, mxCreateDoubleScalar(5));
    mxSetFieldByNumber(s.get(), 1, 0, inner);
    h::Array copy(mxDuplicateArray(s.get()));
    const mxArray* ci = mxGetField(copy.get(), 1, "a");
    ASSERT_NE(ci, nullptr);
    // A different address with the same content shows that the nested structure was copied and not
    // shared, so s and copy can be destroyed in either order.
    EXPECT_NE(ci, inner);
    EXPECT_EQ(mxGetScalar(mxGetField(ci, 0, "x")), 5.0);
    EXPECT_EQ(fieldNames(copy.get()), "a,b");

    EXPECT_THROW(mxSetFieldByNumber(s.get(), 3, 0, nullptr), std::invalid_argument);  // element outside
    EXPECT_THROW(mxSetFieldByNumber(s.get(), 0, 2, nullptr), std::invalid_argument);  // field outside
    // The array inner already lies inside s; storing s in it would make each own the other.
    EXPECT_THROW(mxSetFieldByNumber(inner, 0, 0, s.get()), std::invalid_argument);    // a cycle
    EXPECT_THROW(mxSetField(s.get(), 0, "zz", nullptr), std::invalid_argument);
  }
  EXPECT_EQ(leaks.arrays(), 0);
}

TEST(MemHostStructs, MakeStructKeepsOrderAndTakesTheValues) {
  LeakCheck leaks;
  {
    std::vector<std::pair<std::string, h::Array>> f;
    f.emplace_back("zeta", h::makeScalar(1));
    f.emplace_back("alpha", h::makeText("t"));
    // A null value keeps its place among the names and leaves the field empty.
    f.emplace_back("mid", nullptr);
    h::Array s = h::makeStruct(std::move(f));
    EXPECT_EQ(fieldNames(s.get()), "zeta,alpha,mid");
    EXPECT_EQ(dimsOf(s.get()), (std::vector<mwSize>{1, 1}));
    EXPECT_EQ(mxGetField(s.get(), 0, "mid"), nullptr);
    EXPECT_TRUE(mxIsChar(mxGetField(s.get(), 0, "alpha")));
    std::vector<std::pair<std::string, h::Array>> d;
    d.emplace_back("a", h::makeScalar(1));
    d.emplace_back("a", h::makeScalar(2));
    // Both scalars were already built when the repeated name is found. The leak count after the
    // block checks that they are released on this path too.
    EXPECT_THROW(h::makeStruct(std::move(d)), std::invalid_argument);
  }
  EXPECT_EQ(leaks.arrays(), 0);
}

// ---- Calls: error exit, release, outputs ----------------------------------------

bool g_reachedAfterError = false;

// Fills both output slots, leaves a loose block and prints before it fails, so the test can see
// that the text survives and the memory does not. A first input of 1 selects the error without an
// identifier.
void erroringModule(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const char* names[] = {"lo"};
  plhs[0] = mxCreateStructMatrix(1, 2, 1, names);
  mxSetFieldByNumber(plhs[0], 0, 0, mxCreateDoubleScalar(1));
  plhs[1] = mxCreateDoubleScalar(2);
  mxMalloc(64);
  mexPrintf("before %d\n", nrhs);
  if (nrhs > 0 && mxGetScalar(prhs[0]) == 1) mexErrMsgTxt("plain message.");
  mexErrMsgIdAndTxt("test:bad", "bad value %d for %s", 7, "L");
  // Runs only if an error routine returned to the module; the test expects this to stay false.
  g_reachedAfterError = true;
}

TEST(MemHostCalls, ErrorEndsTheCallAndReleasesItsOutputs) {
  LeakCheck leaks;
  {
    g_reachedAfterError = false;
    h::CallResult r = h::call(&erroringModule, {});
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.errorId, "test:bad");
    EXPECT_EQ(r.error, "bad value 7 for L");
    EXPECT_EQ(r.console, "before 0\n");
    // The module had set both slots before it failed, but a failed call hands over neither of
    // them.
    EXPECT_FALSE(r.hasOutputs());
    EXPECT_FALSE(g_reachedAfterError);

    h::Array one = h::makeScalar(1);
    h::CallResult p = h::call(&erroringModule, {one.get()});
    EXPECT_TRUE(p.failed);
    EXPECT_EQ(p.errorId, "");
    EXPECT_EQ(p.error, "plain message.");
    EXPECT_FALSE(p.hasOutputs());
  }
  EXPECT_EQ(leaks.arrays(), 0);
  EXPECT_EQ(leaks.blocks(), 0);
  // Outside a call the error routine throws an ordinary exception.
  EXPECT_THROW(mexErrMsgTxt("x"), std::runtime_error);
}

void temporariesModule(int, mxArray* plhs[], int, const mxArray*[]) {
  mxCreateNumericMatrix(3, 3, mxDOUBLE_CLASS, mxREAL);  // never returned
  const char* names[] = {"a", "b"};
  mxArray* tmp = mxCreateStructMatrix(1, 1, 2, names);  // never returned, with a field
  mxSetFieldByNumber(tmp, 0, 0, mxCreateString("t"));
  mxMalloc(100);                                        // never freed
  // Freed by the module itself, as gone is destroyed below: the host has to drop both from its
  // records, or the end of the call would release them a second time.
  void* freed = mxCalloc(10, 8);
  mxFree(freed);
  mxArrayToString(mxGetFieldByNumber(tmp, 0, 0));        // the host's copy, never freed
  mxArray* gone = mxCreateDoubleScalar(0);
  mxDestroyArray(gone);                                  // released by the module itself

  plhs[0] = mxCreateStructMatrix(1, 1, 2, names);
  mxSetFieldByNumber(plhs[0], 0, 0, mxCreateDoubleScalar(1));
  mxSetFieldByNumber(plhs[0], 0, 1, mxCreateDoubleScalar(2));
  plhs[1] = mxCreateDoubleScalar(3);
}

TEST(MemHostCalls, TemporariesAreReleasedWhenTheCallEnds) {
  LeakCheck leaks;
  {
    h::CallResult r = h::call(&temporariesModule, {}, 0);
    ASSERT_FALSE(r.failed) << r.error;
    // Counted while r still holds its outputs: the loose matrix, tmp and its text are already
    // gone, while fields reached from an output are kept along with it.
    EXPECT_EQ(leaks.arrays(), 4);  // the returned structure, its two fields, the scalar
    EXPECT_EQ(leaks.blocks(), 0);
    ASSERT_TRUE(r.outputs[0] && r.outputs[1]);  // both slots even with nlhs = 0
    EXPECT_EQ(mxGetScalar(mxGetField(r.outputs[0].get(), 0, "b")), 2.0);
    EXPECT_EQ(mxGetScalar(r.outputs[1].get()), 3.0);
  }
  EXPECT_EQ(leaks.arrays(), 0);
}

// The first input names the case to play. Each one leaves in the slots, or in a structure, an
// array whose ownership the host must sort out when the call ends.
void slotsModule(int nlhs, mxArray* plhs[], int, const mxArray* prhs[]) {
  // The block behind the returned pointer is left to the end of the call; the block count at the
  // end of the test includes it.
  const std::string mode = mxArrayToString(prhs[0]);
  if (mode == "input") {
    plhs[0] = const_cast<mxArray*>(prhs[1]);  // an input handed back
  } else if (mode == "twice") {
    // One array in two slots would be destroyed twice by the caller, so the host has to give the
    // second slot an array of its own.
    plhs[0] = plhs[1] = mxCreateDoubleScalar(4);
  } else if (mode == "field") {
    const char* names[] = {"v"};
    mxArray* s = mxCreateStructMatrix(1, 1, 1, names);  // temporary holding the output
    mxSetFieldByNumber(s, 0, 0, mxCreateDoubleScalar(5));
    // The output belongs to s, which is released when the call ends. The value has to be separated
    // from it first, or the caller would receive a destroyed array.
    plhs[0] = mxGetFieldByNumber(s, 0, 0);
  } else if (mode == "store") {
    const char* names[] = {"v"};
    plhs[0] = mxCreateStructMatrix(1, 1, 1, names);
    mxSetFieldByNumber(plhs[0], 0, 0, const_cast<mxArray*>(prhs[1]));  // stores a copy
    mxDestroyArray(const_cast<mxArray*>(prhs[1]));                     // inputs stay the caller's
  } else if (mode == "third") {
    // With nlhs = 3 the slots get 0, 1 and 2, so a slot's value shows which one it was.
    for (int k = 0; k < nlhs; ++k) plhs[k] = mxCreateDoubleScalar(k);
  } else if (mode == "foreign") {
    static mxArray* outside = nullptr;  // an array the call did not create
    // This is the address of a pointer variable, not of an array. The call must fail with
    // memhost:badOutput instead of passing it on.
    plhs[0] = reinterpret_cast<mxArray*>(&outside);
  }
}

TEST(MemHostCalls, OutputSlotsAlwaysHoldTheCallersOwnArrays) {
  LeakCheck leaks;
  {
    h::Array value = h::makeScalar(9);
    h::Array mode = h::makeText("input");
    h::CallResult r = h::call(&slotsModule, {mode.get(), value.get()});
    ASSERT_FALSE(r.failed) << r.error;
    ASSERT_TRUE(r.outputs[0]);
    EXPECT_NE(r.outputs[0].get(), value.get());
    // If the slot held the input itself or shared its data, the read after this reset would touch
    // released memory.
    value.reset();  // the output does not depend on the input
    EXPECT_EQ(mxGetScalar(r.outputs[0].get()), 9.0);
  }
  {
    h::Array mode = h::makeText("twice");
    h::CallResult r = h::call(&slotsModule, {mode.get()});
    ASSERT_TRUE(r.outputs[0] && r.outputs[1]);
    EXPECT_NE(r.outputs[0].get(), r.outputs[1].get());
    EXPECT_EQ(mxGetScalar(r.outputs[1].get()), 4.0);
  }
  {
    h::Array mode = h::makeText("field");
    h::CallResult r = h::call(&slotsModule, {mode.get()});
    ASSERT_TRUE(r.outputs[0]);
    EXPECT_EQ(mxGetScalar(r.outputs[0].get()), 5.0);
  }
  {
    h::Array value = h::makeScalar(6);
    h::Array mode = h::makeText("store");
    h::CallResult r = h::call(&slotsModule, {mode.get(), value.get()});
    ASSERT_FALSE(r.failed) << r.error;
    const mxArray* stored = mxGetField(r.outputs[0].get(), 0, "v");
    EXPECT_NE(stored, value.get());
    EXPECT_EQ(mxGetScalar(value.get()), 6.0);  // still alive
    EXPECT_EQ(mxGetScalar(stored), 6.0);
  }
  {
    h::Array mode = h::makeText("third");
    h::CallResult r = h::call(&slotsModule, {mode.get()}, 3);
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_EQ(mxGetScalar(r.outputs[1].get()), 1.0);  // the third slot is released
  }
  {
    h::Array mode = h::makeText("foreign");
    h::CallResult r = h::call(&slotsModule, {mode.get()});
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.errorId, "memhost:badOutput");
    EXPECT_FALSE(r.hasOutputs());
  }
  EXPECT_EQ(leaks.arrays(), 0);
  EXPECT_EQ(leaks.blocks(), 0);
}

// Makes an output and a block before failing, so each kind of failure also has something to
// release.
void throwingModule(int, mxArray* plhs[], int, const mxArray* prhs[]) {
  plhs[0] = mxCreateDoubleScalar(1);
  mxMalloc(16);
  const double kind = mxGetScalar(prhs[0]);
  if (kind == 0) throw std::bad_alloc();
  if (kind == 1) throw std::runtime_error("boom");
  if (kind == 2) throw 42;
  // The count is about three quarters of the range of mwSize and still fits, but at 8 bytes an
  // element the size in bytes does not. The host has to notice this instead of allocating a
  // wrapped, smaller size.
  if (kind == 3) mxCreateNumericMatrix(std::numeric_limits<mwSize>::max() / 4, 3, mxDOUBLE_CLASS, mxREAL);
  if (kind == 4) mxSetFieldByNumber(plhs[0], 0, 0, nullptr);  // not a structure
  // The input is a plain scalar, so mxGetField answers null, and it is mxGetScalar that reports
  // the misuse.
  if (kind == 5) mxGetScalar(mxGetField(prhs[0], 0, "absent"));
}

TEST(MemHostCalls, FailuresOtherThanTheErrorRoutineAreReported) {
  struct Row {
    double kind;
    const char* id;
    const char* inMessage;
  };
  // Kinds 0 and 3 end under one identifier, whether the module or the host runs out of memory. A
  // thrown int carries no text, so its message can only say that the exception is unknown.
  const Row rows[] = {
      {0, "memhost:outOfMemory", "memory"},
      {1, "memhost:cppException", "boom"},
      {2, "memhost:cppException", "unknown"},
      {3, "memhost:outOfMemory", "out of memory"},
      {4, "memhost:badUse", "mxSetFieldByNumber"},
      {5, "memhost:badUse", "null array"},
  };
  LeakCheck leaks;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    h::Array kind = h::makeScalar(row.kind);
    h::CallResult r = h::call(&throwingModule, {kind.get()});
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.errorId, row.id);
    // Only a part of the message is looked for, so the rest of its wording may change without
    // breaking the test.
    EXPECT_NE(r.error.find(row.inMessage), std::string::npos) << r.error;
    EXPECT_FALSE(r.hasOutputs());
  }
  EXPECT_EQ(leaks.arrays(), 0);
  EXPECT_EQ(leaks.blocks(), 0);
  // The same misuse outside a call is a C++ exception for the caller.
  EXPECT_THROW(mxGetScalar(nullptr), std::invalid_argument);
  EXPECT_THROW(mxCreateNumericMatrix(std::numeric_limits<mwSize>::max() / 4, 3, mxDOUBLE_CLASS, mxREAL),
               std::bad_alloc);
}

TEST(MemHostCalls, ModulesAreFoundByName) {
  EXPECT_EQ(h::findModule("nope"), nullptr);
  EXPECT_EQ(h::findModule("SOMRI2"), nullptr);
  EXPECT_THROW(h::call("nope", {}), std::invalid_argument);
  // Every module is part of the host, in the catalog's order.
  EXPECT_EQ(h::linkedModules(), (std::vector<std::string>{"somri2", "somri", "somri3"}));
  for (const std::string& m : h::linkedModules()) {
    EXPECT_NE(h::findModule(m), nullptr) << m;
    EXPECT_FALSE(h::call(m, {}).failed) << m;  // the usage text
  }
  // The cast picks the overload that takes an entry point. A null entry or a null input is the
  // caller's mistake, so both throw instead of coming back as a failed result.
  EXPECT_THROW(h::call(static_cast<h::MexEntry>(nullptr), {}), std::invalid_argument);
  EXPECT_THROW(h::call(&temporariesModule, {nullptr}), std::invalid_argument);
}

// ---- Console -----------------------------------------------------------------------

void printingModule(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  // Not freed here: the string is released with the call's other temporaries, which the threaded
  // test confirms through its block count.
  char* tag = mxArrayToString(prhs[0]);
  const int n = nrhs > 1 ? int(mxGetScalar(prhs[1])) : 3;
  for (int i = 0; i < n; ++i) {
    mexPrintf("%s %4d|%e|%s\n", tag, i, 1.5, "x");
    if (i % 16 == 0) std::this_thread::yield();
  }
}

std::string expectedPrint(const std::string& tag, int n) {
  std::string out;
  // Everything after the tag (number, exponent form, separators, newline and terminator) takes
  // fewer than 64 bytes, so snprintf does not cut the line.
  std::vector<char> buf(tag.size() + 64);
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf.data(), buf.size(), "%s %4d|%e|%s\n", tag.c_str(), i, 1.5, "x");
    out += buf.data();
  }
  return out;
}

TEST(MemHostConsole, SinkSeesEachPieceAsPrinted) {
  struct Seen {
    std::string text;
    int pieces = 0;
  } seen;
  // The lambda captures nothing, so it can be passed as a plain function; its state travels
  // through ctx, which is the last argument of the call.
  auto sink = [](void* ctx, const char* text, std::size_t len) {
    Seen* s = static_cast<Seen*>(ctx);
    s->text.append(text, len);
    ++s->pieces;
  };
  h::Array tag = h::makeText("t");
  h::CallResult r = h::call(&printingModule, {tag.get()}, 2, sink, &seen);
  EXPECT_EQ(seen.text, expectedPrint("t", 3));
  // The module makes one mexPrintf call for each of its three lines, and each must arrive as one
  // piece.
  EXPECT_EQ(seen.pieces, 3);
  // The text went to the sink instead of being collected too.
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(h::call(&printingModule, {tag.get()}).console, expectedPrint("t", 3));

  // A long line is not cut.
  const std::string longTag(5000, 'q');
  h::Array big = h::makeText(longTag);
  const std::string got = h::call(&printingModule, {big.get()}).console;
  // Compared through EXPECT_TRUE so that a failure prints two sizes instead of two texts of about
  // 15000 characters.
  EXPECT_TRUE(got == expectedPrint(longTag, 3)) << "a console of " << got.size() << " bytes, expected "
                                                << expectedPrint(longTag, 3).size();
}

TEST(MemHostConsole, ThreadsCallingAtOnceKeepTheirConsolesApart) {
  constexpr int kThreads = 4, kCalls = 25, kLines = 200;
  LeakCheck leaks;
  std::atomic<int> ready{0};
  // One string per thread, each written only by its own thread and read after the joins, so no
  // lock is needed. Only a thread's first mismatch is kept.
  std::vector<std::string> problems(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string tagText = "thread" + std::to_string(t);
      const std::string want = expectedPrint(tagText, kLines);
      // Each thread reports in and then waits for the others, so the calls overlap instead of the
      // first thread finishing before the last one starts.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int c = 0; c < kCalls; ++c) {
        h::Array tag = h::makeText(tagText);
        h::Array n = h::makeScalar(kLines);
        h::CallResult r = h::call(&printingModule, {tag.get(), n.get()});
        if (r.console != want && problems[t].empty())
          problems[t] = tagText + " call " + std::to_string(c) + " got a console of " +
                        std::to_string(r.console.size()) + " bytes, expected " + std::to_string(want.size());
      }
    });
  }
  // The joins must come before the checks: they make the problem strings complete and the live
  // counts final.
  for (std::thread& th : threads) th.join();
  for (const std::string& p : problems) EXPECT_EQ(p, "");
  EXPECT_EQ(leaks.arrays(), 0);
  EXPECT_EQ(leaks.blocks(), 0);
}

}  // namespace

namespace {

// Warns twice (the second warning formatted), prints a line between, and
// reports in its output whether its caller asked it to stop, as seen on its
// own thread and on another one.
void warningModule(int, mxArray* plhs[], int, const mxArray*[]) {
  mexWarnMsgIdAndTxt("test:first", "plain");
  mexPrintf("line\n");
  mexWarnMsgIdAndTxt("test:second", "%d%% of %s", 50, "it");
  // Starts as true so that a stale value would show: the test expects 0 from the other thread,
  // which has to overwrite it before the join returns.
  bool elsewhere = true;
  std::thread([&] { elsewhere = memhostInterruptPending(); }).join();
  plhs[0] = mxCreateDoubleScalar(memhostInterruptPending() ? 1 : 0);
  plhs[1] = mxCreateDoubleScalar(elsewhere ? 1 : 0);
}

}  // namespace

TEST(MemHostCalls, WarningsTravelWithTheResultNotTheConsole) {
  const h::CallResult r = h::call(&warningModule, {});
  // Only the mexPrintf line is here; the warnings issued before and after it left no trace in the
  // text.
  EXPECT_EQ(r.console, "line\n");
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_EQ(r.warnings[0].id, "test:first");
  EXPECT_EQ(r.warnings[0].message, "plain");
  EXPECT_EQ(r.warnings[1].id, "test:second");
  EXPECT_EQ(r.warnings[1].message, "50% of it");
  // Each call has its own.
  EXPECT_EQ(h::call(&printingModule, {h::makeText("t").get()}).warnings.size(), 0u);
}

TEST(MemHostCalls, TheInterruptFlagIsTheCallersAndOnlyOnTheCallingThread) {
  // Both values are tried so that the first output is seen to follow the flag, while the second
  // stays 0 even when the flag is set.
  for (const bool set : {false, true}) {
    std::atomic<bool> flag{set};
    const h::CallResult r = h::call(&warningModule, {}, 2, nullptr, nullptr, &flag);
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_EQ(mxGetScalar(r.outputs[0].get()), set ? 1.0 : 0.0);
    EXPECT_EQ(mxGetScalar(r.outputs[1].get()), 0.0);  // no call on that thread
  }
  // Without a flag there is nothing to ask, and the module must read that as no interrupt.
  const h::CallResult none = h::call(&warningModule, {});
  EXPECT_EQ(mxGetScalar(none.outputs[0].get()), 0.0);
  EXPECT_FALSE(memhostInterruptPending());  // outside a call
}
