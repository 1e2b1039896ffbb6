// somri._core: the thin translation layer between Python and the in-memory
// host. It turns Python values into host arrays (keeping each value's class
// exactly), calls a module through somri::host::call with the GIL released,
// and turns the module's outputs back into Python values. Everything else
// (typed conversion, result objects, printing, exceptions) lives in the pure
// Python package.
//
// Python value -> host array (the raw rule, class kept as given):
//   None                      -> 0 x 0 double
//   bool                      -> 1 x 1 logical
//   int, float                -> 1 x 1 double (the host's literal rule)
//   str                       -> 1 x len char row
//   dict (str keys)           -> 1 x 1 structure, fields in the dict's order
//   list, tuple               -> numpy.asarray, integers and floats as double
//   numpy array or scalar     -> the class of its dtype (float64 double,
//                                float32 single, int8..uint64, bool logical,
//                                complex128/complex64 complex double/single);
//                                0-d -> 1 x 1, shape (k,) -> 1 x k, 2-d as is,
//                                more dimensions -> an N-d host array.
//                                Data are copied in column-major order
//                                whatever the array's order or strides.
// Anything else (object or text arrays, float16, ...) raises TypeError.
//
// Host array -> Python value:
//   null (empty field)        -> None
//   structure array           -> list of dicts, one per element; an element
//                                whose fields are all empty is None
//   1 x 1 numeric/logical     -> numpy scalar of the class's dtype
//   1 x k numeric/logical     -> 1-d numpy array
//   other numeric/logical     -> 2-d (or N-d) numpy array
//   char                      -> str
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include <pthread.h>

#include "host/harness.h"
#include "modules/catalog.h"

namespace py = pybind11;
using somri::host::Array;

