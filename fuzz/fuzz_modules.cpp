// libFuzzer harness: one module (SOMRI_FUZZ_MODULE) called through the
// in-memory host with an argument list decoded from the fuzz input: any
// number of arguments, of any class, shape and value (NaN, Inf, negative,
// huge), option structures with odd field types, text with odd characters.
//
// Every call must end either normally or through the host's error routine,
// never by a crash, a sanitizer report or a leak; in addition:
// - a failed call creates no outputs and fails with a fixed message or an
//   identifier of the module's own (never "<module>:internal", never one of
//   the host's "memhost:" identifiers, which mean the module misused the
//   host or let an exception escape);
// - a call that returns creates both outputs or neither, as 1 x k structures;
// - every host array and memory block of the call is released.
//
// The search is kept short so that runs explore inputs rather than long
// searches: when any array has more than kSmallCols columns, an option
// maxIter outside 0..kIterCap becomes kIterCap and an nRes above kResCap
// becomes kResCap (NaN and -Inf stay, they are refused before any search).
//
// Input format (bytes; reading past the end gives zeros), see decodeValue:
//   nargs % 12, nlhs % 4, then one value per argument.
#include "host/harness.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef SOMRI_FUZZ_MODULE
#error "SOMRI_FUZZ_MODULE must name the module under test"
#endif

namespace {

namespace h = somri::host;

constexpr std::size_t kSmallCols = 16;
constexpr double kIterCap = 2000;
constexpr double kResCap = 3;
constexpr std::size_t kMaxElements = std::size_t(1) << 18;

class Bytes {
 public:
  Bytes(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  std::uint8_t u8() { return i_ < n_ ? p_[i_++] : 0; }
  std::uint16_t u16() { return std::uint16_t(u8() | (u8() << 8)); }

 private:
  const std::uint8_t* p_;
  std::size_t n_, i_ = 0;
};

const double kSpecial[] = {
    NAN, INFINITY, -INFINITY, -1, -2, 0.5, 2.9, -2.9, -0.0, 1e-300, 32766, 32767, 32768, 32769,
    -32767, -32768, -32769, 65535, 65536, 65537, 2147483647.0, 2147483648.0, -2147483648.0,
    -2147483649.0, 4294967295.0, 4294967296.0, 1e10, 9223372036854775807.0,
    9.3e18, -9.3e18, 1.8446744073709552e19, 1e300, -1e300, 1000, 10000, 100000, 1e7};
constexpr int kSpecialCount = int(sizeof kSpecial / sizeof kSpecial[0]);

// A value: codes below 64 are the small integers 0..63, the others index
// the table of awkward values.
double value(std::uint8_t c) { return c < 64 ? double(c) : kSpecial[(c - 64) % kSpecialCount]; }

const std::size_t kDims[] = {0, 1, 2, 3, 33, 64, 100, 32767, 32768, 32769, 65536, 65537};

// A dimension: codes below 200 give 0..23, the others odd sizes.
std::size_t dim(std::uint8_t c) { return c < 200 ? c % 24 : kDims[(c - 200) % 12]; }

const char* const kDistNames[] = {"l1", "l2", "X2", "int", "kl", "inner", "cross", "cos",
                                  "L1", "",   "l1 ", "chi", "intersection"};
const char* const kFieldNames[] = {"maxIter", "nRes", "dist", "isVerbose", "maxiter", "x"};

const mxClassID kClasses[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT16_CLASS,  mxINT32_CLASS,
                              mxLOGICAL_CLASS, mxUINT8_CLASS, mxINT8_CLASS,   mxUINT16_CLASS,
                              mxUINT32_CLASS,  mxINT64_CLASS, mxUINT64_CLASS, mxCHAR_CLASS};

struct Decoder {
  explicit Decoder(Bytes b) : in(b) {}
  Bytes in;
  std::size_t maxCols = 0;
  std::vector<mxArray*> optionStructs;  // structures whose option fields may be capped

