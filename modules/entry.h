// What the three entry points share: reading numbers and options from host
// arrays, the console texts, the caller's contract, and the outputs.
//
// Every function here is inline: each module is its own translation unit
// (and its own shared object under Octave), and in the in-memory host all
// three live in one library.
#ifndef SOMRI_MODULES_ENTRY_H
#define SOMRI_MODULES_ENTRY_H

#include "mex.h"

#include "search/search.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace somri::entry {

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

// The options of a call, with their defaults, and what was wrong with them.
struct Options {
  std::uint32_t maxIter = 10000;
  Number16 nRes{1, true};
  std::string dist = "l1";
  bool isVerbose = true;
  const char* problem = nullptr;  // first unusable option, if any
};

// maxIter: truncated toward zero to 64 bits, of which the low 32 bits are
// taken (so -1 means 4294967295). +Inf and values beyond 64 bits mean the
// largest limit; NaN and -Inf are refused.
inline bool readMaxIter(const mxArray* a, std::uint32_t& out) {
  const double x = mxGetNumberOfElements(a) == 0 ? 0.0 : mxGetScalar(a);
  if (std::isnan(x) || x == -INFINITY) return false;
  if (x >= 9223372036854775808.0) {
    out = 0xFFFFFFFFu;
  } else if (x < -9223372036854775808.0) {
    return false;
  } else {
    out = std::uint32_t(std::uint64_t(std::int64_t(x)));
  }
  return true;
}

// Reads the fields maxIter, nRes, dist, isVerbose of element 0 of `opt`, in
// this order; an absent field keeps its default. An `opt` that is empty
// gives the defaults.
inline void readOptions(const mxArray* opt, Options& o) {
  if (mxIsEmpty(opt) && !mxIsStruct(opt)) return;
  if (!mxIsStruct(opt)) {
    o.problem = "opt must be a structure (or empty)";
    return;
  }
  if (mxGetNumberOfElements(opt) == 0) return;
  if (const mxArray* f = mxGetField(opt, 0, "maxIter")) {
    if (!mxIsNumeric(f) && !mxIsLogical(f)) {
      o.problem = "opt.maxIter must be a number";
    } else if (!readMaxIter(f, o.maxIter)) {
      o.problem =
          "opt.maxIter must be a number (Inf for no limit); NaN, -Inf and values below "
          "-2^63 are refused";
    }
  }
  if (const mxArray* f = mxGetField(opt, 0, "nRes")) {
    if (!mxIsNumeric(f) && !mxIsLogical(f)) {
      if (!o.problem) o.problem = "opt.nRes must be a number";
    } else {
      o.nRes = readShort(f);
      if (!o.nRes.fits && !o.problem)
        o.problem = "opt.nRes must be a finite number from -32768 to 32767";
    }
  }
  if (const mxArray* f = mxGetField(opt, 0, "dist")) {
    char* s = mxIsChar(f) ? mxArrayToString(f) : nullptr;
    if (s) {
      o.dist = s;
      mxFree(s);
    } else {
      o.dist.clear();
      if (!o.problem) o.problem = "opt.dist must be a character string such as 'l1'";
    }
  }
  if (const mxArray* f = mxGetField(opt, 0, "isVerbose")) {
    o.isVerbose = mxGetNumberOfElements(f) != 0 && (mxIsNumeric(f) || mxIsLogical(f)) &&
                  mxGetScalar(f) == 1.0;
  }
}

inline void printParamLine(short L, short T, const Options& o) {
  mexPrintf("+ Load parameters: L=%d, T=%d, ", L, T);
  mexPrintf("maxIter=%d, nRes=%d, dist=\"%s\", isVerbose=%d\n", int(o.maxIter),
            int(o.nRes.value), o.dist.c_str(), o.isVerbose ? 1 : 0);
}

// L, T and the options of a call as the module reads them.
struct Params {
  short L = 0;
  short T = 0;
  Options o;
  SearchParams search() const { return SearchParams{o.maxIter, o.nRes.value, o.isVerbose}; }
};