namespace {

namespace catalog = somri::catalog;

bool isKnownModule(const std::string& name) {
  return catalog::findModule(name.c_str()) != nullptr;
}

std::string moduleNames() {
  std::string s;
  for (int k = 0; k < catalog::kModuleCount; ++k) {
    if (k) s += (k + 1 == catalog::kModuleCount) ? " or " : ", ";
    s += catalog::kModules[k].name;
  }
  return s;
}

// The numpy dtype character code ("f4", "i2", ...) of a host class, or ""
// for classes without a numeric layout.
struct ClassInfo {
  mxClassID cls;
  char kind;       // numpy kind: 'f', 'i', 'u', 'b'
  int itemsize;    // bytes of one (real) element
};

const ClassInfo kClasses[] = {
    {mxDOUBLE_CLASS, 'f', 8}, {mxSINGLE_CLASS, 'f', 4}, {mxINT8_CLASS, 'i', 1},
    {mxUINT8_CLASS, 'u', 1},  {mxINT16_CLASS, 'i', 2},  {mxUINT16_CLASS, 'u', 2},
    {mxINT32_CLASS, 'i', 4},  {mxUINT32_CLASS, 'u', 4}, {mxINT64_CLASS, 'i', 8},
    {mxUINT64_CLASS, 'u', 8}, {mxLOGICAL_CLASS, 'b', 1},
};

const ClassInfo* classOf(char kind, int itemsize) {
  for (const ClassInfo& c : kClasses)
    if (c.kind == kind && c.itemsize == itemsize) return &c;
  return nullptr;
}

const ClassInfo* infoOf(mxClassID cls) {
  for (const ClassInfo& c : kClasses)
    if (c.cls == cls) return &c;
  return nullptr;
}

py::dtype dtypeOf(const ClassInfo& c) {
  std::string code;
  code += (c.kind == 'b') ? '?' : c.kind;
  if (c.kind != 'b') code += std::to_string(c.itemsize);
  return py::dtype(code);
}

[[noreturn]] void badValue(const std::string& where, const std::string& what) {
  throw py::type_error(where + ": " + what);
}

Array toHost(py::handle v, const std::string& where, int depth);

// A numpy array to a host array of the class of its dtype.
Array arrayToHost(py::array a, const std::string& where) {
  py::module_ np = py::module_::import("numpy");
  const char kind = a.dtype().kind();
  const int itemsize = static_cast<int>(a.dtype().itemsize());
  const bool isComplex = (kind == 'c');
  const ClassInfo* info =
      isComplex ? classOf('f', itemsize / 2) : classOf(kind, itemsize);
  if (info == nullptr || (isComplex && info->kind != 'f'))
    badValue(where, "numpy dtype " + py::str(a.dtype()).cast<std::string>() +
                        " has no host class (expected float64, float32, a signed or "
                        "unsigned integer type, bool, complex128 or complex64)");

  std::vector<std::size_t> dims;
  if (a.ndim() == 0) {
    dims = {1, 1};
  } else if (a.ndim() == 1) {
    dims = {1, static_cast<std::size_t>(a.shape(0))};
  } else {
    for (py::ssize_t k = 0; k < a.ndim(); ++k) dims.push_back(static_cast<std::size_t>(a.shape(k)));
  }
  std::size_t numel = 1;
  for (std::size_t d : dims) numel *= d;

  // Column-major, native byte order, contiguous copies of the real and
  // imaginary parts.
  py::array re, im;
  if (isComplex) {
    re = np.attr("asfortranarray")(a.attr("real"), dtypeOf(*info));
    im = np.attr("asfortranarray")(a.attr("imag"), dtypeOf(*info));
  } else {
    re = np.attr("asfortranarray")(a, dtypeOf(*info));
  }

  // Outside a call the host tracks nothing: the array belongs to `out`.
  Array out(mxCreateNumericArray(dims.size(), dims.data(), info->cls,
                                 isComplex ? mxCOMPLEX : mxREAL));
  if (!out) throw std::runtime_error(where + ": the host could not create the array");
  if (mxGetElementSize(out.get()) != static_cast<std::size_t>(info->itemsize))
    throw std::runtime_error(where + ": host element size differs from numpy's");
  const std::size_t bytes = numel * static_cast<std::size_t>(info->itemsize);
  if (bytes) {
    std::memcpy(mxGetData(out.get()), re.data(), bytes);
    if (isComplex) std::memcpy(mxGetImagData(out.get()), im.data(), bytes);
  }
  return out;
}

Array toHost(py::handle v, const std::string& where, int depth) {
  if (depth > 32) badValue(where, "structures nested too deeply");
  if (v.is_none()) return somri::host::makeEmpty();
  if (py::isinstance<py::bool_>(v))
    return somri::host::makeNumeric(mxLOGICAL_CLASS, 1, 1, {v.cast<bool>() ? 1.0 : 0.0});
  if (py::isinstance<py::int_>(v)) {
    const double d = PyLong_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      badValue(where, "integer too large for a double");
    }
    return somri::host::makeScalar(d);
  }
  if (py::isinstance<py::float_>(v)) return somri::host::makeScalar(v.cast<double>());
  if (py::isinstance<py::str>(v)) return somri::host::makeText(v.cast<std::string>());
  if (py::isinstance<py::dict>(v)) {
    std::vector<std::pair<std::string, Array>> fields;
    for (auto item : py::reinterpret_borrow<py::dict>(v)) {
      if (!py::isinstance<py::str>(item.first))
        badValue(where, "structure field names must be str, got " +
                            py::str(py::type::handle_of(item.first)).cast<std::string>());
      std::string name = item.first.cast<std::string>();
      fields.emplace_back(name, toHost(item.second, where + "." + name, depth + 1));
    }
    return somri::host::makeStruct(std::move(fields));
  }
  py::module_ np = py::module_::import("numpy");
  if (py::isinstance<py::list>(v) || py::isinstance<py::tuple>(v)) {
    py::array a = np.attr("asarray")(v);
    const char kind = a.dtype().kind();
    if (kind == 'i' || kind == 'u' || kind == 'f')
      a = np.attr("asarray")(v, py::dtype("f8"));
    else if (kind != 'b' && kind != 'c')
      badValue(where, "a list must hold numbers or booleans");
    return arrayToHost(a, where);
  }
  if (py::isinstance<py::array>(v) || py::isinstance(v, np.attr("generic")))
    return arrayToHost(np.attr("asarray")(v), where);
  badValue(where, "cannot pass a value of type " +
                      py::str(py::type::handle_of(v)).cast<std::string>() +
                      " to the host (expected a number, str, dict, None or numpy array)");
}

