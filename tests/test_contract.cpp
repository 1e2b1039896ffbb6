// The caller's contract of the three modules, through the in-memory host:
// every argument that cannot be used is refused with "<module>:<reason>" and
// a message naming the argument, after the usage and the fixed checks and
// the parameter line, and before any output exists. The conversions that
// callers rely on (2.9 reads as 2, maxIter = -1 is the largest limit) are
// kept; an allocation failure ends the call cleanly.
#include "host/harness.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace h = somri::host;

enum Role { S1, S2, S3, Ex1, Ex2, Ex3, L, T, Opt };

struct Form {
  const char* module;
  int seqs;
  bool lists;
  int position(Role r) const {
    const int perSeq = lists ? 2 : 1;
    switch (r) {
      case S1: case S2: case S3: return int(r) < seqs ? int(r) : -1;
      case Ex1: case Ex2: case Ex3: return lists && int(r) - 3 < seqs ? seqs + int(r) - 3 : -1;
      case L: return seqs * perSeq;
      case T: return seqs * perSeq + 1;
      case Opt: return seqs * perSeq + 2;
    }
    return -1;
  }
};

const Form kForms[] = {{"somri2", 2, true}, {"somri", 2, false}, {"somri3", 3, true}};

// An integral image of M bins and n frames: every frame adds 1 + (i + j) % 3
// to bin i.
h::Array image(std::size_t M, std::size_t n) {
  std::vector<float> S(M * (n + 1), 0.0f);
  for (std::size_t j = 1; j <= n; ++j)
    for (std::size_t i = 0; i < M; ++i)
      S[j * M + i] = S[(j - 1) * M + i] + float(1 + (i + j) % 3);
  return h::makeSingle(M, n + 1, S);
}

// Random-looking images that bound poorly, so that a search runs long and
// its queue grows with nearly every iteration.
h::Array noisy(std::size_t M, std::size_t n, unsigned seed) {
  std::vector<float> S(M * (n + 1), 0.0f);
  unsigned x = seed;
  for (std::size_t j = 1; j <= n; ++j)
    for (std::size_t i = 0; i < M; ++i) {
      x = x * 1103515245u + 12345u;
      S[j * M + i] = S[(j - 1) * M + i] + float((x >> 16) % 4);
    }
  return h::makeSingle(M, n + 1, S);
}

using Fields = std::vector<std::pair<std::string, h::Array>>;

// A call that runs: images of 2 bins and 8 frames, empty lists, L = 3,
// T = 1, options {isVerbose = 0} plus `extra`.
struct Call {
  const Form& form;
  std::vector<h::Array> args;

  explicit Call(const Form& f, Fields extra = {}) : form(f) {
    for (int s = 0; s < f.seqs; ++s) args.push_back(image(2, 8));
    if (f.lists)
      for (int s = 0; s < f.seqs; ++s) args.push_back(h::makeInt16(2, 0, {}));
    args.push_back(h::makeScalar(3));
    args.push_back(h::makeScalar(1));
    args.emplace_back();
    options(std::move(extra));
  }
  // The options {isVerbose = 0} plus `extra`.
  void options(Fields extra) {
    Fields fields;
    fields.emplace_back("isVerbose", h::makeScalar(0));
    for (auto& e : extra) fields.push_back(std::move(e));
    set(Opt, h::makeStruct(std::move(fields)));
  }
  bool has(Role r) const { return form.position(r) >= 0; }
  void set(Role r, h::Array v) { args[std::size_t(form.position(r))] = std::move(v); }
  h::CallResult run() const {
    std::vector<const mxArray*> in;
    for (const auto& a : args) in.push_back(a.get());
    return h::call(form.module, in);
  }
};