  void shape(std::size_t& rows, std::size_t& cols) {
    rows = dim(in.u8());
    cols = dim(in.u8());
    if (rows != 0 && rows * cols > kMaxElements) cols = kMaxElements / rows;
    if (cols > maxCols) maxCols = cols;
  }

  // Fills `n` elements of class `cls` at `dst` from value codes, converted
  // as the host converts (saturating, NaN to 0 for integers).
  void fillValues(mxArray* a, std::size_t n, bool imag) {
    void* dst = imag ? mxGetImagData(a) : mxGetData(a);
    if (!dst) return;
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = value(in.u8());
    h::Array tmp;
    const mxClassID cls = mxGetClassID(a);
    if (cls == mxLOGICAL_CLASS) {
      for (double& x : v) x = (x != 0 && !std::isnan(x)) ? 1 : 0;
    }
    tmp = h::makeNumeric(cls, 1, n, v);
    std::memcpy(dst, mxGetData(tmp.get()), n * mxGetElementSize(a));
  }

  // A single-precision integral image (cumulative sums of small increments
  // over the columns), optionally with one defect.
  mxArray* image(bool defect) {
    std::size_t rows, cols;
    shape(rows, cols);
    mxArray* a = mxCreateNumericMatrix(rows, cols, mxSINGLE_CLASS, mxREAL);
    float* d = static_cast<float*>(mxGetData(a));
    for (std::size_t j = 1; j < cols; ++j)
      for (std::size_t i = 0; i < rows; ++i) d[j * rows + i] = d[(j - 1) * rows + i] + float(in.u8() % 8);
    if (defect && rows * cols > 0) {
      const std::size_t at = in.u16() % (rows * cols);
      const float bad[] = {NAN, INFINITY, -INFINITY, -1.0f, -1e30f};
      d[at] = bad[in.u8() % 5];
    }
    return a;
  }

  mxArray* text() {
    const std::uint8_t c = in.u8();
    if (c < 200) return mxCreateString(kDistNames[c % (sizeof kDistNames / sizeof kDistNames[0])]);
    // Raw UTF-16 units, NUL and lone surrogates included.
    const std::size_t n = in.u8() % 12;
    const mwSize dims[2] = {1, n};
    mxArray* a = mxCreateCharArray(2, dims);
    mxChar* d = mxGetChars(a);
    for (std::size_t i = 0; i < n; ++i) d[i] = mxChar(in.u16());
    return a;
  }

  mxArray* optionValue(int field, int depth) {
    const std::uint8_t c = in.u8();
    if (c >= 240 && depth < 2) return decodeValue(depth + 1);
    if (field == 2) return mxCreateString(kDistNames[c % (sizeof kDistNames / sizeof kDistNames[0])]);
    if (field == 3 && c >= 200) return mxCreateLogicalScalar(c & 1);
    return mxCreateDoubleScalar(value(c));
  }

  mxArray* options(std::size_t m, std::size_t n, int depth) {
    const int want = in.u8() % 7;
    std::vector<const char*> names;
    std::vector<int> which;
    for (int f = 0; f < want; ++f) {
      const int k = in.u8() % 6;
      bool dup = false;
      for (int w : which) dup = dup || w == k;
      if (dup) continue;
      which.push_back(k);
      names.push_back(kFieldNames[k]);
    }
    mxArray* s = mxCreateStructMatrix(m, n, int(names.size()), names.data());
    for (std::size_t e = 0; e < m * n; ++e)
      for (std::size_t f = 0; f < which.size(); ++f)
        mxSetFieldByNumber(s, e, int(f), optionValue(which[f], depth));
    optionStructs.push_back(s);
    return s;
  }