py::object fromHost(const mxArray* a) {
  if (a == nullptr) return py::none();
  if (mxIsStruct(a)) {
    const std::size_t n = mxGetNumberOfElements(a);
    const int nf = mxGetNumberOfFields(a);
    py::list elems;
    for (std::size_t i = 0; i < n; ++i) {
      py::dict d;
      bool any = false;
      for (int f = 0; f < nf; ++f) {
        const mxArray* v = mxGetFieldByNumber(a, i, f);
        py::object o = (v == nullptr || mxIsEmpty(v)) ? py::object(py::none()) : fromHost(v);
        if (!o.is_none()) any = true;
        d[py::str(mxGetFieldNameByNumber(a, f))] = o;
      }
      if (any)
        elems.append(d);
      else
        elems.append(py::none());
    }
    return std::move(elems);
  }
  if (mxIsChar(a)) {
    const std::size_t n = mxGetNumberOfElements(a);
    const mxChar* c = static_cast<const mxChar*>(mxGetData(a));
    std::u16string s(c, c + n);
    return py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF16(
        reinterpret_cast<const char*>(s.data()), static_cast<py::ssize_t>(2 * n), "replace", nullptr));
  }
  const ClassInfo* info = infoOf(mxGetClassID(a));
  if (info == nullptr) return py::none();  // cells etc.: never produced by the modules
  const std::size_t nd = mxGetNumberOfDimensions(a);
  const mwSize* dimp = mxGetDimensions(a);
  std::vector<py::ssize_t> dims(dimp, dimp + nd);
  std::vector<py::ssize_t> shape, strides;
  if (nd == 2 && dims[0] == 1) {
    shape = {dims[1]};
  } else {
    shape = dims;
  }
  py::ssize_t stride = info->itemsize;
  for (py::ssize_t s : shape) {
    strides.push_back(stride);
    stride *= s;
  }
  py::dtype dt = dtypeOf(*info);
  py::array re(dt, shape, strides);
  const std::size_t bytes = mxGetNumberOfElements(a) * static_cast<std::size_t>(info->itemsize);
  if (bytes) std::memcpy(re.mutable_data(), mxGetData(a), bytes);
  py::object out = re;
  if (mxIsComplex(a)) {
    py::array im(dt, shape, strides);
    if (bytes) std::memcpy(im.mutable_data(), mxGetImagData(a), bytes);
    py::module_ np = py::module_::import("numpy");
    py::object c = np.attr("empty")(py::tuple(py::cast(shape)),
                                    info->itemsize == 4 ? "complex64" : "complex128", "F");
    c.attr("real") = re;
    c.attr("imag") = im;
    out = c;
  }
  // A 1 x 1 value becomes a numpy scalar (shape (1,) here).
  if (mxGetNumberOfElements(a) == 1 && shape.size() == 1) return out.attr("__getitem__")(0);
  return out;
}

// The console text of one call. Each piece is handed on to the Python
// callable `write` (when given) as it is printed: the module runs without
// the GIL, and each piece takes the GIL for the callable only; a Python
// exception raised by the callable stops further echoing and is raised
// again after the call. The text is also kept for the caller, bounded so
// that a long verbose search cannot grow memory by its printing: the first
// cap / 2 bytes as printed, then the last complete lines that fit in the
// other half; lines dropped between the two are replaced by one note.
struct Console {
  py::object write;
  bool broken = false;
  std::exception_ptr error;