h::Array scalar(double v, mxClassID cls = mxDOUBLE_CLASS) { return h::makeScalar(v, cls); }
h::Array one(std::size_t rows, std::size_t cols, mxClassID cls) {
  return h::makeNumeric(cls, rows, cols, std::vector<double>(rows * cols, 1.0));
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One refused argument: the roles set (a role the module lacks skips the
// case for it), or an option field; the reason and the texts the message
// must hold.
struct Refusal {
  const char* name;
  std::function<void(Call&)> breakIt;
  std::vector<Role> needs;
  const char* reason;
  std::vector<const char*> mentions;
};

void setImages(Call& c, const std::function<h::Array()>& make) {
  for (Role r : {S1, S2, S3})
    if (c.has(r)) c.set(r, make());
}

Fields field(const char* name, h::Array v) {
  Fields f;
  f.emplace_back(name, std::move(v));
  return f;
}

const std::vector<Refusal>& refusals() {
  static const std::vector<Refusal> kCases = {
      // Images
      {"S2 in double precision", [](Call& c) { c.set(S2, one(2, 9, mxDOUBLE_CLASS)); }, {},
       "badImage", {"S2", "single-precision", "double"}},
      {"S1 of int16", [](Call& c) { c.set(S1, one(2, 9, mxINT16_CLASS)); }, {}, "badImage",
       {"S1", "int16"}},
      {"S1 logical", [](Call& c) { c.set(S1, one(2, 9, mxLOGICAL_CLASS)); }, {}, "badImage",
       {"S1", "logical"}},
      {"S2 with fewer rows than S1", [](Call& c) { c.set(S2, image(1, 8)); }, {}, "badImage",
       {"S2", "rows", "(2)"}},
      {"S2 with more rows than S1", [](Call& c) { c.set(S2, image(5, 8)); }, {}, "badImage",
       {"S2", "not 5"}},
      {"S3 with other rows than S1", [](Call& c) { c.set(S3, image(3, 8)); }, {S3}, "badImage",
       {"S3"}},
      {"images without rows", [](Call& c) { setImages(c, [] { return h::makeSingle(0, 9, {}); }); },
       {}, "badImage", {"S1", "at least one row"}},
      {"images without columns",
       [](Call& c) { setImages(c, [] { return h::makeSingle(2, 0, {}); }); }, {}, "badImage",
       {"S1", "leading zero column"}},
      {"S1 holding NaN", [](Call& c) {
         h::Array a = image(2, 8);
         static_cast<float*>(mxGetData(a.get()))[7] = std::nanf("");
         c.set(S1, std::move(a));
       }, {}, "badImage", {"S1", "row 2", "not finite at column 4", "prepCrisp"}},
      {"S2 holding -Inf in its first column", [](Call& c) {
         h::Array a = image(2, 8);
         static_cast<float*>(mxGetData(a.get()))[0] = -INFINITY;
         c.set(S2, std::move(a));
       }, {}, "badImage", {"S2", "row 1", "not finite at column 1"}},
      {"S2 a row that decreases (per-frame histograms passed)", [](Call& c) {
         std::vector<float> frames(2 * 9);
         for (std::size_t k = 0; k < frames.size(); ++k) frames[k] = float((k * 7) % 5);
         c.set(S2, h::makeSingle(2, 9, frames));
       }, {}, "badImage", {"S2", "decreases at column", "cumulative sums"}},
      {"too many bins",
       [](Call& c) { setImages(c, [] { return h::makeSingle(32768, 2, std::vector<float>(65536)); }); },
       {}, "tooLarge", {"S1", "32768 rows", "32767 bins"}},
      {"too many frames",
       [](Call& c) { setImages(c, [] { return h::makeSingle(1, 32769, std::vector<float>(32769)); }); },
       {}, "tooLarge", {"S1", "32769 columns", "32767 frames"}},
      // Exclusion lists
      {"Ex1 of doubles", [](Call& c) { c.set(Ex1, h::makeNumeric(mxDOUBLE_CLASS, 2, 1, {1, 2})); },
       {Ex1}, "badList", {"Ex1", "int16 matrix of 2 rows"}},
      {"Ex2 of int32", [](Call& c) { c.set(Ex2, h::makeNumeric(mxINT32_CLASS, 2, 1, {1, 2})); },
       {Ex2}, "badList", {"Ex2"}},
      {"Ex2 a row", [](Call& c) { c.set(Ex2, h::makeInt16(1, 2, {1, 2})); }, {Ex2}, "badList",
       {"Ex2"}},
      {"Ex3 of three rows", [](Call& c) { c.set(Ex3, h::makeInt16(3, 1, {1, 2, 3})); }, {Ex3},
       "badList", {"Ex3"}},
      {"Ex1 complex", [](Call& c) {
         const std::vector<double> im = {1, 1};
         c.set(Ex1, h::makeNumeric(mxINT16_CLASS, 2, 1, {1, 2}, &im));
       }, {Ex1}, "badList", {"Ex1"}},
      {"Ex1 of 32768 intervals",
       [](Call& c) { c.set(Ex1, h::makeInt16(2, 32768, std::vector<short>(65536, 1))); }, {Ex1},
       "tooLarge", {"Ex1", "32768 intervals", "32767"}},
      // L and T
      {"L of 0", [](Call& c) { c.set(L, scalar(0)); }, {}, "badInput", {"L ", "got 0"}},
      {"L of 0.5 (reads as 0)", [](Call& c) { c.set(L, scalar(0.5)); }, {}, "badInput",
       {"L ", "0.5"}},
      {"L negative", [](Call& c) { c.set(L, scalar(-4, mxINT32_CLASS)); }, {}, "badInput",
       {"L ", "-4"}},
      {"L NaN", [](Call& c) { c.set(L, scalar(kNaN)); }, {}, "badInput", {"L ", "NaN"}},
      {"L infinite", [](Call& c) { c.set(L, scalar(kInf)); }, {}, "badInput", {"L ", "Inf"}},
      {"L of 65539 (would wrap to 3)", [](Call& c) { c.set(L, scalar(65539)); }, {}, "badInput",
       {"L ", "65539"}},
      {"L complex", [](Call& c) {
         const std::vector<double> im = {1};
         c.set(L, h::makeNumeric(mxDOUBLE_CLASS, 1, 1, {3}, &im));
       }, {}, "badInput", {"L ", "complex"}},
      {"L empty", [](Call& c) { c.set(L, h::makeEmpty()); }, {}, "badInput", {"L ", "0 elements"}},
      {"L as text", [](Call& c) { c.set(L, h::makeText("3")); }, {}, "badInput", {"L ", "char"}},
      {"T negative", [](Call& c) { c.set(T, scalar(-1)); }, {}, "badInput", {"T ", "-1"}},
      {"T of 65536 (would wrap to 0)", [](Call& c) { c.set(T, scalar(65536)); }, {}, "badInput",
       {"T ", "65536"}},
      {"T NaN", [](Call& c) { c.set(T, scalar(kNaN, mxSINGLE_CLASS)); }, {}, "badInput",
       {"T ", "NaN"}},
      // Options
      {"opt a number", [](Call& c) { c.set(Opt, scalar(3)); }, {}, "badOption",
       {"opt must be a structure"}},
      {"opt text", [](Call& c) { c.set(Opt, h::makeText("l2")); }, {}, "badOption", {"opt "}},
      {"dist a number", [](Call& c) { c.options(field("dist", scalar(5))); }, {},
       "badOption", {"opt.dist", "character string"}},
      {"maxIter NaN", [](Call& c) { c.options(field("maxIter", scalar(kNaN))); }, {},
       "badOption", {"opt.maxIter", "NaN"}},
      {"maxIter -Inf", [](Call& c) { c.options(field("maxIter", scalar(-kInf))); }, {},
       "badOption", {"opt.maxIter"}},
      {"maxIter text", [](Call& c) { c.options(field("maxIter", h::makeText("10"))); }, {},
       "badOption", {"opt.maxIter must be a number"}},
      {"nRes of 40000 (would wrap negative)",
       [](Call& c) { c.options(field("nRes", scalar(40000))); }, {}, "badOption",
       {"opt.nRes", "32767"}},
      {"nRes of 65538 (would wrap to 2)",
       [](Call& c) { c.options(field("nRes", scalar(65538))); }, {}, "badOption",
       {"opt.nRes"}},
      {"nRes Inf", [](Call& c) { c.options(field("nRes", scalar(kInf))); }, {}, "badOption",
       {"opt.nRes"}},
      {"search of another name", [](Call& c) { c.options(field("search", h::makeText("dfs"))); },
       {}, "badOption", {"opt.search", "'bestfirst' or 'exact'", "'dfs'"}},
      {"search in other case", [](Call& c) { c.options(field("search", h::makeText("Exact"))); },
       {}, "badOption", {"opt.search", "'Exact'"}},
      {"search a number", [](Call& c) { c.options(field("search", scalar(1))); }, {},
       "badOption", {"opt.search", "got 1"}},
      {"threads of 0.5", [](Call& c) { c.options(field("threads", scalar(0.5))); }, {}, "badOption",
       {"opt.threads", "whole number from 1", "got 0.5"}},
      {"threads of 2.5", [](Call& c) { c.options(field("threads", scalar(2.5))); }, {},
       "badOption", {"opt.threads", "2.5"}},
      {"threads negative", [](Call& c) { c.options(field("threads", scalar(-2, mxINT8_CLASS))); },
       {}, "badOption", {"opt.threads", "-2"}},
      {"threads NaN", [](Call& c) { c.options(field("threads", scalar(kNaN))); }, {},
       "badOption", {"opt.threads", "NaN"}},
      {"threads beyond the limit", [](Call& c) { c.options(field("threads", scalar(5000))); },
       {}, "badOption", {"opt.threads", "1024"}},
      {"threads as text", [](Call& c) { c.options(field("threads", h::makeText("4"))); }, {},
       "badOption", {"opt.threads", "char"}},
      {"threads a vector",
       [](Call& c) { c.options(field("threads", h::makeNumeric(mxDOUBLE_CLASS, 1, 2, {1, 2}))); },
       {}, "badOption", {"opt.threads", "got a 1 x 2 double array"}},
      {"maxMem a vector",
       [](Call& c) { c.options(field("maxMem", h::makeNumeric(mxDOUBLE_CLASS, 2, 1, {1e9, 2}))); },
       {}, "badOption", {"opt.maxMem", "got a 2 x 1 double array"}},
      {"L a refused vector",
       [](Call& c) { c.set(L, h::makeNumeric(mxDOUBLE_CLASS, 1, 3, {0, 4, 5})); }, {}, "badInput",
       {"L ", "got a 1 x 3 double array"}},
      {"maxMem negative", [](Call& c) { c.options(field("maxMem", scalar(-1))); }, {},
       "badOption", {"opt.maxMem", "at least 0", "-1"}},
      {"maxMem NaN", [](Call& c) { c.options(field("maxMem", scalar(kNaN))); }, {}, "badOption",
       {"opt.maxMem", "NaN"}},
      {"maxMem as text", [](Call& c) { c.options(field("maxMem", h::makeText("1G"))); }, {},
       "badOption", {"opt.maxMem"}},
  };
  return kCases;
}

TEST(Contract, UnusableArgumentsAreRefusedBeforeAnyOutput) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.module);
    {
      const h::CallResult r = Call(f).run();
      ASSERT_FALSE(r.failed) << r.error;
      ASSERT_TRUE(r.hasOutputs());
    }
    for (const Refusal& rc : refusals()) {
      bool applies = true;
      for (Role need : rc.needs) applies = applies && Call(f).has(need);
      if (!applies) continue;
      SCOPED_TRACE(rc.name);
      Call c(f);
      rc.breakIt(c);
      const std::size_t arraysBefore = h::liveArrayCount();
      const h::CallResult r = c.run();
      EXPECT_TRUE(r.failed);
      EXPECT_EQ(r.errorId, std::string(f.module) + ":" + rc.reason) << r.error;
      for (const char* m : rc.mentions) EXPECT_NE(r.error.find(m), std::string::npos) << r.error;
      EXPECT_FALSE(r.hasOutputs());
      // Refused after the parameter line, before the banner.
      EXPECT_EQ(r.console.rfind("+ Load parameters: ", 0), 0u) << r.console;
      EXPECT_EQ(r.console.find("Running KALVO"), std::string::npos) << r.console;
      EXPECT_EQ(h::liveArrayCount(), arraysBefore);
    }
  }
}

