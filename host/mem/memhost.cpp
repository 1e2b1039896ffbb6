// In-memory host: host arrays, structure arrays, memory, console and error
// exit, with the semantics the modules rely on from the real hosts.
//
// Ownership model:
// - Outside a call, every array belongs to whoever created it.
// - During a call (a CallFrame is active on the thread), every array created
//   and every mxMalloc/mxCalloc block is recorded in the call's frame. When
//   the call ends, the arrays handed back in the output slots are kept (with
//   everything their structures own); every other array created during the
//   call that no structure owns, and every block not mxFree'd, is released.
// - A structure owns the values stored in its fields: mxSetFieldByNumber
//   hands the value over (destroying the field's previous value), and
//   mxDestroyArray on a structure destroys its fields.
#include "mex.h"
#include "memhost_internal.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

struct mxArray_tag {
  mxClassID cls = mxUNKNOWN_CLASS;
  std::vector<mwSize> dims;        // at least 2; no trailing singleton beyond the second
  std::size_t numel = 0;
  bool complex = false;
  void* re = nullptr;              // numeric, logical and char data (null when empty)
  void* im = nullptr;              // imaginary part of a complex array (null when empty)
  std::vector<std::string> names;  // structure: field names in order
  std::vector<mxArray*> fields;    // structure: numel * names.size(), element after element
  mxArray* parent = nullptr;       // the structure that owns this array, if any
  std::uint64_t call = 0;          // serial of the call that created it; 0 outside a call
};

using somri::host::detail::CallFrame;
using somri::host::detail::ConsoleFn;
using somri::host::detail::HostError;

struct somri::host::detail::CallFrame::State {
  std::uint64_t serial = 0;
  State* prev = nullptr;
  std::unordered_set<mxArray*> arrays;  // created during this call and still alive
  std::unordered_set<void*> blocks;     // mxMalloc'd during this call and not freed
  std::vector<const mxArray*> inputs;
  std::string* console = nullptr;
  ConsoleFn sink = nullptr;
  void* sinkCtx = nullptr;
  std::vector<somri::host::Warning>* warnings = nullptr;
  const std::atomic<bool>* interrupt = nullptr;
  bool finished = false;
};

namespace {

using Frame = CallFrame::State;

std::atomic<std::size_t> g_liveArrays{0};
std::atomic<std::size_t> g_liveBlocks{0};
std::atomic<std::uint64_t> g_callSerial{0};
thread_local Frame* tl_frame = nullptr;

// Misuse of a host routine: ends the call like a host error when inside a
// call, otherwise throws std::invalid_argument to the C++ caller.
[[noreturn]] void misuse(const char* fn, const std::string& what) {
  std::string msg = std::string(fn) + ": " + what;
  if (tl_frame) throw HostError{"memhost:badUse", msg};
  throw std::invalid_argument(msg);
}

[[noreturn]] void outOfMemory(const char* fn, const std::string& what) {
  if (tl_frame) throw HostError{"memhost:outOfMemory", std::string(fn) + ": out of memory (" + what + ")"};
  throw std::bad_alloc();
}

const mxArray* need(const char* fn, const mxArray* a) {
  if (!a) misuse(fn, "null array");
  return a;
}

std::size_t elementSize(mxClassID c) {
  switch (c) {
    case mxLOGICAL_CLASS: return sizeof(mxLogical);
    case mxCHAR_CLASS: return sizeof(mxChar);
    case mxDOUBLE_CLASS: return sizeof(double);
    case mxSINGLE_CLASS: return sizeof(float);
    case mxINT8_CLASS:
    case mxUINT8_CLASS: return 1;
    case mxINT16_CLASS:
    case mxUINT16_CLASS: return 2;
    case mxINT32_CLASS:
    case mxUINT32_CLASS: return 4;
    case mxINT64_CLASS:
    case mxUINT64_CLASS: return 8;
    case mxSTRUCT_CLASS:
    case mxCELL_CLASS: return sizeof(mxArray*);
    default: return 0;
  }
}

const char* className(mxClassID c) {
  switch (c) {
    case mxCELL_CLASS: return "cell";
    case mxSTRUCT_CLASS: return "struct";
    case mxLOGICAL_CLASS: return "logical";
    case mxCHAR_CLASS: return "char";
    case mxVOID_CLASS: return "void";
    case mxDOUBLE_CLASS: return "double";
    case mxSINGLE_CLASS: return "single";
    case mxINT8_CLASS: return "int8";
    case mxUINT8_CLASS: return "uint8";
    case mxINT16_CLASS: return "int16";
    case mxUINT16_CLASS: return "uint16";
    case mxINT32_CLASS: return "int32";
    case mxUINT32_CLASS: return "uint32";
    case mxINT64_CLASS: return "int64";
    case mxUINT64_CLASS: return "uint64";
    case mxFUNCTION_CLASS: return "function_handle";
    default: return "unknown";
  }
}

bool isNumericClass(mxClassID c) { return c >= mxDOUBLE_CLASS && c <= mxUINT64_CLASS; }
bool isDataClass(mxClassID c) { return isNumericClass(c) || c == mxLOGICAL_CLASS || c == mxCHAR_CLASS; }

std::string dimsText(const std::vector<mwSize>& d) {
  std::string s;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i) s += 'x';
    s += std::to_string(d[i]);
  }
  return s;
}

