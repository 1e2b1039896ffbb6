// Call harness of the in-memory host: build host arrays, call a module as the
// host would, and get back its console text and either its two outputs or its
// error. Used by the C++ tests, the Python binding and the command line.
//
// Thread safety: each thread has its own console sink and call context, so
// independent calls may run on several threads at once. A call's interrupt
// flag may be set from any thread.
#ifndef SOMRI_HOST_HARNESS_H
#define SOMRI_HOST_HARNESS_H

#include "mex.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace somri::host {

struct ArrayDeleter {
  void operator()(mxArray* a) const { mxDestroyArray(a); }
};
// An owned host array (released with mxDestroyArray).
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

// ---- Builders (all real unless stated; data column-major) -----------------

// A rows x cols numeric, logical or char matrix of class `cls` whose element
// i is `re[i]` converted to the class's element type as the host converts:
// integers (and char) round to nearest, halves away from zero, saturate, NaN
// gives 0; single is the C++ conversion; logical is `re[i] != 0` (NaN is
// refused). `im`, when given, makes it complex (numeric classes only).
// REQUIRES: re.size() == rows*cols (and im->size() too); otherwise throws
// std::invalid_argument.
Array makeNumeric(mxClassID cls, std::size_t rows, std::size_t cols,
                  const std::vector<double>& re,
                  const std::vector<double>* im = nullptr);
Array makeSingle(std::size_t rows, std::size_t cols, const std::vector<float>& data);
Array makeInt16(std::size_t rows, std::size_t cols, const std::vector<short>& data);
Array makeScalar(double v, mxClassID cls = mxDOUBLE_CLASS);
Array makeEmpty(mxClassID cls = mxDOUBLE_CLASS);  // 0 x 0
Array makeText(const std::string& text);           // 1 x len char row (UTF-8 in; 0 x 0 when empty)
// A 1 x 1 structure with the fields in the order given (the structure takes
// ownership of the values).
Array makeStruct(std::vector<std::pair<std::string, Array>> fields);

// ---- Modules ---------------------------------------------------------------

using MexEntry = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// The entry point of a module by its host name ("somri2", "somri", "somri3"),
// or nullptr for an unknown name. Every module is linked into the host.
MexEntry findModule(const std::string& name);
// The host names of the modules, in the catalog's order (somri2, somri, somri3).
std::vector<std::string> linkedModules();

// A warning the module gave through mexWarnMsgIdAndTxt.
struct Warning {
  std::string id;        // e.g. "somri2:unknownOption"
  std::string message;
};

struct CallResult {
  std::string console;   // everything printed during the call
  std::vector<Warning> warnings;  // in the order given; never part of `console`
  bool failed = false;   // the call ended through the host's error routine
  std::string errorId;   // identifier given to mexErrMsgIdAndTxt ("" for mexErrMsgTxt)
  std::string error;     // the error message, without any host prefix
  Array outputs[2];      // output slots 1 and 2; null when not created
  bool hasOutputs() const { return outputs[0] != nullptr || outputs[1] != nullptr; }
};

// Called with each piece of console text as it is printed (on the calling
// thread). Used to stream console lines to a front end as they appear.
using ConsoleSink = void (*)(void* ctx, const char* text, std::size_t len);

// Calls `entry` with the given inputs and `nlhs` requested outputs, as the
// host would. Console text is collected into CallResult::console; when
// `sink` is given, it is passed to the sink as it is printed instead (and
// CallResult::console stays empty), so the caller decides how much of it to
// keep. Warnings are collected into CallResult::warnings. Outputs created by
// a call that then fails are released. Memory that the module allocated with
// mxMalloc/mxCalloc, and arrays it created without returning them, are
// released when the call ends.
//
// `interrupt`, when given, is this call's stop request: any thread may set
// it while the call runs; the module polls it (memhostInterruptPending) from
// the calling thread every few thousand iterations and then ends with the
// error "<module>:interrupted", everything released. The flag is only read,
// never reset; it must outlive the call.
CallResult call(MexEntry entry, const std::vector<const mxArray*>& args,
                int nlhs = 2, ConsoleSink sink = nullptr, void* sinkCtx = nullptr,
                const std::atomic<bool>* interrupt = nullptr);
// The same by module name. An unknown name throws std::invalid_argument.
CallResult call(const std::string& module, const std::vector<const mxArray*>& args,
                int nlhs = 2, ConsoleSink sink = nullptr, void* sinkCtx = nullptr,
                const std::atomic<bool>* interrupt = nullptr);
//
// Failures other than the host's error routine are reported the same way
// (failed = true, outputs released), with these identifiers:
//   "memhost:outOfMemory"  std::bad_alloc, or a host allocation that failed;
//   "memhost:cppException" any other C++ exception leaving the module;
//   "memhost:badUse"       a host routine misused (null array, index outside
//                          a structure, ...);
//   "memhost:badOutput"    an output slot holding an array the call did not
//                          create.
// The call's inputs are never released or taken over: an input handed back
// in an output slot, or stored into a structure, is copied.

// Live host arrays and live mxMalloc/mxCalloc blocks in the process, over
// all threads (diagnostics: tests check that calls leave nothing behind).
std::size_t liveArrayCount();
std::size_t liveBlockCount();

}  // namespace somri::host

#endif