  mxArray* decodeValue(int depth) {
    switch (in.u8() % 14) {
      case 0:
      case 1:
        return image(false);
      case 2:
        return image(true);
      case 3: {  // a numeric matrix of any class, possibly complex
        const mxClassID cls = kClasses[in.u8() % 12];
        std::size_t rows, cols;
        shape(rows, cols);
        const bool cplx = cls != mxLOGICAL_CLASS && cls != mxCHAR_CLASS && (in.u8() & 1);
        mxArray* a = cls == mxLOGICAL_CLASS ? mxCreateLogicalMatrix(rows, cols)
                     : cls == mxCHAR_CLASS
                         ? [&] {
                             const mwSize d[2] = {rows, cols};
                             return mxCreateCharArray(2, d);
                           }()
                         : mxCreateNumericMatrix(rows, cols, cls, cplx ? mxCOMPLEX : mxREAL);
        const std::size_t n = rows * cols;
        if (n <= 4096 && cls != mxCHAR_CLASS) {
          fillValues(a, n, false);
          if (cplx) fillValues(a, n, true);
        }
        return a;
      }
      case 4:
        return mxCreateDoubleScalar(value(in.u8()));
      case 5: {  // a scalar of another class
        const mxClassID cls = kClasses[in.u8() % 11];
        mxArray* a = cls == mxLOGICAL_CLASS ? mxCreateLogicalMatrix(1, 1)
                                            : mxCreateNumericMatrix(1, 1, cls, mxREAL);
        fillValues(a, 1, false);
        return a;
      }
      case 6:
        return text();
      case 7:
        return options(1, 1, depth);
      case 8: {  // a structure array of another size
        const std::size_t sizes[][2] = {{0, 0}, {1, 0}, {1, 2}, {2, 2}};
        const auto& sz = sizes[in.u8() % 4];
        return options(sz[0], sz[1], depth);
      }
      case 9: {  // an empty array of some class and shape
        const std::size_t shapes[][2] = {{0, 0}, {0, 3}, {3, 0}, {2, 0}, {1, 0}};
        const auto& sz = shapes[in.u8() % 5];
        const mxClassID cls = kClasses[in.u8() % 12];
        if (cls == mxCHAR_CLASS) {
          const mwSize d[2] = {sz[0], sz[1]};
          return mxCreateCharArray(2, d);
        }
        if (in.u8() & 1) return mxCreateStructMatrix(sz[0], sz[1], 0, nullptr);
        return mxCreateNumericMatrix(sz[0], sz[1], cls, mxREAL);
      }
      case 10: {  // an exclusion list: int16, 2 x k, raw 16-bit values
        const std::size_t k = in.u8() % 6;
        mxArray* a = mxCreateNumericMatrix(2, k, mxINT16_CLASS, mxREAL);
        std::int16_t* d = static_cast<std::int16_t*>(mxGetData(a));
        for (std::size_t i = 0; i < 2 * k; ++i) d[i] = std::int16_t(in.u16());
        return a;
      }
      case 11: {  // a 3-D single array
        const mwSize dims[3] = {dim(in.u8()) % 4, dim(in.u8()) % 6, mwSize(1 + in.u8() % 3)};
        return mxCreateNumericArray(3, dims, mxSINGLE_CLASS, mxREAL);
      }
      case 12: {  // almost a list: int16 of 1 or 3 rows, int32 of 2 rows, or many columns
        const int form = in.u8() % 4;
        const std::size_t k = form == 3 ? 32768 : in.u8() % 5;
        const std::size_t rows = form == 0 ? 1 : form == 1 ? 3 : 2;
        const mxClassID cls = form == 2 ? mxINT32_CLASS : mxINT16_CLASS;
        mxArray* a = mxCreateNumericMatrix(rows, k, cls, mxREAL);
        if (k <= 8) fillValues(a, rows * k, false);
        return a;
      }
      default:
        return text();
    }
  }
};

// Keeps the search short when an image is long (see the file comment).
void capWork(const Decoder& d) {
  if (d.maxCols <= kSmallCols) return;
  for (mxArray* s : d.optionStructs) {
    for (std::size_t e = 0; e < mxGetNumberOfElements(s); ++e) {
      if (mxArray* f = mxGetField(s, e, "maxIter")) {
        if ((mxIsNumeric(f) || mxIsLogical(f)) && mxGetNumberOfElements(f) > 0) {
          const double x = mxGetScalar(f);
          if (!std::isnan(x) && x != -INFINITY && !(x >= 0 && x <= kIterCap))
            mxSetField(s, e, "maxIter", mxCreateDoubleScalar(kIterCap));
        }
      }
      if (mxArray* f = mxGetField(s, e, "nRes")) {
        if ((mxIsNumeric(f) || mxIsLogical(f)) && mxGetNumberOfElements(f) > 0) {
          const double x = mxGetScalar(f);
          if (x > kResCap && x != INFINITY) mxSetField(s, e, "nRes", mxCreateDoubleScalar(kResCap));
        }
      }
    }
  }
}

[[noreturn]] void bug(const char* what, const h::CallResult& r) {
  std::fprintf(stderr, "\n*** %s: %s\n*** id \"%s\": %s\n*** console (first 2000 chars):\n%.2000s\n",
               SOMRI_FUZZ_MODULE, what, r.errorId.c_str(), r.error.c_str(), r.console.c_str());
  std::abort();
}

bool isFixedMessage(const std::string& m) {
  return m == "S1 must be a real 2D matrix." || m == "S2 must be a real 2D matrix." ||
         m == "S3 must be a real 2D matrix." || m == "The input sequences must have the same length";
}

void checkOutput(const mxArray* a, const char* what, const h::CallResult& r) {
  if (!a) bug(what, r);
  if (!mxIsStruct(a) || mxGetNumberOfDimensions(a) != 2 || mxGetM(a) != 1) bug(what, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const h::MexEntry entry = h::findModule(SOMRI_FUZZ_MODULE);
  if (!entry) std::abort();
  const std::size_t arrays0 = h::liveArrayCount(), blocks0 = h::liveBlockCount();
  {
    Decoder d(Bytes(data, size));
    const int nargs = d.in.u8() % 12;
    const int nlhs = d.in.u8() % 4;
    std::vector<h::Array> owned;
    std::vector<const mxArray*> args;
    for (int i = 0; i < nargs; ++i) {
      owned.emplace_back(d.decodeValue(0));
      args.push_back(owned.back().get());
    }
    capWork(d);

    const h::CallResult r = h::call(entry, args, nlhs);
    static const bool show = std::getenv("SOMRI_FUZZ_SHOW") != nullptr;
    if (show)  // to look at what an input does: SOMRI_FUZZ_SHOW=1 fuzz_<module> <file>
      std::fprintf(stderr, "--- %d arguments, console:\n%s--- failed=%d id=\"%s\" %s\n", nargs,
                   r.console.c_str(), int(r.failed), r.errorId.c_str(), r.error.c_str());
    const std::string own = std::string(SOMRI_FUZZ_MODULE) + ":";
    if (r.failed) {
      if (r.hasOutputs()) bug("a failed call left outputs", r);
      if (r.errorId.empty()) {
        if (!isFixedMessage(r.error)) bug("an error without identifier that is no fixed message", r);
      } else if (r.errorId.compare(0, own.size(), own) != 0) {
        bug("an error of the host, not of the module", r);
      } else if (r.errorId == own + "internal" || r.errorId == own + "outOfMemory") {
        bug("an internal fault or an allocation failure", r);
      }
      if (r.error.empty()) bug("an empty error message", r);
    } else if (r.hasOutputs()) {
      checkOutput(r.outputs[0].get(), "R is not a 1 x k structure", r);
      checkOutput(r.outputs[1].get(), "info is not a 1 x k structure", r);
      if (mxGetN(r.outputs[0].get()) != mxGetN(r.outputs[1].get())) bug("R and info differ in size", r);
    }
  }
  if (h::liveArrayCount() != arrays0 || h::liveBlockCount() != blocks0) {
    std::fprintf(stderr, "\n*** %s: host arrays or blocks left behind (%zu -> %zu arrays, %zu -> %zu blocks)\n",
                 SOMRI_FUZZ_MODULE, arrays0, h::liveArrayCount(), blocks0, h::liveBlockCount());
    std::abort();
  }
  return 0;
}