// Reads L and T (readShort) and, when `opt` is given, the options; prints
// the parameter line. Nothing is refused here: the contract is checked
// after the line is printed.
inline Params readParams(const mxArray* L, const mxArray* T, const mxArray* opt) {
  Params p;
  p.L = readShort(L).value;
  p.T = readShort(T).value;
  if (opt) readOptions(opt, p.o);
  printParamLine(p.L, p.T, p.o);
  return p;
}

// getParams of a module whose L, T and options are arguments at, at + 1 and
// at + 2 (0-based; the options only when there are that many arguments).
inline int getParamsAt(int at, int nrhs, mxArray const** prhs, short& L, short& T,
                       unsigned int& maxIter, short& nRes, std::string& dist, bool& isVerbose) {
  const Params p = readParams(prhs[at], prhs[at + 1], nrhs >= at + 3 ? prhs[at + 2] : nullptr);
  L = p.L;
  T = p.T;
  maxIter = p.o.maxIter;
  nRes = p.o.nRes.value;
  dist = p.o.dist;
  isVerbose = p.o.isVerbose;
  return 0;
}

// The first checks of every call, in order: each image a real 2-D matrix,
// then all of one length (compared as 16-bit frame counts, n = columns - 1).
inline void checkImageShapes(const mxArray* const* S, int count) {
  static const char* const kNotReal2D[] = {"S1 must be a real 2D matrix.",
                                           "S2 must be a real 2D matrix.",
                                           "S3 must be a real 2D matrix."};
  for (int k = 0; k < count; ++k)
    if (mxIsComplex(S[k]) || mxGetNumberOfDimensions(S[k]) != 2) mexErrMsgTxt(kNotReal2D[k]);
  const short n = short(mxGetN(S[0]) - 1);
  for (int k = 1; k < count; ++k)
    if (short(mxGetN(S[k]) - 1) != n) mexErrMsgTxt("The input sequences must have the same length");
}

inline void printUsage() {
  mexPrintf("  Usage: \n");
  mexPrintf("         [R,info] = kalvo(S1,S2,L,[opt]);\n");
  mexPrintf("  Inputs:\n");
  mexPrintf("    S1,S2: integral images of vid1 and vid2 respectively (can be generated\n");
  mexPrintf("           by provided matlab script prepCrisp.m or prepFuzzy.m)\n");
  mexPrintf("    L:     minimal length allowed in KALVO (\\ell in the paper)\n");
  mexPrintf("    opt:   options\n");
  mexPrintf("      .maxIter:   max #iter where KALVO terminates [default:1e4]\n");
  mexPrintf("      .nRes:      number of resulting commonalties [default:1]\n");
  mexPrintf("      .dist:      metrics of interest (\"l1\",\"l2\",\"X2\",\"int\") [default:\"l1\"]\n");
  mexPrintf("      .isVerbose: verbose or not [default:true]\n");
  mexPrintf("  Outputs:\n");
  mexPrintf("    R:     discovered rectangle sets in the temporal search space\n");
  mexPrintf("    info:  some info output from the KALVO algorithm\n\n");
}

// The two refusal lines of an unsupported distance; `choices` is the list
// shown, e.g. "[\"l1\",\"l2\",\"X2\",\"int\"]".
inline void printRefusal(const std::string& dist, const char* choices) {
  mexPrintf("!!! We do not support \"%s\" distance. Please read the usage carefully!\n",
            dist.c_str());
  mexPrintf("!!! Please select from these distance options: %s\n", choices);
}

inline void printBanner(const std::string& dist) {
  mexPrintf("===============================================\n");
  mexPrintf("+ Running KALVO w/ %s distance\n", dist.c_str());
  mexPrintf("===============================================\n");
}

// The caller's contract, checked after the fixed checks and messages and
// before any output exists. Each check ends the call with an error naming
// the argument and what was expected.
class Contract {
 public:
  explicit Contract(const char* module) : module_(module) {}

  [[noreturn]] void fail(const char* what, const char* detail) const {
    std::string id = std::string(module_) + ":" + what;
    mexErrMsgIdAndTxt(id.c_str(), "%s", detail);
    std::abort();  // not reached: the host's error routine ends the call
  }