// The usage text, the fixed messages and a refused distance name come
// before the contract: a call that breaks both shows only those.
TEST(Contract, FixedChecksAndMessagesComeFirst) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.module);
    Call c(f, field("dist", h::makeText("hamming")));
    c.set(L, scalar(0));
    c.set(S1, one(2, 9, mxDOUBLE_CLASS));
    h::CallResult r = c.run();
    EXPECT_FALSE(r.failed) << r.error;
    EXPECT_FALSE(r.hasOutputs());
    EXPECT_NE(r.console.find("We do not support \"hamming\" distance"), std::string::npos);

    Call d(f);
    d.set(S2, h::makeSingle(2, 5, std::vector<float>(10, 0.0f)));
    d.set(L, scalar(kNaN));
    r = d.run();
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, "The input sequences must have the same length");
    EXPECT_EQ(r.console, "");
  }
}

// Conversions callers rely on, and the sound readings of values without
// an integer meaning: what the parameter line shows and that the call runs.
struct Accepted {
  const char* name;
  std::function<void(Call&)> set;
  const char* paramLine;  // a piece of the parameter line
  std::size_t results;    // elements of R
};

TEST(Contract, ConversionsCallersRelyOnAreKept) {
  const std::vector<Accepted> cases = {
      {"L of 2.9 reads as 2", [](Call& c) { c.set(L, scalar(2.9)); }, "L=2, T=1,", 1},
      {"L of class int16", [](Call& c) { c.set(L, scalar(3, mxINT16_CLASS)); }, "L=3,", 1},
      {"L logical true", [](Call& c) { c.set(L, scalar(1, mxLOGICAL_CLASS)); }, "L=1,", 1},
      {"T of 0", [](Call& c) { c.set(T, scalar(0)); }, "T=0,", 1},
      {"T of -0.5 reads as 0", [](Call& c) { c.set(T, scalar(-0.5)); }, "T=0,", 1},
      {"maxIter -1 is 4294967295",
       [](Call& c) { c.options(field("maxIter", scalar(-1))); }, "maxIter=-1,", 1},
      {"maxIter Inf is the largest limit",
       [](Call& c) { c.options(field("maxIter", scalar(kInf))); }, "maxIter=-1,", 1},
      {"maxIter beyond 64 bits is the largest limit",
       [](Call& c) { c.options(field("maxIter", scalar(1e30))); }, "maxIter=-1,", 1},
      {"nRes of 2.7 reads as 2", [](Call& c) { c.options(field("nRes", scalar(2.7))); },
       "nRes=2,", 2},
      {"negative nRes gives no results",
       [](Call& c) { c.options(field("nRes", scalar(-3))); }, "nRes=-3,", 0},
      {"opt empty", [](Call& c) { c.set(Opt, h::makeEmpty()); }, "maxIter=10000, nRes=1, dist=\"l1\", isVerbose=1", 1},
  };
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.module);
    for (const Accepted& a : cases) {
      SCOPED_TRACE(a.name);
      Call c(f);
      a.set(c);
      const h::CallResult r = c.run();
      ASSERT_FALSE(r.failed) << r.error;
      EXPECT_NE(r.console.find(a.paramLine), std::string::npos) << r.console;
      ASSERT_TRUE(r.hasOutputs());
      EXPECT_EQ(mxGetNumberOfElements(r.outputs[0].get()), a.results);
    }
  }
}

