// Call harness of the in-memory host: builders, module lookup and the call
// itself (see harness.h).
#include "host/harness.h"

#include "memhost_internal.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

// Entry points of the modules, renamed for the in-memory build (each module's
// object is part of this library).
extern "C" void somri2_mexFunction(int, mxArray*[], int, const mxArray*[]);
extern "C" void somri_mexFunction(int, mxArray*[], int, const mxArray*[]);
extern "C" void somri3_mexFunction(int, mxArray*[], int, const mxArray*[]);

namespace somri::host {

namespace {

// Ties a module's lookup name to its renamed entry point.
struct ModuleEntry {
  const char* name;
  MexEntry entry;
};

// The table is a function-local static, so the returned pointer stays valid for the whole run. A
// new module needs an extern declaration above and a row here, and its name belongs in the error
// text of the call overload that takes a module name.
const ModuleEntry* modules(std::size_t* count) {
  static const ModuleEntry table[] = {
      {"somri2", &somri2_mexFunction},
      {"somri", &somri_mexFunction},
      {"somri3", &somri3_mexFunction},
  };
  *count = sizeof table / sizeof table[0];
  return table;
}

// The host's conversion of a double to an integer class: round to nearest
// with halves away from zero, saturate, NaN gives 0.
template <typename T>
T toInteger(double v) {
  // NaN has to go first: it compares false with both bounds and would reach the cast, which is
  // undefined for NaN.
  if (std::isnan(v)) return 0;
  v = std::round(v);
  const double lo = static_cast<double>(std::numeric_limits<T>::min());
  // For 64-bit types the maximum has no exact double: 2^63-1 becomes 2^63. The >= test below
  // therefore also catches v == 2^63, which would overflow in the cast. For int16, 40000 gives
  // 32767 and -2.5 rounds to -3.
  const double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (v <= lo) return std::numeric_limits<T>::min();
  if (v >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// dst must have room for src.size() elements of T. Floating types are cast directly and so keep
// NaN and infinities; integer types go through toInteger.
template <typename T>
void fill(void* dst, const std::vector<double>& src) {
  T* out = static_cast<T*>(dst);
  for (std::size_t i = 0; i < src.size(); ++i) {
    if constexpr (std::is_floating_point_v<T>) {
      out[i] = static_cast<T>(src[i]);
    } else {
      out[i] = toInteger<T>(src[i]);
    }
  }
}

void fillAs(mxClassID cls, void* dst, const std::vector<double>& src) {
  // With no values dst is not touched, so it may be null for an array without elements.
  if (src.empty()) return;
  switch (cls) {
    case mxDOUBLE_CLASS: fill<double>(dst, src); break;
    case mxSINGLE_CLASS: fill<float>(dst, src); break;
    case mxINT8_CLASS: fill<std::int8_t>(dst, src); break;
    case mxUINT8_CLASS: fill<std::uint8_t>(dst, src); break;
    case mxINT16_CLASS: fill<std::int16_t>(dst, src); break;
    case mxUINT16_CLASS: fill<std::uint16_t>(dst, src); break;
    case mxINT32_CLASS: fill<std::int32_t>(dst, src); break;
    case mxUINT32_CLASS: fill<std::uint32_t>(dst, src); break;
    case mxINT64_CLASS: fill<std::int64_t>(dst, src); break;
    case mxUINT64_CLASS: fill<std::uint64_t>(dst, src); break;
    // Characters are converted as unsigned 16-bit integers, so values saturate to 0..65535.
    case mxCHAR_CLASS: fill<char16_t>(dst, src); break;
    case mxLOGICAL_CLASS: {
      mxLogical* out = static_cast<mxLogical*>(dst);
      for (std::size_t i = 0; i < src.size(); ++i) {
        // Callers that may hold NaN must replace it beforehand, as the fuzz harness does in
        // fillValues. Other nonzero values, infinities included, become true, and -0.0 becomes
        // false.
        if (std::isnan(src[i])) throw std::invalid_argument("makeNumeric: NaN cannot be converted to logical");
        out[i] = src[i] != 0;
      }
      break;
    }
    // Classes without numeric elements are left as the host created them.
    default: break;
  }
}

std::size_t checkedCount(const char* fn, std::size_t rows, std::size_t cols) {
  // Dividing avoids the wrap-around that the product itself could suffer, and the cols test avoids
  // dividing by zero. With 64-bit sizes, 2^63 rows and 2 columns exceed the limit of 2^63-1 and
  // are refused.
  if (cols != 0 && rows > std::numeric_limits<std::size_t>::max() / cols)
    throw std::invalid_argument(std::string(fn) + ": size overflows");
  return rows * cols;
}

}  // namespace

// ---- Builders ------------------------------------------------------------------

Array makeNumeric(mxClassID cls, std::size_t rows, std::size_t cols, const std::vector<double>& re,
                  const std::vector<double>* im) {
  const std::size_t n = checkedCount("makeNumeric", rows, cols);
  // The count must match exactly, because fillAs writes as many elements as the vector holds
  // without looking at the size of the array.
  if (re.size() != n)
    throw std::invalid_argument("makeNumeric: " + std::to_string(re.size()) + " values for a " +
                                std::to_string(rows) + "x" + std::to_string(cols) + " matrix");
  if (im && im->size() != n)
    throw std::invalid_argument("makeNumeric: " + std::to_string(im->size()) +
                                " imaginary values for a " + std::to_string(rows) + "x" +
                                std::to_string(cols) + " matrix");
  // Class and complexity are checked by the host routine itself.
  Array a(mxCreateNumericMatrix(rows, cols, cls, im ? mxCOMPLEX : mxREAL));
  fillAs(cls, mxGetData(a.get()), re);
  if (im) fillAs(cls, mxGetImagData(a.get()), *im);
  return a;
}

Array makeSingle(std::size_t rows, std::size_t cols, const std::vector<float>& data) {
  if (data.size() != checkedCount("makeSingle", rows, cols))
    throw std::invalid_argument("makeSingle: " + std::to_string(data.size()) + " values for a " +
                                std::to_string(rows) + "x" + std::to_string(cols) + " matrix");
  Array a(mxCreateNumericMatrix(rows, cols, mxSINGLE_CLASS, mxREAL));
  // The copy is skipped when empty because data() of an empty vector may be null, which memcpy
  // does not accept. The values are taken in the host's column-major order.
  if (!data.empty()) std::memcpy(mxGetData(a.get()), data.data(), data.size() * sizeof(float));
  return a;
}

Array makeInt16(std::size_t rows, std::size_t cols, const std::vector<short>& data) {
  if (data.size() != checkedCount("makeInt16", rows, cols))
    throw std::invalid_argument("makeInt16: " + std::to_string(data.size()) + " values for a " +
                                std::to_string(rows) + "x" + std::to_string(cols) + " matrix");
  Array a(mxCreateNumericMatrix(rows, cols, mxINT16_CLASS, mxREAL));
  if (!data.empty()) std::memcpy(mxGetData(a.get()), data.data(), data.size() * sizeof(short));
  return a;
}

Array makeScalar(double v, mxClassID cls) { return makeNumeric(cls, 1, 1, {v}); }

Array makeEmpty(mxClassID cls) {
  // Structure arrays have their own creation routine; this one gets no fields.
  if (cls == mxSTRUCT_CLASS) return Array(mxCreateStructMatrix(0, 0, 0, nullptr));
  return Array(mxCreateNumericMatrix(0, 0, cls, mxREAL));
}

Array makeText(const std::string& text) {
  // c_str() hands over a C string, so the text would be cut at an embedded NUL without notice.
  if (text.find('\0') != std::string::npos)
    throw std::invalid_argument("makeText: the text holds a NUL character");
  return Array(mxCreateString(text.c_str()));
}

Array makeStruct(std::vector<std::pair<std::string, Array>> fields) {
  // These pointers refer to the strings inside fields, which must stay unchanged until the
  // structure has been created.
  std::vector<const char*> names;
  names.reserve(fields.size());
  for (const auto& f : fields) names.push_back(f.first.c_str());
  if (fields.size() > static_cast<std::size_t>(INT_MAX)) throw std::invalid_argument("makeStruct: too many fields");
  // Empty and duplicate names are refused by the host routine.
  Array s(mxCreateStructMatrix(1, 1, static_cast<int>(fields.size()), names.data()));
  // release() passes the value to the structure, so the Array no longer frees it. A null Array is
  // skipped and its field stays as created.
  for (std::size_t f = 0; f < fields.size(); ++f)
    if (fields[f].second) mxSetFieldByNumber(s.get(), 0, static_cast<int>(f), fields[f].second.release());
  return s;
}

// ---- Modules ---------------------------------------------------------------------

MexEntry findModule(const std::string& name) {
  std::size_t n;
  const ModuleEntry* t = modules(&n);
  for (std::size_t i = 0; i < n; ++i)
    if (name == t[i].name) return t[i].entry;
  // Names are compared exactly, including case; callers must check for null.
  return nullptr;
}

std::vector<std::string> linkedModules() {
  std::size_t n;
  const ModuleEntry* t = modules(&n);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(t[i].name);
  return out;
}

// Misuse by the caller throws std::invalid_argument before the module runs, whereas errors raised
// by the module are reported in the CallResult.
CallResult call(MexEntry entry, const std::vector<const mxArray*>& args, int nlhs, ConsoleSink sink,
                void* sinkCtx, const std::atomic<bool>* interrupt) {
  if (!entry) throw std::invalid_argument("call: no entry point given");
  if (nlhs < 0) throw std::invalid_argument("call: negative number of outputs");
  if (args.size() > static_cast<std::size_t>(INT_MAX)) throw std::invalid_argument("call: too many inputs");
  for (std::size_t i = 0; i < args.size(); ++i)
    if (!args[i]) throw std::invalid_argument("call: input argument " + std::to_string(i + 1) + " is null");

  CallResult r;
  // The module may write output slots 1 and 2 whatever nlhs says.
  std::vector<mxArray*> slots(static_cast<std::size_t>(std::max(2, nlhs)), nullptr);
  // The entry point takes a pointer to modifiable slots, which the const args vector cannot
  // supply, hence the copy.
  std::vector<const mxArray*> prhs(args);
  // A later failure overwrites an earlier one, so the result carries the id and message of the
  // last.
  auto fail = [&r](const char* id, std::string message) {
    r.failed = true;
    r.errorId = id;
    r.error = std::move(message);
  };
  {
    // The frame lives until the end of this block, so it covers the module run and the handover of
    // outputs. Console text is collected in r.console only when no sink is given.
    detail::CallFrame frame(args, sink ? nullptr : &r.console, sink, sinkCtx, &r.warnings, interrupt);
    try {
      entry(nlhs, slots.data(), static_cast<int>(prhs.size()), prhs.empty() ? nullptr : prhs.data());
    } catch (const detail::HostError& e) {
      fail("", "");
      r.errorId = e.id;
      r.error = e.message;
    } catch (const std::bad_alloc&) {
      // std::bad_alloc derives from std::exception, so this handler must come before the general
      // one or the failure would be reported as memhost:cppException.
      fail("memhost:outOfMemory", "out of memory: the module failed to allocate (std::bad_alloc)");
    } catch (const std::exception& e) {
      fail("memhost:cppException", std::string("the module ended with a C++ exception: ") + e.what());
    } catch (...) {
      fail("memhost:cppException", "the module ended with an unknown C++ exception");
    }
    // Only the first two slots reach the caller; anything else the module
    // put into further slots is released with the call's temporaries.
    std::vector<mxArray*> first(slots.begin(), slots.begin() + 2);
    std::vector<mxArray*> kept;
    // Stays -1 unless finish reports a slot, counted from 0; the message below counts from 1, so 0
    // is named as slot 1.
    int bad = -1;
    try {
      kept = frame.finish(first, !r.failed, &bad);
    } catch (const detail::HostError& e) {
      // Copying an output failed; the frame releases everything on exit.
      fail(e.id.c_str(), e.message);
      kept.clear();
    } catch (const std::bad_alloc&) {
      fail("memhost:outOfMemory", "out of memory while handing over the outputs");
      kept.clear();
    }
    if (bad >= 0)
      fail("memhost:badOutput",
           "output slot " + std::to_string(bad + 1) + " holds an array that this call did not create");
    // Ownership moves to the result here. If kept has fewer than two entries, the remaining
    // outputs stay null.
    for (std::size_t k = 0; k < kept.size() && k < 2; ++k) r.outputs[k].reset(kept[k]);
  }
  return r;
}

CallResult call(const std::string& module, const std::vector<const mxArray*>& args, int nlhs,
                ConsoleSink sink, void* sinkCtx, const std::atomic<bool>* interrupt) {
  // An unknown name throws instead of giving a failed CallResult, so a misspelt module is not
  // mistaken for a module error.
  if (MexEntry e = findModule(module)) return call(e, args, nlhs, sink, sinkCtx, interrupt);
  throw std::invalid_argument("unknown module \"" + module + "\" (known: somri2, somri, somri3)");
}

// Callers can detect leaks by comparing these counts before and after a call, once the arguments
// and the CallResult have been released, as the fuzz harness does.
std::size_t liveArrayCount() { return detail::liveArrayCount(); }
std::size_t liveBlockCount() { return detail::liveBlockCount(); }

}  // namespace somri::host
