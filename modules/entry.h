// What the three entry points share: L, T and the options read once into
// one record (their readers in modules/reading.h), the caller's contract checked
// on that record, the host's interrupt flag, the outputs, and the guard that
// turns the library's own failures into host errors.
//
// Every function here is inline: each module is its own translation unit
// (and its own shared object under Octave), and in the in-memory host all
// three live in one library.
#ifndef SOMRI_MODULES_ENTRY_H
#define SOMRI_MODULES_ENTRY_H

#include "mex.h"

#include "exact/exact.h"
#include "modules/catalog.h"
#include "modules/reading.h"
#include "modules/texts.h"
#include "search/search.h"

#if !defined(SOMRI_IN_MEMORY_HOST) && (defined(__unix__) || defined(__APPLE__))
#include <dlfcn.h>
#define SOMRI_LOOKUP_HOST_INTERRUPT 1
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace somri::entry {

// L, T and the options of one call, read once; the contract judges this
// record and the searches are set up from it.
struct Params {
  Scalar16 L, T;
  Options o;

  // The best-first search's parameters (the stop poll given by the caller).
  SearchParams bestFirst(StopFn stop) const {
    SearchParams s{o.maxIter, o.nRes.value, o.isVerbose};
    s.maxMem = o.maxMem;
    s.stop = stop;
    return s;
  }

  // The exact search's parameters: an absent maxIter (or Inf) sets no work
  // limit; a given one limits the work units of one round (0 acts as 1: a
  // round always does some work, as the best-first search always runs its
  // first iteration).
  exact::Params exact() const {
    exact::Params e;
    e.nRes = o.nRes.value;
    e.maxWork = !o.maxIterGiven || o.maxIterUnlimited ? 0 : std::max<std::uint64_t>(o.maxIter, 1);
    e.threads = o.threads ? o.threads : exact::availableThreads();
    e.isVerbose = o.isVerbose;
    e.maxDist = o.maxDist;
    e.longest = o.longest;
    return e;
  }

  // The same for a call on these images: with opt.offset, the offset rule
  // and each sequence's own number of frames.
  exact::Params exact(const Layout& layout, mxArray const** prhs) const {
    exact::Params e = exact();
    if (o.offsetGiven) {
      e.offsets.on = true;
      e.offsets.offset = o.offset;
      e.offsets.slack = o.slackGiven ? o.slack : std::max<int>(T.n.value, 0);
      for (int k = 0; k < layout.images; ++k) e.offsets.frames[k] = int(mxGetN(prhs[k]) - 1);
    }
    e.self.on = o.selfGiven;
    e.self.gap = o.selfGap;
    return e;
  }
};

// Reads L, T and (when the call has one) opt at the places the layout gives,
// and prints the parameter line. Nothing is refused here: the contract is
// checked on the record after the line is printed.
// REQUIRES: nrhs > layout.usageUpTo().
inline Params readParams(const Layout& layout, int nrhs, mxArray const** prhs) {
  Params p;
  p.L = readScalar16(prhs[layout.lAt()]);
  p.T = readScalar16(prhs[layout.tAt()]);
  if (nrhs > layout.optAt()) readOptions(prhs[layout.optAt()], p.o);
  // The exact search without a given limit has none: the line shows the
  // largest limit (4294967295, printed as -1) rather than the best-first
  // default it does not use.
  const bool unlimited =
      p.o.search == Search::Exact && (!p.o.maxIterGiven || p.o.maxIterUnlimited);
  texts::printParamLine(p.L.n.value, p.T.n.value, unlimited ? 0xFFFFFFFFu : p.o.maxIter,
                        p.o.nRes.value, p.o.dist, p.o.isVerbose);
  return p;
}

// ---- The fixed checks and the contract ----------------------------------------------

// The first checks of every call, in order: each image a real 2-D matrix,
// then all of one length (compared as 16-bit frame counts, n = columns - 1)
// unless the call gives opt.offset (each segment then lies in its own
// sequence).
inline void checkImageShapes(const Layout& layout, const mxArray* const* S, bool ownLengths = false) {
  static const char* const kNotReal2D[] = {"S1 must be a real 2D matrix.",
                                           "S2 must be a real 2D matrix.",
                                           "S3 must be a real 2D matrix."};
  for (int k = 0; k < layout.images; ++k)
    if (mxIsComplex(S[k]) || mxGetNumberOfDimensions(S[k]) != 2) mexErrMsgTxt(kNotReal2D[k]);
  if (ownLengths) return;
  const short n = short(mxGetN(S[0]) - 1);
  for (int k = 1; k < layout.images; ++k)
    if (short(mxGetN(S[k]) - 1) != n) mexErrMsgTxt("The input sequences must have the same length");
}

// Whether the module accepts the distance name (compared whole and
// case-sensitively with the catalog's list).
inline bool acceptsDistance(const Layout& layout, const std::string& name) {
  const catalog::Module& m = layout.module();
  for (const char* d : m.distances)
    if (name == d) return true;
  return false;
}

// The caller's contract, checked after the fixed checks and messages and
// before any output exists. Each check ends the call with an error naming
// the argument and what was expected.
class Contract {
 public:
  explicit Contract(const Layout& layout) : layout_(layout) {}

  [[noreturn]] void fail(const char* what, const char* detail) const {
    std::string id = std::string(layout_.name) + ":" + what;
    mexErrMsgIdAndTxt(id.c_str(), "%s", detail);
    std::abort();  // not reached: the host's error routine ends the call
  }

  // The options as read: a warning "<module>:unknownOption" for every field
  // that is no option (the call goes on without it), then the first option
  // that could not be read is refused.
  void options(const Params& p) const {
    for (const std::string& f : p.o.unknown) warnUnknown(f);
    if (!p.o.problem.empty()) fail("badOption", p.o.problem.c_str());
    // Repeats within one sequence: the pairwise search with exclusion lists
    // (somri2), whose earlier results keep every segment of theirs clear.
    if (p.o.selfGiven && !(layout_.images == 2 && layout_.lists)) {
      const std::string msg = std::string("opt.self (repeats within one sequence) is an option of somri2; ") +
                              layout_.name + " does not take it.";
      fail("badOption", msg.c_str());
    }
  }

  // L >= 1 and T >= 0, both real, finite and within 16 bits once truncated
  // toward zero (L = 2.9 reads as 2; L = 0.5 reads as 0 and is refused).
  void numbers(const Params& p) const {
    if (!p.L.real || !p.L.n.fits || p.L.n.value < 1) {
      const std::string msg =
          "L (the minimal segment length) must be a real number from 1 to 32767; got " +
          describe(p.L.from) + ".";
      fail("badInput", msg.c_str());
    }
    if (!p.T.real || !p.T.n.fits || p.T.n.value < 0) {
      const std::string msg =
          "T (the offset parameter) must be a real number from 0 to 32767; got " +
          describe(p.T.from) + ".";
      fail("badInput", msg.c_str());
    }
  }

  // The images, then the exclusion lists, in argument order. The exact
  // search takes longer images and int32 lists (`exact`); its images, unless
  // opt.offset gives each its own length, are of one length in full (the
  // fixed checks compared 16-bit counts).
  void inputs(mxArray const** prhs, const Params& p) const {
    static const char* const kImages[] = {"S1", "S2", "S3"};
    static const char* const kLists[] = {"Ex1", "Ex2", "Ex3"};
    const bool exact = p.o.search == Search::Exact;
    for (int k = 0; k < layout_.images; ++k)
      image(prhs[k], kImages[k], k == 0 ? -1 : long(mxGetM(prhs[0])), exact);
    if (exact && !p.o.offsetGiven)
      for (int k = 1; k < layout_.images; ++k)
        if (mxGetN(prhs[k]) != mxGetN(prhs[0])) mexErrMsgTxt("The input sequences must have the same length");
    if (p.o.selfGiven) sameSequence(prhs[0], prhs[1]);
    if (layout_.lists)
      for (int k = 0; k < layout_.images; ++k) list(prhs[layout_.images + k], kLists[k], exact);
  }

  // Repeats within one sequence: S2 holds the same image as S1 (the one
  // sequence given twice), value for value.
  void sameSequence(const mxArray* s1, const mxArray* s2) const {
    const std::size_t m = mxGetM(s1), n = mxGetN(s1);
    std::string msg;
    if (mxGetM(s2) != m || mxGetN(s2) != n) {
      msg = "opt.self (repeats within one sequence) needs S2 equal to S1 (the one sequence given twice); S2 is " +
            std::to_string(mxGetM(s2)) + " x " + std::to_string(mxGetN(s2)) + ", S1 " + std::to_string(m) + " x " +
            std::to_string(n) + ".";
      fail("badImage", msg.c_str());
    }
    const float* a = static_cast<const float*>(mxGetData(s1));
    const float* b = static_cast<const float*>(mxGetData(s2));
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < m; ++i)
        if (!(a[j * m + i] == b[j * m + i])) {
          msg = "opt.self (repeats within one sequence) needs S2 equal to S1 (the one sequence given twice); "
                "they differ at row " + std::to_string(i + 1) + ", column " + std::to_string(j + 1) + ".";
          fail("badImage", msg.c_str());
        }
  }

  // An integral image: a real single-precision matrix of `rows` rows (when
  // rows >= 0) with 1 to 32767 bins and 1 to 32768 columns (the exact
  // search: up to 2^31 - 1 columns, exact::kMaxFrames frames), whose every
  // row is finite and never decreases from one column to the next.
  void image(const mxArray* a, const char* name, long rows, bool exact = false) const {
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
    if (!exact && n > 32768) {
      msg = std::string(name) + " has " + std::to_string(n) +
            " columns; at most 32767 frames (32768 columns) are supported by the best-first search "
            "(opt.search = 'exact' takes up to " + std::to_string(exact::kMaxFrames) + " frames).";
      fail("tooLarge", msg.c_str());
    }
    if (exact && n > std::size_t(exact::kMaxFrames) + 1) {
      msg = std::string(name) + " has " + std::to_string(n) + " columns; the exact search takes at most " +
            std::to_string(exact::kMaxFrames) + " frames (" + std::to_string(exact::kMaxFrames + 1LL) +
            " columns).";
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
  // columns (the exact search: int16 or int32, up to exact::kMaxFrames
  // columns).
  void list(const mxArray* a, const char* name, bool exact = false) const {
    if (mxGetNumberOfElements(a) == 0) return;
    std::string msg;
    const bool integer = mxIsInt16(a) || (exact && (mxGetClassID(a) == mxINT32_CLASS));
    if (!integer || mxIsComplex(a) || mxGetNumberOfDimensions(a) != 2 || mxGetM(a) != 2) {
      msg = std::string(name) +
            (exact ? " must be empty or an int16 or int32 matrix of 2 rows" : " must be empty or an int16 matrix of 2 rows") +
            " (first and last frame of one interval per column), e.g. int16([10; 20]).";
      fail("badList", msg.c_str());
    }
    if (exact && mxGetN(a) > std::size_t(exact::kMaxFrames)) {
      msg = std::string(name) + " has " + std::to_string(mxGetN(a)) + " intervals; at most " +
            std::to_string(exact::kMaxFrames) + " are supported.";
      fail("tooLarge", msg.c_str());
    }
    if (!exact && mxGetN(a) > 32767) {
      msg = std::string(name) + " has " + std::to_string(mxGetN(a)) +
            " intervals; at most 32767 are supported.";
      fail("tooLarge", msg.c_str());
    }
  }

 private:
  // The warning for a field that is no option: names it, the option it
  // probably meant (the same name but for case), and every option.
  void warnUnknown(const std::string& field) const {
    std::string known, meant;
    for (const catalog::Option& op : catalog::kOptions) {
      if (!known.empty()) known += ", ";
      known += op.name;
      if (meant.empty() && field.size() == std::strlen(op.name) &&
          std::equal(field.begin(), field.end(), op.name, [](char a, char b) {
            return std::tolower((unsigned char)a) == std::tolower((unsigned char)b);
          }))
        meant = op.name;
    }
    std::string msg = "opt." + field + " is not an option of " + layout_.name + " and is ignored";
    if (!meant.empty()) msg += " (did you mean opt." + meant + "?)";
    msg += "; the options are " + known + ".";
    const std::string id = std::string(layout_.name) + ":unknownOption";
    mexWarnMsgIdAndTxt(id.c_str(), "%s", msg.c_str());
  }

  const Layout& layout_;
};

// ---- Inputs of the core ------------------------------------------------------------

// The number of intervals of an exclusion list (0 for an empty one).
inline short listCount(const mxArray* a) {
  return mxGetNumberOfElements(a) == 0 ? short(0) : short(mxGetN(a));
}

inline const float* imageData(const mxArray* a) { return static_cast<const float*>(mxGetData(a)); }
inline short* listData(const mxArray* a) { return static_cast<short*>(mxGetData(a)); }

// An exclusion list's values (int16 or int32, as the contract allows), in
// 32 bits: first, last of each interval.
inline std::vector<std::int32_t> listValues(const mxArray* a) {
  const std::size_t k = mxGetNumberOfElements(a);
  std::vector<std::int32_t> out;
  if (k == 0) return out;
  if ((mxGetClassID(a) == mxINT32_CLASS)) {
    const std::int32_t* d = static_cast<const std::int32_t*>(mxGetData(a));
    out.assign(d, d + k);
  } else {
    const short* d = listData(a);
    out.assign(d, d + k);
  }
  return out;
}

// Whether some image of the call has more frames than 16 bits count: the
// exact search's lo and hi are then int32 (else int16, as the best-first
// search's).
inline bool longFrames(const Layout& layout, mxArray const** prhs) {
  for (int k = 0; k < layout.images; ++k)
    if (mxGetN(prhs[k]) > 32768) return true;
  return false;
}

// The exact search's inputs of a call that passed the contract: its images,
// L and T, and (for a module with lists) each list in 32 bits.
inline exact::Inputs exactInputs(const Layout& layout, const Params& p, mxArray const** prhs) {
  exact::Inputs in;
  for (int k = 0; k < layout.images; ++k) in.img[k] = imageData(prhs[k]);
  in.M = int(mxGetM(prhs[0]));
  in.n = int(mxGetN(prhs[0]) - 1);
  in.L = p.L.n.value;
  in.T = p.T.n.value;
  if (layout.lists)
    for (int k = 0; k < layout.images; ++k) in.ex[k] = listValues(prhs[layout.images + k]);
  return in;
}

// ---- Interrupts -----------------------------------------------------------------------

#if defined(SOMRI_IN_MEMORY_HOST)

// The in-memory host keeps the caller's stop request with the call.
inline StopFn interruptPoll() { return &memhostInterruptPending; }

#else

// The real hosts' pending-interrupt flags, looked up at run time so that the
// same module needs no host library beyond mex:
// - GNU Octave: liboctave's C-linkage `octave_interrupt_state` (> 0: an
//   interrupt the interpreter has made pending) and `octave_signal_caught`
//   (non-zero: its handler caught a signal that the interpreter has not yet
//   handled). During a module call a Ctrl-C shows only in the second
//   (Octave 7), which other caught signals (SIGCHLD, SIGTERM, ...) set too,
//   so such a signal also stops a running search;
// - MATLAB: `utIsInterruptPending()`.
// Without a lookup (no dlfcn.h) or where neither host is found, no poll.
struct HostFlags {
  const volatile std::sig_atomic_t* octaveState = nullptr;
  const volatile std::sig_atomic_t* octaveCaught = nullptr;
  bool (*matlabPending)() = nullptr;
};

inline const HostFlags& hostFlags() {
  static const HostFlags flags = [] {
    HostFlags f;
#if defined(SOMRI_LOOKUP_HOST_INTERRUPT)
    f.octaveState = static_cast<const volatile std::sig_atomic_t*>(
        dlsym(RTLD_DEFAULT, "octave_interrupt_state"));
    f.octaveCaught = static_cast<const volatile std::sig_atomic_t*>(
        dlsym(RTLD_DEFAULT, "octave_signal_caught"));
    f.matlabPending = reinterpret_cast<bool (*)()>(dlsym(RTLD_DEFAULT, "utIsInterruptPending"));
#endif
    return f;
  }();
  return flags;
}

inline bool hostInterruptPending() {
  const HostFlags& f = hostFlags();
  return (f.octaveState && *f.octaveState > 0) || (f.octaveCaught && *f.octaveCaught != 0) ||
         (f.matlabPending && f.matlabPending());
}

// The poll handed to the searches: nullptr where the host has no flag.
inline StopFn interruptPoll() {
  const HostFlags& f = hostFlags();
  return f.octaveState || f.octaveCaught || f.matlabPending ? &hostInterruptPending : nullptr;
}

#endif

// ---- Outputs ---------------------------------------------------------------------------

// R and info of one call, created into the two output slots, and how many
// rounds have been written into them.
class Outputs {
 public:
  // Creates R (fields "lo", "hi", "lb") and info (field "nIter"; with the
  // exact search also "exact" and "bound") as 1 x nRes structure arrays. A
  // negative nRes gives 1 x 0. `sides` is 4 (pairs) or 6 (triples). `wide`:
  // the exact search's lo and hi are int32 (a call on longer images than
  // 16 bits count, longFrames), else int16.
  Outputs(mxArray* plhs[], short nRes, Search search, int sides, int& written, bool wide = false)
      : plhs_(plhs), sides_(sides), written_(written), wide_(wide) {
    const mwSize dims[2] = {1, mwSize(nRes < 0 ? 0 : nRes)};
    const char* rNames[3] = {"lo", "hi", "lb"};
    const char* iNames[3] = {"nIter", "exact", "bound"};
    plhs[0] = mxCreateStructArray(2, dims, 3, rNames);
    plhs[1] = mxCreateStructArray(2, dims, search == Search::Exact ? 3 : 1, iNames);
  }

  // Element j of R and info from the best-first search: lo and hi (int16,
  // 1 x sides), lb (single), nIter (int32), in this order. A round whose
  // region is no single candidate (lo ~= hi) was cut short by a limit and
  // is remembered for warnUnfinished.
  void write(int j, const short* lo, const short* hi, float lb, std::int32_t nIter) {
    if (std::memcmp(lo, hi, sizeof(short) * std::size_t(sides_)) != 0)
      unfinished_.push_back(Unfinished{j, nIter});
    set(plhs_[0], j, "lo", int16Row(lo));
    set(plhs_[0], j, "hi", int16Row(hi));
    set(plhs_[0], j, "lb", singleScalar(lb));
    set(plhs_[1], j, "nIter", int32Scalar(nIter));
    ++written_;
  }

  // Element j from the exact search: lo = hi = the candidate (int16, or
  // int32 when wide), lb its value; nIter the work units (int32, at most
  // 2^31 - 1: a larger count saturates), exact whether the round ran to its
  // end, bound the proven lower bound.
  void write(int j, const exact::Result& r) {
    set(plhs_[0], j, "lo", frameRow(r.tuple));
    set(plhs_[0], j, "hi", frameRow(r.tuple));
    set(plhs_[0], j, "lb", singleScalar(r.value));
    set(plhs_[1], j, "nIter", int32Scalar(std::int32_t(std::min<std::uint64_t>(r.work, INT32_MAX))));
    mxArray* e = mxCreateLogicalScalar(r.finished);
    set(plhs_[1], j, "exact", e);
    set(plhs_[1], j, "bound", singleScalar(r.bound));
    ++written_;
  }

  // After the best-first rounds: the warning "<module>:unfinished" when a
  // round ended at opt.maxIter or opt.maxMem before it reached a single
  // candidate, naming the rounds, the limit and the option that finishes
  // them. A host warning, never console text: the console stays as it is.
  void warnUnfinished(const char* module, const Options& o) const {
    if (unfinished_.empty()) return;
    std::string byIter, byMem;
    int nIter = 0, nMem = 0;
    for (const Unfinished& u : unfinished_) {
      const bool iter = std::uint32_t(u.nIter) >= o.maxIter;
      std::string& list = iter ? byIter : byMem;
      (iter ? nIter : nMem) += 1;
      if (!list.empty()) list += ", ";
      list += std::to_string(u.round + 1);
    }
    const int total = nIter + nMem;
    std::string msg = std::to_string(total) + (total == 1 ? " round" : " rounds") +
                      " of the best-first search ended before reaching a single candidate (";
    if (nIter) {
      msg += (nIter == 1 ? "round " : "rounds ") + byIter + " at opt.maxIter = " +
             std::to_string(o.maxIter);
    }
    if (nMem) {
      if (nIter) msg += "; ";
      msg += (nMem == 1 ? "round " : "rounds ") + byMem + " at the memory limit opt.maxMem";
    }
    msg += "): there R(k).lo ~= R(k).hi and R(k).lb is a lower bound of the region's values, not a "
           "distance. opt.search = 'exact' finishes every round";
    if (nIter) msg += " (or give a larger opt.maxIter)";
    msg += ".";
    const std::string id = std::string(module) + ":unfinished";
    mexWarnMsgIdAndTxt(id.c_str(), "%s", msg.c_str());
  }

 private:
  struct Unfinished {
    int round;            // from 0
    std::int32_t nIter;   // the round's iterations
  };

  static void set(mxArray* s, int j, const char* field, mxArray* v) {
    mxSetFieldByNumber(s, mwIndex(j), mxGetFieldNumber(s, field), v);
  }
  mxArray* int16Row(const short* v) const {
    mxArray* a = mxCreateNumericMatrix(1, mwSize(sides_), mxINT16_CLASS, mxREAL);
    std::memcpy(mxGetData(a), v, sizeof(short) * std::size_t(sides_));
    return a;
  }
  // An exact result's frames: int32 when wide_, else int16 (every frame of a
  // call on images of at most 32767 frames fits).
  mxArray* frameRow(const std::int32_t* v) const {
    if (wide_) {
      mxArray* a = mxCreateNumericMatrix(1, mwSize(sides_), mxINT32_CLASS, mxREAL);
      std::memcpy(mxGetData(a), v, sizeof(std::int32_t) * std::size_t(sides_));
      return a;
    }
    short t[6];
    for (int k = 0; k < sides_; ++k) t[k] = short(v[k]);
    return int16Row(t);
  }
  static mxArray* singleScalar(float v) {
    mxArray* a = mxCreateNumericMatrix(1, 1, mxSINGLE_CLASS, mxREAL);
    *static_cast<float*>(mxGetData(a)) = v;
    return a;
  }
  static mxArray* int32Scalar(std::int32_t v) {
    mxArray* a = mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL);
    *static_cast<std::int32_t*>(mxGetData(a)) = v;
    return a;
  }

  mxArray** plhs_;
  int sides_;
  int& written_;
  bool wide_ = false;
  std::vector<Unfinished> unfinished_;
};

// Ends an exact search's rounds: a stopped search leaves as the best-first
// search does (SearchStopped, caught by guardedCall).
inline int finishExact(exact::Outcome outcome, int found) {
  if (outcome == exact::Outcome::Stopped) throw SearchStopped{};
  return found;
}

// ---- The guard ---------------------------------------------------------------------------

// What follows the parameter line in every module, in this order: the
// options that could not be read refused, an unknown distance refused with
// the two "!!!" lines (`choices` is the list they show; false, and the call
// returns without outputs), then L and T, then the images and lists. True
// when the call may go on to its outputs.
inline bool acceptCall(const Layout& layout, const Params& p, const mxArray** prhs,
                       const char* choices) {
  const Contract contract(layout);
  contract.options(p);
  if (!acceptsDistance(layout, p.o.dist)) {
    texts::printRefusal(p.o.dist, choices);
    return false;
  }
  contract.numbers(p);
  contract.inputs(prhs, p);
  return true;
}

// Runs the body of one module call, body(written) with `written` the rounds
// the body has written so far, so that no C++ exception of the module's own
// leaves mexFunction:
// - running out of memory (std::bad_alloc, or a container asked to outgrow
//   what the library can address) ends the call with "<module>:outOfMemory",
//   saying how many rounds had been found (their results go with the failed
//   call: a host gives no outputs of a call that ends in an error);
// - a search stopped by the host's interrupt ends it with
//   "<module>:interrupted";
// - any other fault of the standard library ends it with "<module>:internal".
// All through the host's error routine. Stack unwinding has by then released
// the queues and buffers the call held; output arrays already created belong
// to the host, which releases them with the failed call.
//
// Only these types are caught, never all exceptions: the host's error
// routine itself leaves by an exception (the in-memory host's own type; in
// GNU Octave an std::runtime_error), which must pass through untouched.
template <typename Body>
void guardedCall(const char* module, Body&& body) {
  int written = 0;
  const char* id = nullptr;
  const char* text = nullptr;
  try {
    body(written);
    return;
  } catch (const std::bad_alloc&) {
    id = "outOfMemory";
    text = "out of memory: the call could not allocate what it needs";
  } catch (const std::length_error&) {
    id = "outOfMemory";
    text = "out of memory: a working buffer would exceed what can be addressed";
  } catch (const SearchStopped&) {
    id = "interrupted";
    text = "interrupted: the search was stopped at the caller's request (Ctrl-C); everything "
           "the call held has been released";
  } catch (const std::logic_error&) {
    id = "internal";
    text = "internal error: the search stopped on an inconsistent state; everything the call "
           "held has been released. Please report the call that caused it.";
  }
  // No allocation here: memory may still be short.
  char full[64];
  std::snprintf(full, sizeof full, "%s:%s", module, id);
  if (std::strcmp(id, "outOfMemory") == 0)
    mexErrMsgIdAndTxt(full,
                      "%s, after %d round(s) had been found; their results are lost with the "
                      "failed call, and everything it held has been released (try opt.maxMem, "
                      "a smaller opt.maxIter or T, or shorter sequences).",
                      text, written);
  mexErrMsgIdAndTxt(full, "%s", text);
}

}  // namespace somri::entry

#endif
