// Reading a call's arguments: where each module's arguments are, the
// 16-bit scalars L and T as the contract judges them, and the fields of the
// option structure `opt`, each checked as it is read (the first problem is
// kept for the contract to report). Inline, as everything the entry points
// share.
#ifndef SOMRI_MODULES_READING_H
#define SOMRI_MODULES_READING_H

#include "mex.h"

#include "exact/exact.h"
#include "modules/catalog.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace somri::entry {

// ---- Where the arguments are -------------------------------------------------

// The argument layout of a module: its images S1.. come first, then (when it
// takes them) one exclusion list per image, then L, T and opt. Made from the
// module's line of the catalog.
struct Layout {
  const char* name;  // the host function, as in the catalog
  int images;        // 2 or 3
  bool lists;

  explicit constexpr Layout(const catalog::Module& m) : name(m.name), images(m.sequences), lists(m.lists) {}

  int lAt() const { return images * (lists ? 2 : 1); }  // 0-based position of L
  int tAt() const { return lAt() + 1; }
  int optAt() const { return lAt() + 2; }
  // A call with this many inputs or fewer prints the usage text only.
  int usageUpTo() const { return lAt() + 1; }
  const catalog::Module& module() const { return *catalog::findModule(name); }
};

// A name the catalog does not list does not compile (findModule gives null).
inline constexpr Layout kSomri2{*catalog::findModule("somri2")};
inline constexpr Layout kSomri{*catalog::findModule("somri")};
inline constexpr Layout kSomri3{*catalog::findModule("somri3")};

// ---- Reading ---------------------------------------------------------------------

// A number read from a host scalar: the value as the module uses it, and
// whether the host's value was usable at all.
struct Number16 {
  short value = 0;
  bool fits = true;  // finite and within the signed 16-bit range after truncation
};

// A scalar truncated toward zero to 32 bits, of which the low 16 bits are
// taken; `fits` records whether that was exact (no wrap, no NaN).
inline Number16 readShort(const mxArray* a) {
  Number16 r;
  const double x = mxGetNumberOfElements(a) == 0 ? 0.0 : mxGetScalar(a);
  if (!(std::fabs(x) < 2147483648.0)) {  // NaN, infinite or beyond 32 bits
    r.fits = false;
    return r;
  }
  const std::int32_t t = std::int32_t(x);
  r.value = short(std::uint16_t(std::uint32_t(t)));
  r.fits = t >= -32768 && t <= 32767;
  return r;
}

// A real, non-empty numeric or logical array.
inline bool isRealNumber(const mxArray* a) {
  return (mxIsNumeric(a) || mxIsLogical(a)) && !mxIsComplex(a) && mxGetNumberOfElements(a) >= 1;
}

// What a scalar argument was, for an error message: its value when it is a
// real numeric scalar, else its class and size (an array of several values
// is described as the array it is, never by its first value).
inline std::string describe(const mxArray* a) {
  const std::size_t k = mxGetNumberOfElements(a);
  if ((mxIsNumeric(a) || mxIsLogical(a)) && !mxIsComplex(a) && k > 1)
    return std::string("a ") + std::to_string(mxGetM(a)) + " x " + std::to_string(mxGetN(a)) + " " +
           mxGetClassName(a) + " array (a single value is expected)";
  if ((mxIsNumeric(a) || mxIsLogical(a)) && !mxIsComplex(a) && k >= 1) {
    const double x = mxGetScalar(a);
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
  }
  return std::string(mxIsComplex(a) ? "a complex " : "a ") + mxGetClassName(a) + " array of " +
         std::to_string(k) + " elements";
}

// L or T as read, with what the contract needs to judge it.
struct Scalar16 {
  Number16 n;
  bool real = false;             // a real, non-empty number
  const mxArray* from = nullptr; // the argument, for the message
};

inline Scalar16 readScalar16(const mxArray* a) { return Scalar16{readShort(a), isRealNumber(a), a}; }

enum class Search { BestFirst, Exact };

// Most threads opt.threads may ask for.
inline constexpr unsigned kMaxThreads = catalog::kMaxThreads;