// Dimensions as the host keeps them: fewer than 2 are padded (0 dimensions
// give 0 x 0, 1 gives n x 1), a size that is negative as a signed value
// counts as 0, trailing singletons beyond the second are dropped.
std::vector<mwSize> normalDims(const char* fn, mwSize ndim, const mwSize* dims) {
  if (static_cast<mwSignedIndex>(ndim) < 0) misuse(fn, "negative number of dimensions");
  if (ndim > 0 && !dims) misuse(fn, "null dimension vector");
  std::vector<mwSize> d;
  try {
    d.reserve(ndim < 2 ? 2 : ndim);
  } catch (const std::exception&) {
    outOfMemory(fn, "dimension vector");
  }
  for (mwSize i = 0; i < ndim; ++i) {
    mwSize v = dims[i];
    d.push_back(static_cast<mwSignedIndex>(v) < 0 ? 0 : v);
  }
  if (d.empty()) d = {0, 0};
  if (d.size() == 1) d.push_back(1);
  while (d.size() > 2 && d.back() == 1) d.pop_back();
  return d;
}

std::size_t countElements(const char* fn, const std::vector<mwSize>& d) {
  std::size_t n = 1;
  for (mwSize v : d) {
    if (v != 0 && n > std::numeric_limits<std::size_t>::max() / v) outOfMemory(fn, dimsText(d) + " elements");
    n *= v;
  }
  return n;
}

void track(mxArray* a) {
  ++g_liveArrays;
  if (tl_frame) {
    a->call = tl_frame->serial;
    try {
      tl_frame->arrays.insert(a);
    } catch (const std::exception&) {
      // Leave it untracked rather than fail: it is then simply not released
      // at the end of the call.
    }
  }
}

// Forgets `a` in the frame (current or enclosing) that created it.
void untrack(mxArray* a) {
  for (Frame* f = tl_frame; f; f = f->prev) {
    if (f->serial == a->call) {
      f->arrays.erase(a);
      return;
    }
  }
}

mxArray* newArray(const char* fn, mxClassID cls, std::vector<mwSize> dims, bool complex,
                  std::size_t nfields = 0) {
  std::size_t n = countElements(fn, dims);
  std::size_t es = elementSize(cls);
  std::string what = dimsText(dims) + " " + className(cls) + " array";
  if (isDataClass(cls) && es != 0 && n > std::numeric_limits<std::size_t>::max() / es) outOfMemory(fn, what);
  if (cls == mxSTRUCT_CLASS && nfields != 0 && n > std::numeric_limits<std::size_t>::max() / sizeof(mxArray*) / nfields)
    outOfMemory(fn, what);
  std::unique_ptr<mxArray> a;
  bool failed = false;
  try {
    a.reset(new mxArray);
    a->cls = cls;
    a->dims = std::move(dims);
    a->numel = n;
    a->complex = complex;
    if (cls == mxSTRUCT_CLASS) {
      a->names.reserve(nfields);
      a->fields.assign(n * nfields, nullptr);
    }
  } catch (const std::exception&) {  // bad_alloc, length_error
    failed = true;
  }
  if (failed) outOfMemory(fn, what);
  if (isDataClass(cls) && n > 0) {
    a->re = std::calloc(n, es);
    if (!a->re) outOfMemory(fn, what);
    if (complex) {
      a->im = std::calloc(n, es);
      if (!a->im) {
        std::free(a->re);
        outOfMemory(fn, what);
      }
    }
  }
  mxArray* p = a.release();
  track(p);
  return p;
}