// Everything a call gave, as text: the console, the error and every output
// field bit for bit (comparisons of whole calls).
std::string dumpArray(const mxArray* a) {
  if (!a) return "null";
  std::string out = std::string(mxGetClassName(a)) + "[" + std::to_string(mxGetM(a)) + "x" +
                    std::to_string(mxGetN(a)) + "]";
  if (mxIsStruct(a)) {
    for (std::size_t e = 0; e < mxGetNumberOfElements(a); ++e)
      for (int f = 0; f < mxGetNumberOfFields(a); ++f)
        out += std::string(" ") + mxGetFieldNameByNumber(a, f) + "=" +
               dumpArray(mxGetFieldByNumber(a, e, f));
    return out;
  }
  const unsigned char* d = static_cast<const unsigned char*>(mxGetData(a));
  char hex[3];
  for (std::size_t k = 0; k < mxGetNumberOfElements(a) * mxGetElementSize(a); ++k) {
    std::snprintf(hex, sizeof hex, "%02x", d[k]);
    out += hex;
  }
  return out;
}

std::string dump(const h::CallResult& r) {
  return r.console + "|" + r.errorId + "|" + r.error + "|" + dumpArray(r.outputs[0].get()) + "|" +
         dumpArray(r.outputs[1].get());
}

// A call with several rounds and progress lines: images of 3 bins and 40
// frames, L = 5, T = 4, three results, verbose.
Call busyCall(const Form& f, Fields extra = {}) {
  Call c(f);
  for (Role r : {S1, S2, S3})
    if (c.has(r)) c.set(r, image(3, 40));
  c.set(L, scalar(5));
  c.set(T, scalar(4));
  Fields fields;
  fields.emplace_back("nRes", scalar(3));
  fields.emplace_back("maxIter", scalar(500));
  for (auto& e : extra) fields.push_back(std::move(e));
  c.set(Opt, h::makeStruct(std::move(fields)));
  return c;
}