  std::size_t cap = 0;  // 0: keep everything
  std::string head;
  bool headFull = false;
  std::string partial;  // the current line, once the head is full
  std::deque<std::string> tail;
  std::size_t tailBytes = 0;
  std::size_t droppedLines = 0;
  std::size_t droppedBytes = 0;

  void keep(const char* text, std::size_t len) {
    if (!headFull && (cap == 0 || head.size() + len <= cap / 2)) {
      head.append(text, len);
      return;
    }
    headFull = true;
    partial.append(text, len);
    std::size_t start = 0;
    for (std::size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
      tail.emplace_back(partial, start, nl + 1 - start);
      tailBytes += nl + 1 - start;
    }
    partial.erase(0, start);
    const std::size_t room = cap - cap / 2;
    while (!tail.empty() && tailBytes + partial.size() > room) {
      tailBytes -= tail.front().size();
      droppedBytes += tail.front().size();
      ++droppedLines;
      tail.pop_front();
    }
    if (partial.size() > room) {  // one endless line: drop what came so far
      droppedBytes += partial.size();
      partial.clear();
    }
  }

  std::string text() const {
    std::string out = head;
    if (droppedBytes) {
      if (!out.empty() && out.back() != '\n') out += '\n';
      out += "[somri: " + std::to_string(droppedLines) + " console lines (" + std::to_string(droppedBytes) +
             " bytes) dropped here; the whole text went to the console as it was printed when streamed]\n";
    }
    for (const std::string& line : tail) out += line;
    return out + partial;
  }
};

void consoleSink(void* ctx, const char* text, std::size_t len) {
  Console* s = static_cast<Console*>(ctx);
  s->keep(text, len);
  if (s->broken || s->write.is_none()) return;
  py::gil_scoped_acquire gil;
  try {
    s->write(py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(text, static_cast<py::ssize_t>(len), "replace")));
  } catch (...) {
    s->broken = true;
    s->error = std::current_exception();
  }
}

py::str decode(const std::string& s) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(s.data(), static_cast<py::ssize_t>(s.size()), "replace"));
}

// The type of call()'s result: a tuple that can carry attributes.
py::object rawResultType() {
  static py::object type = [] {
    py::dict ns;
    ns["__doc__"] = "(console, failed, error_id, error, out1, out2), with the call's warnings "
                    "as .warnings: a list of (identifier, message) pairs.";
    ns["__module__"] = "somri._core";
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
        "RawResult", py::make_tuple(py::reinterpret_borrow<py::object>(
                         reinterpret_cast<PyObject*>(&PyTuple_Type))),
        ns);
  }();
  return type;
}

// The thread that runs the main thread's module calls. Made on first use
// and kept (a new thread per call would cost more than a small search); it
// waits on its condition variable while idle and is never joined. A forked
// child has no such thread, so the child forgets it (pthread_atfork) and
// makes its own.
class CallThread {
 public:
  // The process's call thread; nullptr when it is busy (a call made from a
  // signal handler while the main thread waits for another one).
  static CallThread* acquire() {
    static const bool registered = [] {
      pthread_atfork(nullptr, nullptr, [] { instance() = nullptr; });
      return true;
    }();
    (void)registered;
    CallThread*& t = instance();
    if (t == nullptr) t = new CallThread;  // leaked on purpose: it outlives every call
    if (t->busy) return nullptr;
    t->busy = true;
    return t;
  }

