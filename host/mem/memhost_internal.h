// Internals shared by the in-memory host (memhost.cpp) and the call harness
// (harness.cpp). Not for module code.
#ifndef SOMRI_HOST_MEM_MEMHOST_INTERNAL_H
#define SOMRI_HOST_MEM_MEMHOST_INTERNAL_H

#include "host/harness.h"
#include "mex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace somri::host::detail {

// Thrown by mexErrMsgTxt / mexErrMsgIdAndTxt (and by host routines misused
// during a call) to end the call. Deliberately not derived from
// std::exception, so that a module's own catch (const std::exception&)
// cannot swallow the host's error exit.
struct HostError {
  std::string id;
  std::string message;
};

using ConsoleFn = void (*)(void* ctx, const char* text, std::size_t len);

// One module call on the current thread. While a frame is active, arrays and
// mxMalloc blocks are tracked so that whatever the call does not hand back
// can be released when it ends. Frames nest (the previous one is restored).
class CallFrame {
 public:
  // `console` and `warnings` collect what the call prints and warns;
  // `interrupt`, when given, is the caller's request to stop, read by
  // memhostInterruptPending on this thread.
  CallFrame(const std::vector<const mxArray*>& inputs, std::string* console,
            ConsoleFn sink, void* sinkCtx, std::vector<Warning>* warnings,
            const std::atomic<bool>* interrupt);
  ~CallFrame();  // releases everything still tracked (as on failure)
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

  // Ends the call. For each non-null slot, keeps the array as an output:
  // an array created during the call is detached from any structure that
  // holds it; an input (or an array already kept for an earlier slot) is
  // duplicated. A slot holding an array this call does not know sets
  // `badSlot` to its index and keeps nothing. When `keep` is false every
  // output is released. All other arrays created during the call and every
  // mxMalloc block not freed are released. Returns the kept outputs (same
  // length as `slots`, null where nothing is kept).
  std::vector<mxArray*> finish(const std::vector<mxArray*>& slots, bool keep, int* badSlot);

  struct State;
  State* state() { return state_; }

 private:
  State* state_;
};

// Counts of live host arrays and live mxMalloc/mxCalloc blocks, over all
// threads (diagnostics for tests).
std::size_t liveArrayCount();
std::size_t liveBlockCount();

}  // namespace somri::host::detail

#endif