// The options of a call, with their defaults, and what was wrong with them.
struct Options {
  std::uint32_t maxIter = 10000;
  bool maxIterGiven = false;
  bool maxIterUnlimited = false;  // Inf or beyond 2^63
  Number16 nRes{1, true};
  std::string dist = "l1";
  bool isVerbose = true;
  Search search = Search::BestFirst;
  unsigned threads = 0;       // 0: absent or 0 (every core the process may use)
  std::uint64_t maxMem = 0;   // 0: the automatic limit
  float maxDist = INFINITY;   // the exact search's distance limit (+Inf: none)
  bool maxDistGiven = false;
  // The offset rule of the exact search (offsetGiven): begins at most
  // `offset` frames apart (exact::kAnyOffset: any), lengths L .. L + slack
  // (slack absent: T), each segment within its own sequence.
  bool offsetGiven = false;
  int offset = 0;
  bool slackGiven = false;
  int slack = 0;
  bool longest = false;       // the longest candidate within maxDist
  bool longestGiven = false;
  // Repeats within one sequence (selfGiven): S2 is S1, and the first
  // segment ends more than selfGap frames before the second begins.
  bool selfGiven = false;
  int selfGap = 0;
  std::string problem;        // the first option that could not be read ("" when none)
  std::vector<std::string> unknown;  // fields that are no option, in the structure's order
};

// maxIter: truncated toward zero to 64 bits, of which the low 32 bits are
// taken (so -1 means 4294967295). +Inf and values beyond 2^63 mean the
// largest limit; NaN, -Inf and values below -2^63 are refused.
inline bool readMaxIter(const mxArray* a, Options& o) {
  const double x = mxGetNumberOfElements(a) == 0 ? 0.0 : mxGetScalar(a);
  if (std::isnan(x) || x == -INFINITY) return false;
  if (x >= 9223372036854775808.0) {
    o.maxIter = 0xFFFFFFFFu;
    o.maxIterUnlimited = true;
  } else if (x < -9223372036854775808.0) {
    return false;
  } else {
    o.maxIter = std::uint32_t(std::uint64_t(std::int64_t(x)));
  }
  return true;
}

// The text of a char array (false when it is none).
inline bool readText(const mxArray* a, std::string& out) {
  char* s = mxIsChar(a) ? mxArrayToString(a) : nullptr;
  if (!s) return false;
  out = s;
  mxFree(s);
  return true;
}

inline void noteProblem(Options& o, std::string what) {
  if (o.problem.empty()) o.problem = std::move(what);
}

// opt.search: one of the catalog's kSearchChoices ('bestfirst' or 'exact',
// the values of Search in order), compared whole and case-sensitively.
static_assert(std::size(catalog::kSearchChoices) == 2, "one value of Search per choice, in order");
inline void readSearch(const mxArray* f, Options& o) {
  std::string s;
  const bool text = readText(f, s);
  const int n = int(std::size(catalog::kSearchChoices));
  for (int k = 0; text && k < n; ++k) {
    if (s == catalog::kSearchChoices[k]) {
      o.search = Search(k);
      return;
    }
  }
  std::string expected;  // 'a', 'b' or 'c'
  for (int k = 0; k < n; ++k)
    expected += (k == 0 ? "'" : k == n - 1 ? " or '" : ", '") + std::string(catalog::kSearchChoices[k]) + "'";
  noteProblem(o, "opt.search must be " + expected + "; got " + (text ? "'" + s + "'" : describe(f)) + ".");
}

// opt.threads: a whole number from 1 to kMaxThreads, or 0 (as absent:
// every core the process may use).
inline void readThreads(const mxArray* f, Options& o) {
  const double x = isRealNumber(f) && mxGetNumberOfElements(f) == 1 ? mxGetScalar(f) : NAN;
  if (!(x >= 0.0 && x <= double(kMaxThreads) && x == std::floor(x))) {
    noteProblem(o, "opt.threads (threads of the exact search) must be a whole number from 1 to " +
                       std::to_string(kMaxThreads) + " (0: every core); got " + describe(f) + ".");
    return;
  }
  o.threads = unsigned(x);
}