// Frees `a` and everything it owns, without touching its parent's slot.
void destroyTree(mxArray* a) {
  for (mxArray*& c : a->fields) {
    if (c) {
      c->parent = nullptr;
      destroyTree(c);
      c = nullptr;
    }
  }
  std::free(a->re);
  std::free(a->im);
  untrack(a);
  --g_liveArrays;
  delete a;
}

void detach(mxArray* a) {
  if (mxArray* p = a->parent) {
    for (mxArray*& c : p->fields)
      if (c == a) c = nullptr;
    a->parent = nullptr;
  }
}

bool treeContains(const mxArray* root, const mxArray* a) {
  if (root == a) return true;
  for (const mxArray* c : root->fields)
    if (c && treeContains(c, a)) return true;
  return false;
}

// True when `a` is one of the current call's inputs or held inside one.
// Only compares addresses, so it is safe for any pointer.
bool isInputPart(const Frame* f, const mxArray* a) {
  if (!f) return false;
  for (const mxArray* in : f->inputs)
    if (in && treeContains(in, a)) return true;
  return false;
}

mxArray* duplicateTree(const mxArray* a) {
  mxArray* d = newArray("mxDuplicateArray", a->cls, a->dims, a->complex, a->names.size());
  std::size_t bytes = a->numel * elementSize(a->cls);
  if (a->re) std::memcpy(d->re, a->re, bytes);
  if (a->im) std::memcpy(d->im, a->im, bytes);
  d->names = a->names;
  for (std::size_t k = 0; k < a->fields.size(); ++k) {
    if (a->fields[k]) {
      mxArray* c;
      try {
        c = duplicateTree(a->fields[k]);
      } catch (...) {
        mxDestroyArray(d);
        throw;
      }
      // A duplicate made during a call belongs to `d`, not to the frame's roots.
      d->fields[k] = c;
      c->parent = d;
    }
  }
  return d;
}

template <typename T>
double firstAs(const mxArray* a) {
  T v;
  std::memcpy(&v, a->re, sizeof v);
  return static_cast<double>(v);
}

void* trackedAlloc(const char* fn, std::size_t n, std::size_t size, bool zero) {
  if (size != 0 && n > std::numeric_limits<std::size_t>::max() / size) {
    if (tl_frame) outOfMemory(fn, "size overflow");
    return nullptr;
  }
  std::size_t bytes = n * size;
  void* p = zero ? std::calloc(bytes ? n : 1, bytes ? size : 1) : std::malloc(bytes ? bytes : 1);
  if (!p) {
    // Inside a call the host ends the call; outside it, reports null.
    if (tl_frame) outOfMemory(fn, std::to_string(bytes) + " bytes");
    return nullptr;
  }
  ++g_liveBlocks;
  if (tl_frame) {
    try {
      tl_frame->blocks.insert(p);
    } catch (const std::exception&) {
      std::free(p);
      --g_liveBlocks;
      outOfMemory(fn, "block table");
    }
  }
  return p;
}

void emit(const char* text, std::size_t len) {
  if (Frame* f = tl_frame) {
    if (f->console) f->console->append(text, len);
    if (f->sink) f->sink(f->sinkCtx, text, len);
  } else {
    std::fwrite(text, 1, len, stdout);
  }
}