// Every warning of a call as "id: message" lines.
std::string warningsOf(const h::CallResult& r) {
  std::string out;
  for (const h::Warning& w : r.warnings) out += w.id + ": " + w.message + "\n";
  return out;
}

// The warnings of a call with the given identifier.
std::vector<h::Warning> warningsWith(const h::CallResult& r, const std::string& id) {
  std::vector<h::Warning> out;
  for (const h::Warning& w : r.warnings)
    if (w.id == id) out.push_back(w);
  return out;
}

// The options of the exact search and the memory limit change nothing for
// a best-first call: the same console and the same output bits.
TEST(Options, BestFirstCallsAreUnchangedByTheNewOptions) {
  const std::vector<std::pair<const char*, std::function<Fields()>>> variants = {
      {"search bestfirst", [] { return field("search", h::makeText("bestfirst")); }},
      {"threads 3", [] { return field("threads", scalar(3)); }},
      {"threads 0", [] { return field("threads", scalar(0)); }},
      {"threads 1 as int8", [] { return field("threads", scalar(1, mxINT8_CLASS)); }},
      {"maxMem 0", [] { return field("maxMem", scalar(0)); }},
      {"maxMem Inf", [] { return field("maxMem", scalar(kInf)); }},
      {"maxMem 1e12", [] { return field("maxMem", scalar(1e12)); }},
  };
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.module);
    const h::CallResult base = busyCall(f).run();
    ASSERT_FALSE(base.failed) << base.error;
    ASSERT_NE(base.console.find("  # "), std::string::npos);
    for (const auto& v : variants) {
      SCOPED_TRACE(v.first);
      const h::CallResult r = busyCall(f, v.second()).run();
      EXPECT_EQ(dump(r), dump(base));
      EXPECT_EQ(warningsOf(r), warningsOf(base));
    }
  }
}

// A field that is no option: one warning "<module>:unknownOption" per field,
// in the structure's order, naming it, the option it probably meant and
// every option; never console text; the call is that without the field.
TEST(Options, UnknownFieldsWarnAndAreIgnored) {
  struct Row {
    const char* field;
    const char* meant;  // "" when no option differs from it only by case
  };
  const Row rows[] = {{"nres", "nRes"}, {"Dist", "dist"}, {"isverbose", "isVerbose"},
                      {"MAXITER", "maxIter"}, {"other", ""}, {"thread", ""}};
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.module);
    const h::CallResult base = busyCall(f).run();
    Fields extra;
    for (const Row& row : rows) extra.emplace_back(row.field, scalar(7));
    const h::CallResult r = busyCall(f, std::move(extra)).run();
    EXPECT_EQ(dump(r), dump(base));
    // Every other warning (a round cut short) is the call's without the fields.
    const std::string id = std::string(f.module) + ":unknownOption";
    const std::vector<h::Warning> unknown = warningsWith(r, id);
    EXPECT_EQ(r.warnings.size() - unknown.size(), base.warnings.size());
    ASSERT_EQ(unknown.size(), std::size(rows));
    for (std::size_t k = 0; k < std::size(rows); ++k) {
      const h::Warning& w = unknown[k];
      SCOPED_TRACE(rows[k].field);
      EXPECT_EQ(w.id, std::string(f.module) + ":unknownOption");
      EXPECT_EQ(w.message.rfind(std::string("opt.") + rows[k].field + " is not an option of " +
                                    f.module + " and is ignored", 0),
                0u)
          << w.message;
      const std::string hint = std::string("did you mean opt.") + rows[k].meant + "?";
      EXPECT_EQ(w.message.find(hint) != std::string::npos, *rows[k].meant != 0) << w.message;
      EXPECT_NE(w.message.find("the options are maxIter, nRes, dist, isVerbose, search, "
                               "threads, maxMem, maxDist, offset, slack, longest, self."),
                std::string::npos)
          << w.message;
      EXPECT_EQ(r.console.find(rows[k].field), std::string::npos);
    }
  }
}