  // An integral image: a real single-precision matrix of `rows` rows (when
  // rows >= 0) with 1 to 32767 bins and 1 to 32768 columns, whose every row is
  // finite and never decreases from one column to the next.
  void image(const mxArray* a, const char* name, long rows) const {
    std::string msg;
    if (!mxIsSingle(a)) {
      msg = std::string(name) + " must be a single-precision matrix (an integral image; got " +
            mxGetClassName(a) + "). Build one with prepCrisp or prepFuzzy, or single(...).";
      fail("badImage", msg.c_str());
    }
    const std::size_t m = mxGetM(a), n = mxGetN(a);
    if (rows >= 0 && m != std::size_t(rows)) {
      msg = std::string(name) + " must have as many rows (bins) as S1 (" + std::to_string(rows) +
            "), not " + std::to_string(m) + ".";
      fail("badImage", msg.c_str());
    }
    if (m < 1 || n < 1) {
      msg = std::string(name) + " is " + std::to_string(m) + " x " + std::to_string(n) +
            "; an integral image has at least one row (one bin per row) and one column (the "
            "leading zero column before the first frame).";
      fail("badImage", msg.c_str());
    }
    if (m > 32767) {
      msg = std::string(name) + " has " + std::to_string(m) + " rows; at most 32767 bins are supported.";
      fail("tooLarge", msg.c_str());
    }
    if (n > 32768) {
      msg = std::string(name) + " has " + std::to_string(n) +
            " columns; at most 32767 frames (32768 columns) are supported.";
      fail("tooLarge", msg.c_str());
    }
    const float* d = static_cast<const float*>(mxGetData(a));
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < m; ++i) {
        const float v = d[j * m + i];
        const bool bad = !std::isfinite(v) || (j > 0 && v < d[(j - 1) * m + i]);
        if (bad) {
          msg = std::string(name) + " is not an integral image: row " + std::to_string(i + 1) +
                (std::isfinite(v) ? " decreases at column " : " is not finite at column ") +
                std::to_string(j + 1) +
                ". Pass the cumulative sums of non-negative per-frame histograms (M bins by "
                "n+1 columns, a leading zero column), e.g. from prepCrisp or prepFuzzy.";
          fail("badImage", msg.c_str());
        }
      }
    }
  }

  // An exclusion list: empty, or an int16 matrix of 2 rows and at most 32767
  // columns.
  void list(const mxArray* a, const char* name) const {
    if (mxGetNumberOfElements(a) == 0) return;
    std::string msg;
    if (!mxIsInt16(a) || mxIsComplex(a) || mxGetNumberOfDimensions(a) != 2 || mxGetM(a) != 2) {
      msg = std::string(name) +
            " must be empty or an int16 matrix of 2 rows (first and last frame of one "
            "interval per column), e.g. int16([10; 20]).";
      fail("badList", msg.c_str());
    }
    if (mxGetN(a) > 32767) {
      msg = std::string(name) + " has " + std::to_string(mxGetN(a)) +
            " intervals; at most 32767 are supported.";
      fail("tooLarge", msg.c_str());
    }
  }

  // Options that could not be read (a dist that is not text, a NaN
  // maxIter, an nRes beyond 16 bits, an opt that is not a structure).
  // `opt` is null when the call has no options argument.
  void options(const mxArray* opt) const {
    if (!opt) return;
    Options o;
    readOptions(opt, o);
    if (o.problem) fail("badOption", o.problem);
  }

  // L >= 1 and T >= 0, both real, finite and within 16 bits once truncated
  // toward zero (L = 2.9 reads as 2; L = 0.5 reads as 0 and is refused).
  void numbers(const mxArray* L, const mxArray* T) const {
    const Number16 l = readShort(L), t = readShort(T);
    if (!numeric(L) || !l.fits || l.value < 1) {
      const std::string msg =
          "L (the minimal segment length) must be a real number from 1 to 32767; got " +
          describe(L) + ".";
      fail("badInput", msg.c_str());
    }
    if (!numeric(T) || !t.fits || t.value < 0) {
      const std::string msg =
          "T (the offset parameter) must be a real number from 0 to 32767; got " + describe(T) +
          ".";
      fail("badInput", msg.c_str());
    }
  }

  // What a scalar argument was, for an error message: its value when it is
  // a real numeric scalar, else its class and size.
  static std::string describe(const mxArray* a) {
    const std::size_t k = mxGetNumberOfElements(a);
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

 private:
  static bool numeric(const mxArray* a) {
    return (mxIsNumeric(a) || mxIsLogical(a)) && !mxIsComplex(a) && mxGetNumberOfElements(a) >= 1;
  }
  const char* module_;
};