std::string vformat(const char* fmt, va_list ap) {
  if (!fmt) return std::string();
  char buf[512];
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  std::string out;
  if (n < 0) {
    va_end(ap2);
    return out;
  }
  if (static_cast<std::size_t>(n) < sizeof buf) {
    out.assign(buf, static_cast<std::size_t>(n));
  } else {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(&out[0], out.size(), fmt, ap2);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(ap2);
  return out;
}

[[noreturn]] void raise(const char* id, std::string message) {
  if (tl_frame) throw HostError{id ? id : "", std::move(message)};
  // No call to end: the C++ caller gets an ordinary exception.
  throw std::runtime_error(message);
}

void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string charText(const mxArray* a) {
  const mxChar* c = static_cast<const mxChar*>(a->re);
  std::string out;
  for (std::size_t i = 0; i < a->numel; ++i) {
    std::uint32_t u = c[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < a->numel && c[i + 1] >= 0xDC00 && c[i + 1] < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (static_cast<std::uint32_t>(c[i + 1]) - 0xDC00);
      ++i;
    }
    appendUtf8(out, u);
  }
  return out;
}

// UTF-8 to UTF-16; a byte that does not start a valid sequence stands for
// itself (Latin-1).
std::u16string utf16(const char* s) {
  std::u16string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    std::uint32_t c = *p;
    int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (c >= 0xF8) extra = 0;
    bool ok = extra > 0;
    for (int k = 1; ok && k <= extra; ++k) ok = (p[k] & 0xC0) == 0x80;
    if (ok) {
      c &= (0x3F >> extra);
      for (int k = 1; k <= extra; ++k) c = (c << 6) | (p[k] & 0x3F);
      p += extra + 1;
    } else {
      ++p;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace

// ---- Call frames -------------------------------------------------------------

namespace somri::host::detail {

CallFrame::CallFrame(const std::vector<const mxArray*>& inputs, std::string* console,
                     ConsoleFn sink, void* sinkCtx, std::vector<Warning>* warnings,
                     const std::atomic<bool>* interrupt)
    : state_(new State) {
  state_->warnings = warnings;
  state_->interrupt = interrupt;
  state_->serial = ++g_callSerial;
  state_->prev = tl_frame;
  state_->inputs = inputs;
  state_->console = console;
  state_->sink = sink;
  state_->sinkCtx = sinkCtx;
  tl_frame = state_;
}

CallFrame::~CallFrame() {
  try {
    if (!state_->finished) finish({}, false, nullptr);
  } catch (...) {
    // Only the bookkeeping vector can fail here; what it did not reach
    // stays allocated rather than ending the process.
  }
  tl_frame = state_->prev;
  delete state_;
}

std::vector<mxArray*> CallFrame::finish(const std::vector<mxArray*>& slots, bool keep, int* badSlot) {
  State* s = state_;
  std::vector<mxArray*> kept(slots.size(), nullptr);
  std::unordered_set<mxArray*> keepSet;
  if (badSlot) *badSlot = -1;
  if (keep) {
    for (std::size_t k = 0; k < slots.size(); ++k) {
      mxArray* p = slots[k];
      if (!p) continue;
      bool made = s->arrays.count(p) != 0;
      if (made && !p->parent && !keepSet.count(p)) {
        // Created by the call and owned by nothing: handed over as it is.
      } else if (made || isInputPart(s, p)) {
        // The same array twice, a value held by a structure, or an input
        // handed back: the caller gets its own copy.
        p = duplicateTree(p);
      } else {
        if (badSlot) *badSlot = static_cast<int>(k);
        keep = false;
        break;
      }
      kept[k] = p;
      keepSet.insert(p);
    }
    if (!keep) {
      keepSet.clear();
      for (mxArray*& p : kept) p = nullptr;
    }
  }
  // Release every array of the call that nothing owns and that is not kept.
  std::vector<mxArray*> roots;
  for (mxArray* a : s->arrays)
    if (!a->parent && !keepSet.count(a)) roots.push_back(a);
  for (mxArray* a : roots) destroyTree(a);
  // What remains is owned by kept outputs (or by structures from outside the
  // call); it now simply belongs to its owner.
  s->arrays.clear();
  for (void* b : s->blocks) {
    std::free(b);
    --g_liveBlocks;
  }
  s->blocks.clear();
  s->finished = true;
  return kept;
}

std::size_t liveArrayCount() { return g_liveArrays.load(); }
std::size_t liveBlockCount() { return g_liveBlocks.load(); }

}  // namespace somri::host::detail

// ---- Queries -----------------------------------------------------------------

extern "C" {

bool mxIsComplex(const mxArray* a) { return need("mxIsComplex", a)->complex; }

mwSize mxGetNumberOfDimensions(const mxArray* a) { return need("mxGetNumberOfDimensions", a)->dims.size(); }

const mwSize* mxGetDimensions(const mxArray* a) { return need("mxGetDimensions", a)->dims.data(); }

std::size_t mxGetM(const mxArray* a) { return need("mxGetM", a)->dims[0]; }

std::size_t mxGetN(const mxArray* a) {
  need("mxGetN", a);
  std::size_t n = 1;
  for (std::size_t i = 1; i < a->dims.size(); ++i) n *= a->dims[i];
  return n;
}

std::size_t mxGetNumberOfElements(const mxArray* a) { return need("mxGetNumberOfElements", a)->numel; }

std::size_t mxGetElementSize(const mxArray* a) { return elementSize(need("mxGetElementSize", a)->cls); }

mxClassID mxGetClassID(const mxArray* a) { return need("mxGetClassID", a)->cls; }

const char* mxGetClassName(const mxArray* a) { return className(a ? a->cls : mxUNKNOWN_CLASS); }


bool mxIsEmpty(const mxArray* a) { return need("mxIsEmpty", a)->numel == 0; }
bool mxIsStruct(const mxArray* a) { return need("mxIsStruct", a)->cls == mxSTRUCT_CLASS; }
bool mxIsChar(const mxArray* a) { return need("mxIsChar", a)->cls == mxCHAR_CLASS; }
bool mxIsNumeric(const mxArray* a) { return isNumericClass(need("mxIsNumeric", a)->cls); }
bool mxIsLogical(const mxArray* a) { return need("mxIsLogical", a)->cls == mxLOGICAL_CLASS; }
bool mxIsSingle(const mxArray* a) { return need("mxIsSingle", a)->cls == mxSINGLE_CLASS; }
bool mxIsInt16(const mxArray* a) { return need("mxIsInt16", a)->cls == mxINT16_CLASS; }

// ---- Data access -------------------------------------------------------------

double* mxGetPr(const mxArray* a) { return static_cast<double*>(need("mxGetPr", a)->re); }
void* mxGetData(const mxArray* a) { return need("mxGetData", a)->re; }
void* mxGetImagData(const mxArray* a) { return need("mxGetImagData", a)->im; }
mxChar* mxGetChars(const mxArray* a) {
  return need("mxGetChars", a)->cls == mxCHAR_CLASS ? static_cast<mxChar*>(a->re) : nullptr;
}

double mxGetScalar(const mxArray* a) {
  need("mxGetScalar", a);
  if (a->numel == 0 || !a->re) return 0.0;
  switch (a->cls) {
    case mxDOUBLE_CLASS: return firstAs<double>(a);
    case mxSINGLE_CLASS: return firstAs<float>(a);
    case mxINT8_CLASS: return firstAs<std::int8_t>(a);
    case mxUINT8_CLASS: return firstAs<std::uint8_t>(a);
    case mxINT16_CLASS: return firstAs<std::int16_t>(a);
    case mxUINT16_CLASS: return firstAs<std::uint16_t>(a);
    case mxINT32_CLASS: return firstAs<std::int32_t>(a);
    case mxUINT32_CLASS: return firstAs<std::uint32_t>(a);
    case mxINT64_CLASS: return firstAs<std::int64_t>(a);
    case mxUINT64_CLASS: return firstAs<std::uint64_t>(a);
    case mxLOGICAL_CLASS: return firstAs<mxLogical>(a);
    case mxCHAR_CLASS: return firstAs<mxChar>(a);
    default: return 0.0;
  }
}

char* mxArrayToString(const mxArray* a) {
  if (need("mxArrayToString", a)->cls != mxCHAR_CLASS) return nullptr;
  std::string s = charText(a);
  char* out = static_cast<char*>(trackedAlloc("mxArrayToString", s.size() + 1, 1, false));
  if (!out) return nullptr;
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}


// ---- Structures --------------------------------------------------------------

int mxGetNumberOfFields(const mxArray* a) {
  need("mxGetNumberOfFields", a);
  return a->cls == mxSTRUCT_CLASS ? static_cast<int>(a->names.size()) : 0;
}

const char* mxGetFieldNameByNumber(const mxArray* a, int f) {
  need("mxGetFieldNameByNumber", a);
  if (a->cls != mxSTRUCT_CLASS || f < 0 || static_cast<std::size_t>(f) >= a->names.size()) return nullptr;
  return a->names[static_cast<std::size_t>(f)].c_str();
}

int mxGetFieldNumber(const mxArray* a, const char* name) {
  need("mxGetFieldNumber", a);
  if (a->cls != mxSTRUCT_CLASS || !name) return -1;
  for (std::size_t f = 0; f < a->names.size(); ++f)
    if (a->names[f] == name) return static_cast<int>(f);
  return -1;
}

mxArray* mxGetFieldByNumber(const mxArray* a, mwIndex i, int f) {
  need("mxGetFieldByNumber", a);
  if (a->cls != mxSTRUCT_CLASS || i >= a->numel || f < 0 || static_cast<std::size_t>(f) >= a->names.size())
    return nullptr;
  return a->fields[i * a->names.size() + static_cast<std::size_t>(f)];
}

mxArray* mxGetField(const mxArray* a, mwIndex i, const char* name) {
  int f = mxGetFieldNumber(need("mxGetField", a), name);
  return f < 0 ? nullptr : mxGetFieldByNumber(a, i, f);
}

void mxSetFieldByNumber(mxArray* a, mwIndex i, int f, mxArray* v) {
  const char* fn = "mxSetFieldByNumber";
  need(fn, a);
  if (a->cls != mxSTRUCT_CLASS) misuse(fn, std::string("not a structure array (class ") + mxGetClassName(a) + ")");
  if (i >= a->numel)
    misuse(fn, "element index " + std::to_string(i) + " outside a structure array of " +
                   std::to_string(a->numel) + " elements");
  if (f < 0 || static_cast<std::size_t>(f) >= a->names.size())
    misuse(fn, "field number " + std::to_string(f) + " outside a structure of " +
                   std::to_string(a->names.size()) + " fields");
  std::size_t k = i * a->names.size() + static_cast<std::size_t>(f);
  if (a->fields[k] == v) return;
  if (v) {
    for (const mxArray* p = a; p; p = p->parent)
      if (p == v) misuse(fn, "a structure cannot hold itself or a structure that holds it");
    if (isInputPart(tl_frame, v)) {
      // A call's inputs stay the caller's: the structure gets a copy.
      v = duplicateTree(v);
    } else {
      detach(v);  // an array is owned by one structure at a time
    }
  }
  mxArray* old = a->fields[k];
  a->fields[k] = v;
  if (v) v->parent = a;
  if (old) {
    old->parent = nullptr;
    destroyTree(old);
  }
}

void mxSetField(mxArray* a, mwIndex i, const char* name, mxArray* v) {
  int f = mxGetFieldNumber(need("mxSetField", a), name);
  if (f < 0) misuse("mxSetField", std::string("no field \"") + (name ? name : "") + "\"");
  mxSetFieldByNumber(a, i, f, v);
}

// ---- Creation and release ----------------------------------------------------

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity c) {
  const char* fn = "mxCreateNumericArray";
  if (!isDataClass(cls)) misuse(fn, "class " + std::to_string(static_cast<int>(cls)) + " is not a numeric class");
  if (c == mxCOMPLEX && !isNumericClass(cls))
    misuse(fn, std::string("a ") + (cls == mxCHAR_CLASS ? "char" : "logical") + " array cannot be complex");
  return newArray(fn, cls, normalDims(fn, ndim, dims), c == mxCOMPLEX);
}

mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID cls, mxComplexity c) {
  mwSize d[2] = {m, n};
  return mxCreateNumericArray(2, d, cls, c);
}


mxArray* mxCreateDoubleScalar(double v) {
  mxArray* a = mxCreateNumericMatrix(1, 1, mxDOUBLE_CLASS, mxREAL);
  *static_cast<double*>(a->re) = v;
  return a;
}

mxArray* mxCreateLogicalMatrix(mwSize m, mwSize n) { return mxCreateNumericMatrix(m, n, mxLOGICAL_CLASS, mxREAL); }


mxArray* mxCreateLogicalScalar(bool v) {
  mxArray* a = mxCreateLogicalMatrix(1, 1);
  *static_cast<mxLogical*>(a->re) = v;
  return a;
}

mxArray* mxCreateCharArray(mwSize ndim, const mwSize* dims) {
  return mxCreateNumericArray(ndim, dims, mxCHAR_CLASS, mxREAL);
}

mxArray* mxCreateString(const char* text) {
  std::u16string u = utf16(text ? text : "");
  mwSize d[2] = {u.empty() ? 0u : 1u, u.size()};
  mxArray* a = mxCreateNumericArray(2, d, mxCHAR_CLASS, mxREAL);
  if (!u.empty()) std::memcpy(a->re, u.data(), u.size() * sizeof(mxChar));
  return a;
}

mxArray* mxCreateStructArray(mwSize ndim, const mwSize* dims, int nfields, const char** names) {
  const char* fn = "mxCreateStructArray";
  if (nfields < 0) misuse(fn, "negative number of fields");
  if (nfields > 0 && !names) misuse(fn, "null field name list");
  std::vector<std::string> list;
  for (int f = 0; f < nfields; ++f) {
    if (!names[f] || !*names[f]) misuse(fn, "field " + std::to_string(f) + " has no name");
    for (const std::string& s : list)
      if (s == names[f]) misuse(fn, std::string("duplicate field name \"") + names[f] + "\"");
    list.emplace_back(names[f]);
  }
  mxArray* a = newArray(fn, mxSTRUCT_CLASS, normalDims(fn, ndim, dims), false, list.size());
  a->names = std::move(list);
  return a;
}

mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** names) {
  mwSize d[2] = {m, n};
  return mxCreateStructArray(2, d, nfields, names);
}

mxArray* mxDuplicateArray(const mxArray* a) { return duplicateTree(need("mxDuplicateArray", a)); }

void mxDestroyArray(mxArray* a) {
  if (!a) return;
  if (tl_frame) {
    // The call's inputs belong to the caller; a module cannot release them.
    if (isInputPart(tl_frame, a)) return;
  }
  detach(a);
  destroyTree(a);
}

void* mxMalloc(std::size_t n) { return trackedAlloc("mxMalloc", n, 1, false); }

void* mxCalloc(std::size_t n, std::size_t size) { return trackedAlloc("mxCalloc", n, size, true); }


void mxFree(void* p) {
  if (!p) return;
  for (Frame* f = tl_frame; f; f = f->prev)
    if (f->blocks.erase(p)) break;
  std::free(p);
  --g_liveBlocks;
}



// ---- Console and errors ------------------------------------------------------

int mexPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = vformat(format, ap);
  va_end(ap);
  emit(s.data(), s.size());
  return static_cast<int>(s.size());
}

void mexErrMsgTxt(const char* text) { raise("", text ? text : ""); }

void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = vformat(format, ap);
  va_end(ap);
  raise(id, std::move(s));
}


void mexWarnMsgIdAndTxt(const char* id, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = vformat(format, ap);
  va_end(ap);
  if (Frame* f = tl_frame) {
    // A warning is no console text: it travels with the call's result.
    if (f->warnings) f->warnings->push_back({id ? id : "", std::move(s)});
  } else {
    std::fprintf(stderr, "Warning: %s\n", s.c_str());
  }
}

bool memhostInterruptPending(void) {
  const Frame* f = tl_frame;
  return f && f->interrupt && f->interrupt->load(std::memory_order_relaxed);
}

}  // extern "C"