// opt.maxMem: bytes, a number >= 0 truncated toward zero; Inf and values
// beyond 2^64 mean no limit.
inline void readMaxMem(const mxArray* f, Options& o) {
  const double x = isRealNumber(f) && mxGetNumberOfElements(f) == 1 ? mxGetScalar(f) : NAN;
  if (!(x >= 0.0)) {
    noteProblem(o, "opt.maxMem (bytes for one search's queues; 0 for the automatic limit) must "
                   "be a number of at least 0; got " + describe(f) + ".");
    return;
  }
  o.maxMem = x >= 18446744073709551616.0 ? ~std::uint64_t(0) : std::uint64_t(x);
}

// opt.maxDist: a number, not NaN (Inf: no limit). The limit keeps the
// candidates of value at most it, so it is taken as the largest float not
// above the given double: no candidate above the caller's limit passes.
inline void readMaxDist(const mxArray* f, Options& o) {
  const double x = isRealNumber(f) && mxGetNumberOfElements(f) == 1 ? mxGetScalar(f) : NAN;
  if (std::isnan(x)) {
    noteProblem(o, "opt.maxDist (the exact search's distance limit) must be a number (Inf: no "
                   "limit); got " + describe(f) + ".");
    return;
  }
  float v = float(x);
  if (double(v) > x) v = std::nextafter(v, -INFINITY);
  o.maxDist = v;
  o.maxDistGiven = true;
}

// opt.offset and opt.slack: a whole number of frames >= 0, or Inf (offset:
// any offset; slack: any length from L on). Values of 2^31 - 1 and beyond
// act as Inf (as does any value beyond the sequences' frames).
inline bool readFrames(const mxArray* f, int& out) {
  const double x = isRealNumber(f) && mxGetNumberOfElements(f) == 1 ? mxGetScalar(f) : NAN;
  if (!(x >= 0.0) || (x != std::floor(x) && x != INFINITY)) return false;
  out = x >= 2147483647.0 ? exact::kAnyOffset : int(x);
  return true;
}

inline void readOffsets(const mxArray* opt, Options& o) {
  if (const mxArray* f = mxGetField(opt, 0, "offset")) {
    o.offsetGiven = true;
    if (!readFrames(f, o.offset))
      noteProblem(o, "opt.offset (how many frames apart the segments' begins may lie) must be a "
                     "whole number of at least 0 (Inf: any offset); got " + describe(f) + ".");
  }
  if (const mxArray* f = mxGetField(opt, 0, "slack")) {
    o.slackGiven = true;
    if (!readFrames(f, o.slack))
      noteProblem(o, "opt.slack (how many frames a segment may exceed L) must be a whole number "
                     "of at least 0 (Inf: any length); got " + describe(f) + ".");
  }
  if (const mxArray* f = mxGetField(opt, 0, "longest")) {
    o.longestGiven = true;
    const double x = isRealNumber(f) && mxGetNumberOfElements(f) == 1 ? mxGetScalar(f) : NAN;
    if (x == 0.0 || x == 1.0)
      o.longest = x == 1.0;
    else
      noteProblem(o, "opt.longest must be true or false; got " + describe(f) + ".");
  }
  const char* which = o.offsetGiven ? "opt.offset" : o.slackGiven ? "opt.slack" : o.longestGiven ? "opt.longest" : nullptr;
  if (which && o.search != Search::Exact)
    noteProblem(o, std::string(which) + " is an option of the exact search: set opt.search = "
                   "'exact' with it.");
  if (o.slackGiven && !o.offsetGiven)
    noteProblem(o, "opt.slack (the length slack of the offset rule) needs opt.offset: give both "
                   "(opt.offset = Inf for any offset).");
  if (o.longest && !o.maxDistGiven)
    noteProblem(o, "opt.longest (the longest candidate within a distance limit) needs "
                   "opt.maxDist: give the limit too.");
}

// opt.self: a whole number of frames >= 0 (values of 2^31 - 1 and beyond
// leave no candidate, as any gap beyond the frames does); the exact search
// with the offset rule.
inline void readSelf(const mxArray* f, Options& o) {
  o.selfGiven = true;
  const double x = isRealNumber(f) && mxGetNumberOfElements(f) == 1 ? mxGetScalar(f) : NAN;
  if (!(x >= 0.0) || x == INFINITY || x != std::floor(x)) {
    noteProblem(o, "opt.self (repeats within one sequence: the frames between its two segments) must be a "
                   "whole number of at least 0; got " + describe(f) + ".");
    return;
  }
  o.selfGap = x >= 2147483647.0 ? std::numeric_limits<int>::max() : int(x);
  if (o.search != Search::Exact)
    noteProblem(o, "opt.self (repeats within one sequence) is an option of the exact search: set "
                   "opt.search = 'exact' with it.");
  if (!o.offsetGiven)
    noteProblem(o, "opt.self (repeats within one sequence) needs opt.offset, how many frames apart the "
                   "two segments may begin (opt.offset = Inf: anywhere in the sequence).");
}