// A best-first round that ends at maxIter or maxMem before it reaches a
// single candidate: one warning "<module>:unfinished" after the rounds,
// naming the rounds, the limit and the option that finishes them; the
// console and the outputs are those of the call without it (a host warning
// is never console text). Rounds that finish, and the exact search cut
// short (which says so in info.exact), give none.
TEST(Options, RoundsCutShortWarnUnfinished) {
  struct Row {
    const char* name;
    std::function<Fields()> extra;
    std::vector<const char*> mentions;  // empty: no warning
  };
  const std::vector<Row> rows = {
      {"maxIter 5", [] { return field("maxIter", scalar(5)); },
       {"3 rounds", "rounds 1, 2, 3 at opt.maxIter = 5", "R(k).lo ~= R(k).hi",
        "opt.search = 'exact'", "larger opt.maxIter"}},
      {"maxIter -1 (the largest limit)", [] { return field("maxIter", scalar(-1)); }, {}},
      {"maxMem of 1 byte", [] { return field("maxMem", scalar(1)); },
       {"at the memory limit opt.maxMem", "opt.search = 'exact'"}},
      {"exact search, maxIter 5",
       [] {
         Fields fs = field("maxIter", scalar(5));
         fs.emplace_back("search", h::makeText("exact"));
         return fs;
       },
       {}},
  };
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.module);
    const std::string id = std::string(f.module) + ":unfinished";
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      Call c = busyCall(f);
      Fields fs;
      fs.emplace_back("nRes", scalar(3));
      for (auto& e : row.extra()) fs.push_back(std::move(e));
      c.options(std::move(fs));
      const h::CallResult r = c.run();
      ASSERT_FALSE(r.failed) << r.error;
      const std::vector<h::Warning> w = warningsWith(r, id);
      EXPECT_EQ(w.size(), row.mentions.empty() ? 0u : 1u);
      EXPECT_EQ(r.warnings.size(), w.size());
      for (const h::Warning& x : w)
        for (const char* m : row.mentions)
          EXPECT_NE(x.message.find(m), std::string::npos) << m << " in " << x.message;
      EXPECT_EQ(r.console.find("unfinished"), std::string::npos);
    }
  }
}

// The warning comes with the options' check: before the refusal of an
// option that cannot be read, after the parameter line; a call that prints
// only its usage text reads no options and warns nothing.
TEST(Options, UnknownFieldsWarnBeforeABadOptionIsRefused) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.module);
    Fields extra;
    extra.emplace_back("nres", scalar(2));
    extra.emplace_back("threads", scalar(-1));
    const h::CallResult r = busyCall(f, std::move(extra)).run();
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.errorId, std::string(f.module) + ":badOption");
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].id, std::string(f.module) + ":unknownOption");

    Call c = busyCall(f, field("nres", scalar(2)));
    c.args.resize(std::size_t(c.form.position(L)));  // too few inputs: the usage text
    const h::CallResult u = c.run();
    EXPECT_FALSE(u.failed);
    EXPECT_TRUE(u.warnings.empty());
  }
}

// With search = 'exact', info has the fields nIter, exact and bound (in this
// order) and R its usual fields; a call without candidates (L beyond the
// sequences) writes no round, and somri2 still prints its count line.
TEST(Options, ExactSearchOutputsWithoutCandidates) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.module);
    Call c = busyCall(f, field("search", h::makeText("exact")));
    c.set(L, scalar(50));
    const h::CallResult r = c.run();
    ASSERT_FALSE(r.failed) << r.error;
    ASSERT_TRUE(r.hasOutputs());
    const mxArray* R = r.outputs[0].get();
    const mxArray* info = r.outputs[1].get();
    ASSERT_EQ(mxGetNumberOfFields(R), 3);
    EXPECT_STREQ(mxGetFieldNameByNumber(R, 0), "lo");
    EXPECT_STREQ(mxGetFieldNameByNumber(R, 1), "hi");
    EXPECT_STREQ(mxGetFieldNameByNumber(R, 2), "lb");
    ASSERT_EQ(mxGetNumberOfFields(info), 3);
    EXPECT_STREQ(mxGetFieldNameByNumber(info, 0), "nIter");
    EXPECT_STREQ(mxGetFieldNameByNumber(info, 1), "exact");
    EXPECT_STREQ(mxGetFieldNameByNumber(info, 2), "bound");
    EXPECT_EQ(mxGetN(R), 3u);
    EXPECT_EQ(mxGetN(info), 3u);
    for (std::size_t e = 0; e < 3; ++e)
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(mxGetFieldByNumber(R, e, k), nullptr);
        EXPECT_EQ(mxGetFieldByNumber(info, e, k), nullptr);
      }
    const std::string param = "+ Load parameters: L=50, T=4, maxIter=500, nRes=3, dist=\"l1\"";
    EXPECT_EQ(r.console.rfind(param, 0), 0u) << r.console;
    EXPECT_NE(r.console.find("+ Running KALVO w/ l1 distance\n"), std::string::npos);
    const bool counts = std::string(f.module) == "somri2";
    const std::string tail = "0 synchronise are found.\n";
    EXPECT_EQ(r.console.size() >= tail.size() &&
                  r.console.compare(r.console.size() - tail.size(), tail.size(), tail) == 0,
              counts)
        << r.console;
  }
}