// Runs the body of one module call so that no C++ exception of the
// module's own leaves mexFunction: running out of memory (std::bad_alloc,
// or a container asked to outgrow what the library can address) ends the
// call with "<module>:outOfMemory", any other fault of the standard library
// with "<module>:internal", both through the host's error routine. Stack
// unwinding has by then released the queues and buffers the call held;
// output arrays already created belong to the host, which releases them
// with the failed call.
//
// Only the standard library's own exception types are caught, never all
// exceptions: the host's error routine itself leaves by an exception (the
// in-memory host's own type; in GNU Octave an std::runtime_error), which
// must pass through untouched.
template <typename Body>
void guardedCall(const char* module, Body&& body) {
  const char* id = nullptr;
  const char* text = nullptr;
  try {
    body();
    return;
  } catch (const std::bad_alloc&) {
    id = "outOfMemory";
    text = "out of memory: the call could not allocate what it needs; everything it held has "
           "been released (try a smaller opt.maxIter or T, or shorter sequences).";
  } catch (const std::length_error&) {
    id = "outOfMemory";
    text = "out of memory: a working buffer would exceed what can be addressed; everything the "
           "call held has been released (try a smaller opt.maxIter or T).";
  } catch (const std::logic_error&) {
    id = "internal";
    text = "internal error: the search stopped on an inconsistent state; everything the call "
           "held has been released. Please report the call that caused it.";
  }
  // No allocation here: memory may still be short.
  char full[64];
  std::snprintf(full, sizeof full, "%s:%s", module, id);
  mexErrMsgIdAndTxt(full, "%s", text);
}

// The number of intervals of an exclusion list (0 for an empty one).
inline short listCount(const mxArray* a) {
  return mxGetNumberOfElements(a) == 0 ? short(0) : short(mxGetN(a));
}

// Creates R (fields "lo", "hi", "lb") and info (field "nIter") as 1 x nRes
// structure arrays into the two output slots. A negative nRes gives 1 x 0.
inline void createOutputs(mxArray* plhs[], short nRes) {
  const mwSize dims[2] = {1, mwSize(nRes < 0 ? 0 : nRes)};
  const char* rNames[3] = {"lo", "hi", "lb"};
  const char* iNames[1] = {"nIter"};
  plhs[0] = mxCreateStructArray(2, dims, 3, rNames);
  plhs[1] = mxCreateStructArray(2, dims, 1, iNames);
}

// Writes element j of R and info: lo and hi (int16, 1 x k), lb (single),
// nIter (int32), in this order.
inline void writeResult(mxArray* plhs[], int j, const short* lo, const short* hi, int k,
                        float lb, std::int32_t nIter) {
  mxArray* R = plhs[0];
  mxArray* info = plhs[1];
  mxArray* a = mxCreateNumericMatrix(1, k, mxINT16_CLASS, mxREAL);
  std::memcpy(mxGetData(a), lo, sizeof(short) * k);
  mxSetFieldByNumber(R, j, mxGetFieldNumber(R, "lo"), a);
  a = mxCreateNumericMatrix(1, k, mxINT16_CLASS, mxREAL);
  std::memcpy(mxGetData(a), hi, sizeof(short) * k);
  mxSetFieldByNumber(R, j, mxGetFieldNumber(R, "hi"), a);
  a = mxCreateNumericMatrix(1, 1, mxSINGLE_CLASS, mxREAL);
  *static_cast<float*>(mxGetData(a)) = lb;
  mxSetFieldByNumber(R, j, mxGetFieldNumber(R, "lb"), a);
  a = mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL);
  *static_cast<std::int32_t*>(mxGetData(a)) = nIter;
  mxSetFieldByNumber(info, j, mxGetFieldNumber(info, "nIter"), a);
}

}  // namespace somri::entry

#endif