  // Starts `fn` on the thread.
  void start(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(m_);
    job_ = std::move(fn);
    done_ = false;
    cv_.notify_all();
  }
  // Waits at most `slice` for the job to end; true when it has.
  bool waitFor(std::chrono::milliseconds slice) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, slice, [&] { return done_; });
  }
  void release() { busy = false; }

 private:
  CallThread() {
    std::thread([this] { loop(); }).detach();
  }
  static CallThread*& instance() {
    static CallThread* t = nullptr;
    return t;
  }
  void loop() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return static_cast<bool>(job_); });
      std::function<void()> fn = std::move(job_);
      job_ = nullptr;
      lock.unlock();
      fn();
      lock.lock();
      done_ = true;
      cv_.notify_all();
    }
  }

  bool busy = false;  // touched by the main thread only (with the GIL)
  std::mutex m_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool done_ = true;
};

// Whether this is Python's main thread (asked each time: after a fork from
// another thread, that thread is the child's main thread). REQUIRES: the GIL.
bool onMainThread() {
  static py::object* mainThread = new py::object(py::module_::import("threading").attr("main_thread"));
  return PyThread_get_thread_ident() == (*mainThread)().attr("ident").cast<unsigned long>();
}

// Runs `job(stop)` so that Ctrl-C can stop it. On the main thread (the only
// one Python runs signal handlers on) the job runs on the call thread while
// this thread, the GIL released, waits for it in slices of at most 100 ms;
// between slices it takes the GIL and runs Python's pending signal handlers
// (PyErr_CheckSignals). When one raises (KeyboardInterrupt for Ctrl-C), it
// sets `stop`, which the module polls and then ends through its error path,
// and waits for the call to end. On any other thread the job runs right
// there, the GIL released (no signal reaches it). Returns true when a
// handler raised; its exception is then the pending Python error. The job's
// own exceptions are passed on after it ended. The job must not take the
// GIL except through gil_scoped_acquire (the console sink does so).
template <class Job>
bool runInterruptibly(Job&& job) {
  std::atomic<bool> stop{false};
  std::exception_ptr error;
  auto guarded = [&] {
    try {
      job(stop);
    } catch (...) {
      error = std::current_exception();
    }
  };
  const bool mainThread = onMainThread();
  CallThread* worker = mainThread ? CallThread::acquire() : nullptr;
  if (worker == nullptr && mainThread) {
    // A call from a signal handler while the call thread is busy: a thread
    // of its own, joined below.
    std::thread own(guarded);
    py::gil_scoped_release nogil;
    own.join();
  } else if (worker == nullptr) {
    py::gil_scoped_release nogil;
    guarded();
  }
  if (worker == nullptr) {
    if (error) std::rethrow_exception(error);
    return false;
  }
  worker->start(guarded);
  bool raised = false;
  for (;;) {
    bool finished;
    {
      py::gil_scoped_release nogil;
      finished = worker->waitFor(std::chrono::milliseconds(100));
    }
    if (finished) break;
    if (!raised && PyErr_CheckSignals() != 0) {
      raised = true;
      stop.store(true);
    }
  }
  worker->release();
  if (error && !raised) std::rethrow_exception(error);
  return raised;
}