// The exact search's outputs: every round written has lo == hi (the
// candidate, int16 1 x 4 or 1 x 6), lb its value (single), and info its
// work (int32 nIter), exact (logical, true for a round run to its end) and
// bound (single, == lb when exact); somri2's count line gives the rounds
// written.
TEST(Options, ExactSearchOutputs) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.module);
    Call c = busyCall(f);
    Fields opts;  // no maxIter: no work limit
    opts.emplace_back("nRes", scalar(3));
    opts.emplace_back("search", h::makeText("exact"));
    c.set(Opt, h::makeStruct(std::move(opts)));
    const h::CallResult r = c.run();
    ASSERT_FALSE(r.failed) << r.error;
    const mxArray* R = r.outputs[0].get();
    const mxArray* info = r.outputs[1].get();
    ASSERT_EQ(mxGetN(R), 3u);
    int written = 0;
    const std::size_t sides = f.seqs == 3 ? 6 : 4;
    for (std::size_t j = 0; j < 3; ++j) {
      const mxArray* lo = mxGetField(R, j, "lo");
      if (!lo) continue;
      ++written;
      const mxArray* hi = mxGetField(R, j, "hi");
      const mxArray* lb = mxGetField(R, j, "lb");
      const mxArray* nIter = mxGetField(info, j, "nIter");
      const mxArray* exact = mxGetField(info, j, "exact");
      const mxArray* bound = mxGetField(info, j, "bound");
      ASSERT_TRUE(hi && lb && nIter && exact && bound);
      EXPECT_EQ(mxGetClassID(lo), mxINT16_CLASS);
      EXPECT_EQ(mxGetN(lo), sides);
      EXPECT_EQ(dumpArray(lo), dumpArray(hi));
      EXPECT_EQ(mxGetClassID(lb), mxSINGLE_CLASS);
      EXPECT_EQ(mxGetClassID(nIter), mxINT32_CLASS);
      EXPECT_GE(mxGetScalar(nIter), 1.0);
      EXPECT_EQ(mxGetClassID(exact), mxLOGICAL_CLASS);
      EXPECT_EQ(mxGetScalar(exact), 1.0);
      EXPECT_EQ(mxGetClassID(bound), mxSINGLE_CLASS);
      EXPECT_EQ(dumpArray(bound), dumpArray(lb));
    }
    EXPECT_GE(written, 1);
    const std::string count = std::to_string(written) + " synchronise are found.\n";
    const bool counts = std::string(f.module) == "somri2";
    EXPECT_EQ(r.console.size() >= count.size() &&
                  r.console.compare(r.console.size() - count.size(), count.size(), count) == 0,
              counts)
        << r.console;
  }
}

// A long search stops when its caller sets the call's interrupt flag: set
// before the call (the first poll stops it) or from another thread while it
// runs. The call ends with "<module>:interrupted", no outputs and nothing
// held, and the next call runs.
TEST(Interrupt, AFlagSetByTheCallerStopsTheSearch) {
  struct Started {
    std::mutex m;
    std::condition_variable cv;
    bool banner = false;
  };
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.module);
    // 3 million iterations at most, so that a search that is not stopped
    // ends (and fails the test) instead of running on.
    Call c(f, field("maxIter", scalar(3e6)));
    for (Role r : {S1, S2, S3})
      if (c.has(r)) c.set(r, noisy(32, 1500, 3u + unsigned(r)));
    c.set(L, scalar(40));
    c.set(T, scalar(40));
    std::vector<const mxArray*> in;
    for (const auto& a : c.args) in.push_back(a.get());
    for (const bool fromThread : {false, true}) {
      SCOPED_TRACE(fromThread ? "set by another thread" : "set before the call");
      const std::size_t arrays = h::liveArrayCount(), blocks = h::liveBlockCount();
      std::atomic<bool> stop{!fromThread};
      Started started;
      std::thread setter;
      if (fromThread)
        setter = std::thread([&] {
          std::unique_lock<std::mutex> lock(started.m);
          started.cv.wait(lock, [&] { return started.banner; });
          stop = true;
        });
      const h::ConsoleSink sink = [](void* ctx, const char* text, std::size_t len) {
        Started* s = static_cast<Started*>(ctx);
        if (std::string(text, len).find("Running KALVO") == std::string::npos) return;
        std::lock_guard<std::mutex> lock(s->m);
        s->banner = true;
        s->cv.notify_one();
      };
      const h::CallResult r = h::call(f.module, in, 2, sink, &started, &stop);
      if (setter.joinable()) setter.join();
      EXPECT_TRUE(r.failed);
      EXPECT_EQ(r.errorId, std::string(f.module) + ":interrupted") << r.error;
      EXPECT_NE(r.error.find("interrupted"), std::string::npos);
      EXPECT_FALSE(r.hasOutputs());
      EXPECT_EQ(h::liveArrayCount(), arrays);
      EXPECT_EQ(h::liveBlockCount(), blocks);
    }
    const h::CallResult next = Call(f).run();
    EXPECT_FALSE(next.failed) << next.error;
    EXPECT_TRUE(next.hasOutputs());
  }
}

// The exact search stops on the caller's flag too (set before the call, it
// stops before the first round) and ends the same way.
TEST(Interrupt, AFlagStopsTheExactSearch) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.module);
    const Call c = busyCall(f, field("search", h::makeText("exact")));
    std::vector<const mxArray*> in;
    for (const auto& a : c.args) in.push_back(a.get());
    const std::size_t arrays = h::liveArrayCount(), blocks = h::liveBlockCount();
    std::atomic<bool> stop{true};
    const h::CallResult r = h::call(f.module, in, 2, nullptr, nullptr, &stop);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.errorId, std::string(f.module) + ":interrupted") << r.error;
    EXPECT_FALSE(r.hasOutputs());
    EXPECT_EQ(h::liveArrayCount(), arrays);
    EXPECT_EQ(h::liveBlockCount(), blocks);
  }
}

// A flag that stays clear changes nothing.
TEST(Interrupt, AClearFlagChangesNothing) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.module);
    const Call c = busyCall(f);
    std::vector<const mxArray*> in;
    for (const auto& a : c.args) in.push_back(a.get());
    std::atomic<bool> stop{false};
    EXPECT_EQ(dump(h::call(f.module, in, 2, nullptr, nullptr, &stop)), dump(c.run()));
  }
}