// Whether the call's opt gives opt.offset: the sequences may then differ in
// length. Read before the fixed checks, which otherwise compare the lengths.
inline bool givesOffset(const Layout& layout, int nrhs, mxArray const** prhs) {
  if (nrhs <= layout.optAt()) return false;
  const mxArray* opt = prhs[layout.optAt()];
  return mxIsStruct(opt) && mxGetNumberOfElements(opt) >= 1 && mxGetField(opt, 0, "offset");
}

// Whether `name` is a field that some option of the catalog reads.
inline const catalog::Option* findOption(const char* name) {
  for (const catalog::Option& op : catalog::kOptions)
    if (std::strcmp(op.name, name) == 0) return &op;
  return nullptr;
}

// Reads the fields maxIter, nRes, dist, isVerbose, then search, threads,
// maxMem, maxDist, offset, slack, longest, self of element 0 of `opt`, in this order; an absent field keeps its
// default. Records every field that is no option. An `opt` that is empty
// gives the defaults.
inline void readOptions(const mxArray* opt, Options& o) {
  if (mxIsEmpty(opt) && !mxIsStruct(opt)) return;
  if (!mxIsStruct(opt)) {
    o.problem = "opt must be a structure (or empty)";
    return;
  }
  for (int k = 0, n = mxGetNumberOfFields(opt); k < n; ++k) {
    const char* name = mxGetFieldNameByNumber(opt, k);
    if (name && !findOption(name)) o.unknown.emplace_back(name);
  }
  if (mxGetNumberOfElements(opt) == 0) return;
  if (const mxArray* f = mxGetField(opt, 0, "maxIter")) {
    o.maxIterGiven = true;
    if (!mxIsNumeric(f) && !mxIsLogical(f)) {
      noteProblem(o, "opt.maxIter must be a number");
    } else if (!readMaxIter(f, o)) {
      noteProblem(o, "opt.maxIter must be a number (Inf for no limit); NaN, -Inf and values below "
                     "-2^63 are refused");
    }
  }
  if (const mxArray* f = mxGetField(opt, 0, "nRes")) {
    if (!mxIsNumeric(f) && !mxIsLogical(f)) {
      noteProblem(o, "opt.nRes must be a number");
    } else {
      o.nRes = readShort(f);
      if (!o.nRes.fits) noteProblem(o, "opt.nRes must be a finite number from -32768 to 32767");
    }
  }
  if (const mxArray* f = mxGetField(opt, 0, "dist")) {
    if (!readText(f, o.dist)) {
      o.dist.clear();
      noteProblem(o, "opt.dist must be a character string such as 'l1'");
    }
  }
  if (const mxArray* f = mxGetField(opt, 0, "isVerbose")) {
    o.isVerbose = mxGetNumberOfElements(f) != 0 && (mxIsNumeric(f) || mxIsLogical(f)) &&
                  mxGetScalar(f) == 1.0;
  }
  if (const mxArray* f = mxGetField(opt, 0, "search")) readSearch(f, o);
  if (const mxArray* f = mxGetField(opt, 0, "threads")) readThreads(f, o);
  if (const mxArray* f = mxGetField(opt, 0, "maxMem")) readMaxMem(f, o);
  if (const mxArray* f = mxGetField(opt, 0, "maxDist")) readMaxDist(f, o);
  if (o.maxDistGiven && o.search != Search::Exact)
    noteProblem(o, "opt.maxDist (a distance limit) is an option of the exact search: set "
                   "opt.search = 'exact' with it.");
  readOffsets(opt, o);
  if (const mxArray* f = mxGetField(opt, 0, "self")) readSelf(f, o);
}

}  // namespace somri::entry

#endif