py::object callModule(const std::string& module, py::sequence args, int nlhs, py::object write,
                      std::size_t consoleCap) {
  if (!isKnownModule(module))
    throw py::value_error("unknown module '" + module + "' (expected " + moduleNames() + ")");
  somri::host::MexEntry entry = somri::host::findModule(module);
  if (entry == nullptr)
    throw py::value_error("module '" + module + "' is not built into this package");
  if (nlhs < 0 || nlhs > 2) throw py::value_error("nlhs must be 0, 1 or 2");

  // Inputs are copied into host arrays while the GIL is held.
  std::vector<Array> owned;
  owned.reserve(py::len(args));
  std::size_t k = 0;
  for (py::handle v : args) {
    ++k;
    owned.push_back(toHost(v, "argument " + std::to_string(k), 0));
  }
  std::vector<const mxArray*> in;
  for (const Array& a : owned) in.push_back(a.get());

  Console console;
  console.write = write;
  console.cap = consoleCap;
  somri::host::CallResult r;
  const bool interrupted = runInterruptibly([&](std::atomic<bool>& stop) {
    r = somri::host::call(entry, in, nlhs, &consoleSink, &console, &stop);
  });
  // A signal handler's exception (KeyboardInterrupt for SIGINT) is pending:
  // raise it, whatever the call gave.
  if (interrupted) throw py::error_already_set();
  if (console.error) std::rethrow_exception(console.error);
  owned.clear();
  // The six values as a tuple (so that unpacking them keeps working), and
  // the call's warnings as its attribute `warnings`: a list of
  // (identifier, message) pairs in the order the module gave them.
  py::list warnings;
  for (const somri::host::Warning& w : r.warnings)
    warnings.append(py::make_tuple(decode(w.id), decode(w.message)));
  py::object result = rawResultType()(py::make_tuple(
      decode(console.text()), r.failed, decode(r.errorId), decode(r.error),
      fromHost(r.outputs[0].get()), fromHost(r.outputs[1].get())));
  result.attr("warnings") = warnings;
  return result;
}

py::list availableModules() {
  py::list out;
  for (const catalog::Module& m : catalog::kModules)
    if (somri::host::findModule(m.name) != nullptr) out.append(m.name);
  return out;
}

// The catalog as plain Python data (lists and dicts of str, int, bool), in
// the catalog's order.
py::dict catalogData() {
  py::list modules;
  for (const catalog::Module& m : catalog::kModules) {
    py::list dists;
    for (int k = 0; k < m.nDistances; ++k) dists.append(m.distances[k]);
    py::dict d;
    d["name"] = m.name;
    d["sequences"] = m.sequences;
    d["lists"] = m.lists;
    d["distances"] = dists;
    d["list_rule"] = m.listRule;
    modules.append(d);
  }
  py::list options;
  for (const catalog::Option& o : catalog::kOptions) {
    py::dict d;
    d["name"] = o.name;
    d["kind"] = o.kind;
    d["module_default"] = o.moduleDefault;
    d["front_default"] = o.frontDefault;
    d["doc"] = o.doc;
    options.append(d);
  }
  py::dict out;
  out["modules"] = modules;
  out["options"] = options;
  out["max_threads"] = catalog::kMaxThreads;
  return out;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "Low-level binding of the somri modules through the in-memory host.";
  // The result type of call(), by its name here so that its values pickle.
  m.attr("RawResult") = rawResultType();
  m.def("modules", &availableModules,
        "Names of the modules linked into this build, in the catalog's order.");
  m.def("catalog", &catalogData,
        "catalog() -> {'modules': [{name, sequences, lists, distances, list_rule}],\n"
        "              'options': [{name, kind, module_default, front_default, doc}]}\n\n"
        "The modules, the distances each accepts (in the order its entry point compares\n"
        "a name) and the options with their module and front-end defaults (\"\" = leave\n"
        "the field out), as the core defines them.");
  m.def("call", &callModule, py::arg("module"), py::arg("args"), py::arg("nlhs") = 2,
        py::arg("write") = py::none(), py::arg("console_cap") = std::size_t(1) << 20,
        "call(module, args, nlhs=2, write=None) -> (console, failed, error_id, error, out1, out2)\n\n"
        "The result is a tuple with one attribute more, .warnings: the warnings the module\n"
        "gave (a list of (identifier, message) pairs, e.g. ('somri2:unknownOption', ...)).\n\n"
        "Calls a module with the Python values in `args` (each converted to a host array\n"
        "of the class its type gives) and returns what the host saw. The GIL is released\n"
        "during the search. When `write` is a callable, console text is passed to it as it\n"
        "is printed (the GIL is taken for each piece). The console returned keeps at most\n"
        "`console_cap` bytes (0: no cap): the first half as printed, then the last lines\n"
        "that fit, with a note counting the lines dropped between.");
}