// A tight address-space limit: the default memory limit of the search
// (half of what the process may still take) ends each round inexact before
// the queue outgrows it, the call returns its results, holds nothing
// afterwards, and the next call runs. Runs in a child process (the limit
// must not reach the test binary); not under AddressSanitizer, whose shadow
// memory needs an unlimited address space.
#if defined(__SANITIZE_ADDRESS__)
#define SOMRI_NO_RLIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOMRI_NO_RLIMIT 1
#endif
#endif

#ifndef SOMRI_NO_RLIMIT
long addressSpaceBytes() {
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * sysconf(_SC_PAGESIZE);
}

// The child's own limit: the address space in use plus `room` bytes (the
// soft limit only: it can be raised again without privileges). Runs `body`
// under it.
template <typename Body>
void underAddressLimit(long room, Body body) {
  rlimit lim{};
  if (getrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
  const rlim_t hard = lim.rlim_max;
  lim.rlim_cur = rlim_t(addressSpaceBytes() + room);
  if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
  body();
  lim.rlim_cur = hard;
  if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
}

bool isRegion(const mxArray* R, std::size_t j) {
  const mxArray* lo = mxGetField(R, j, "lo");
  const mxArray* hi = mxGetField(R, j, "hi");
  if (!lo || !hi || mxGetNumberOfElements(lo) != mxGetNumberOfElements(hi)) return false;
  const short* a = static_cast<const short*>(mxGetData(lo));
  const short* b = static_cast<const short*>(mxGetData(hi));
  for (std::size_t k = 0; k < mxGetNumberOfElements(lo); ++k)
    if (a[k] != b[k]) return true;
  return false;
}

// A long search of every form: noise images of 64 bins and 8000 frames,
// L = T = 60, with the given options (a queue that grows without end).
Call noiseCall(const Form& f, Fields opts) {
  Call c(f, std::move(opts));
  for (Role r : {S1, S2, S3})
    if (c.has(r)) c.set(r, noisy(64, 8000, 7u + unsigned(r)));
  c.set(L, scalar(60));
  c.set(T, scalar(60));
  return c;
}

void outOfMemoryChild() {
  for (const Form& f : kForms) {
    Fields opts;
    opts.emplace_back("maxIter", scalar(kInf));
    opts.emplace_back("nRes", scalar(2));
    Call c = noiseCall(f, std::move(opts));
    const std::size_t arrays = h::liveArrayCount(), blocks = h::liveBlockCount();
    h::CallResult r;
    underAddressLimit(96l << 20, [&] { r = c.run(); });
    auto fail = [&](int code, const char* what) {
      std::fprintf(stderr, "%s: %s: failed=%d id=%s error=%s\n", f.module, what, int(r.failed),
                   r.errorId.c_str(), r.error.c_str());
      _exit(code);
    };
    if (r.failed || !r.hasOutputs()) fail(1, "no results");
    // Both rounds end at the limit, each with its line; the noise lets no
    // round reach a single candidate.
    const std::size_t first = r.console.find("  # MaxMem");
    if (first == std::string::npos || r.console.find("  # MaxMem", first + 1) == std::string::npos)
      fail(1, "no MaxMem lines");
    if (mxGetNumberOfElements(r.outputs[0].get()) != 2 || !isRegion(r.outputs[0].get(), 0) ||
        !isRegion(r.outputs[0].get(), 1))
      fail(1, "results are not regions");
    r = h::CallResult();
    if (h::liveArrayCount() != arrays || h::liveBlockCount() != blocks) _exit(2);
    const h::CallResult next = Call(f).run();
    if (next.failed || !next.hasOutputs()) _exit(4);
  }
  _exit(0);
}

// Without a memory limit (maxMem = Inf) the queue grows until an
// allocation fails: the call ends with "<module>:outOfMemory", saying how
// many rounds had been found, holds nothing afterwards, and the next call
// runs.
void unlimitedChild() {
  for (const Form& f : kForms) {
    Fields opts;
    opts.emplace_back("maxIter", scalar(kInf));
    opts.emplace_back("maxMem", scalar(kInf));
    Call c = noiseCall(f, std::move(opts));
    const std::size_t arrays = h::liveArrayCount(), blocks = h::liveBlockCount();
    h::CallResult r;
    underAddressLimit(96l << 20, [&] { r = c.run(); });
    if (!r.failed || r.errorId != std::string(f.module) + ":outOfMemory" || r.hasOutputs() ||
        r.error.find("after 0 round(s) had been found") == std::string::npos) {
      std::fprintf(stderr, "%s: failed=%d id=%s error=%s\n", f.module, int(r.failed),
                   r.errorId.c_str(), r.error.c_str());
      _exit(1);
    }
    r = h::CallResult();
    if (h::liveArrayCount() != arrays || h::liveBlockCount() != blocks) _exit(2);
    const h::CallResult next = Call(f).run();
    if (next.failed || !next.hasOutputs()) _exit(4);
  }
  _exit(0);
}

TEST(ContractDeathTest, WithoutAMemoryLimitAFailedAllocationEndsTheCallCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(unlimitedChild(), ::testing::ExitedWithCode(0), "");
}

TEST(ContractDeathTest, TightAddressSpaceEndsTheRoundsAtTheDefaultLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(outOfMemoryChild(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
