// Reference calls of the three modules (tests/data/cases/*.json), each run
// through the in-memory host and compared exactly: console text, error,
// whether outputs exist, and every field of R and info to the bit.
#include "host/harness.h"
#include "modules/catalog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace h = somri::host;
using json = nlohmann::ordered_json;  // keeps the order of structure fields

// The catalog's modules, in its order: each has its reference calls
// (cases/<module>.json).
std::vector<const char*> modules() {
  std::vector<const char*> names;
  for (const somri::catalog::Module& m : somri::catalog::kModules) names.push_back(m.name);
  return names;
}

// One reference call as a test parameter. gtest copies these freely, so data only borrows the JSON
// case; it points into Suite::files and stays valid because suite() keeps its Suite until the
// program ends.
struct CaseRef {
  std::string module;
  std::string id;
  std::size_t index = 0;  // position in its file
  const json* data = nullptr;
};

// The parsed documents together with the pointers into them. A move carries the map's nodes along,
// so CaseRef::data stays good; a copy would leave its cases pointing into the source's documents.
struct Suite {
  std::map<std::string, json> files;
  std::vector<CaseRef> cases;
  std::string loadError;
};

// Loads everything on the first call and hands out the same object afterwards. gtest asks for the
// parameters while it registers tests, before any test runs, so a file that cannot be opened or
// parsed is noted in loadError for SuiteIsComplete to report and the remaining modules still load.
const Suite& suite() {
  static const Suite s = [] {
    Suite s;
    for (const char* m : modules()) {
      const std::string path = std::string(SOMRI_TEST_DATA_DIR) + "/cases/" + m + ".json";
      std::ifstream in(path);
      if (!in) {
        s.loadError += "cannot open " + path + "\n";
        continue;
      }
      try {
        s.files[m] = json::parse(in);
      } catch (const std::exception& e) {
        s.loadError += "cannot parse " + path + ": " + e.what() + "\n";
      }
    }
    // Walks the modules again rather than the map, so the cases follow the catalog's order and not
    // the alphabetical order of the keys. A module whose file did not open has no entry and is
    // passed over.
    for (const char* m : modules()) {
      auto it = s.files.find(m);
      if (it == s.files.end()) continue;
      std::size_t i = 0;
      // The index restarts at 0 in each file. A case without an id becomes "?", so a second one of
      // that kind shows up as a duplicate in SuiteIsComplete.
      for (const json& c : it->second) s.cases.push_back({m, c.value("id", std::string("?")), i++, &c});
    }
    return s;
  }();
  return s;
}

std::vector<CaseRef> allCases() { return suite().cases; }

// Found by gtest through argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const CaseRef& c, std::ostream* os) { *os << c.id; }

// ---- Host values from the case format -------------------------------------------

mxClassID classByName(const std::string& name) {
  static const std::map<std::string, mxClassID> table = {
      {"double", mxDOUBLE_CLASS}, {"single", mxSINGLE_CLASS}, {"int8", mxINT8_CLASS},
      {"uint8", mxUINT8_CLASS},   {"int16", mxINT16_CLASS},   {"uint16", mxUINT16_CLASS},
      {"int32", mxINT32_CLASS},   {"uint32", mxUINT32_CLASS}, {"int64", mxINT64_CLASS},
      {"uint64", mxUINT64_CLASS}, {"logical", mxLOGICAL_CLASS}};
  auto it = table.find(name);
  // An unknown name stops the test with a message instead of silently picking a class. "char" and
  // "struct" are not in the table because build handles them before it looks here.
  if (it == table.end()) throw std::runtime_error("unknown class \"" + name + "\" in a case");
  return it->second;
}

// JSON has no NaN, so the case files write null for it: [1, null] becomes 1 and NaN.
std::vector<double> numbers(const json& list) {
  std::vector<double> out;
  out.reserve(list.size());
  for (const json& x : list) out.push_back(x.is_null() ? std::numeric_limits<double>::quiet_NaN() : x.get<double>());
  return out;
}

// Turns one described value into a host array, calling itself for the fields of a structure. A
// text needs "text", a structure "fields", and a numeric or logical value "rows", "cols" and
// "data"; at() throws when one is absent, so a malformed case fails rather than running with a
// guessed argument.
h::Array build(const json& v) {
  const std::string cls = v.at("class").get<std::string>();
  if (cls == "char") return h::makeText(v.at("text").get<std::string>());
  if (cls == "struct") {
    std::vector<std::pair<std::string, h::Array>> fields;
    // The ordered JSON type yields the fields in file order, and they are passed on in that order.
    for (const auto& f : v.at("fields").items()) fields.emplace_back(f.key(), build(f.value()));
    return h::makeStruct(std::move(fields));
  }
  const std::vector<double> re = numbers(v.at("data"));
  const bool complex = v.value("complex", false);
  std::vector<double> im;
  // "imag" is read, and then required, only when "complex" is true. A real value passes a null
  // pointer for the imaginary part below.
  if (complex) im = numbers(v.at("imag"));
  return h::makeNumeric(classByName(cls), v.at("rows").get<std::size_t>(), v.at("cols").get<std::size_t>(), re,
                        complex ? &im : nullptr);
}

// ---- Readable differences -------------------------------------------------------

std::string escaped(const std::string& s) {
  std::string out = "\"";
  // The bytes must be unsigned: as a signed char, one above 0x7F would be negative and pass the c
  // < 0x20 test. As it is, such bytes go through unchanged and UTF-8 text stays readable, while
  // byte 7 becomes \x07.
  for (unsigned char c : s) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Each line keeps its newline, so texts that differ only in the final newline still differ in
// their last line. "a\nb" gives "a\n" and "b"; an empty text gives no lines.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    std::size_t end = nl == std::string::npos ? s.size() : nl + 1;
    out.push_back(s.substr(start, end - start));
    start = end;
  }
  return out;
}

// Empty when equal; else where the first line differs, both versions shown.
std::string consoleDiff(const std::string& want, const std::string& got) {
  if (want == got) return "";
  const std::vector<std::string> w = lines(want), g = lines(got);
  std::size_t k = 0;
  while (k < w.size() && k < g.size() && w[k] == g[k]) ++k;
  std::ostringstream os;
  os << "console differs at line " << k + 1 << " (expected " << w.size() << " lines, got " << g.size() << ")\n"
     << "    expected: " << (k < w.size() ? escaped(w[k]) : std::string("<end of text>")) << "\n"
     << "    actual:   " << (k < g.size() ? escaped(g[k]) : std::string("<end of text>"));
  return os.str();
}

// Differences are gathered instead of asserted one at a time, so a single run of a case shows all
// that was found.
struct Problems {
  std::vector<std::string> items;
  void add(std::string s) { items.push_back(std::move(s)); }
  bool empty() const { return items.empty(); }
  // Caps the report: with 15 items and the default limit, 12 are printed, followed by "... and 3
  // more".
  std::string text(std::size_t limit = 12) const {
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < limit; ++i) out += "  - " + items[i] + "\n";
    if (items.size() > limit) out += "  ... and " + std::to_string(items.size() - limit) + " more\n";
    return out;
  }
};

std::string shape(const mxArray* a) {
  std::string s;
  const mwSize* d = mxGetDimensions(a);
  for (mwSize i = 0; i < mxGetNumberOfDimensions(a); ++i) s += (i ? "x" : "") + std::to_string(d[i]);
  return s;
}

// A real rows x cols matrix of class `cls`; reports and returns false otherwise.
bool checkMatrix(const mxArray* a, mxClassID cls, std::size_t rows, std::size_t cols, const std::string& what,
                 Problems& p) {
  if (!a) {
    p.add(what + " is empty (no value)");
    return false;
  }
  // From here on the checks don't stop at the first mismatch, so a wrong class and a wrong shape
  // are both reported. Callers read the raw data only after a true result, since class and size
  // decide how many bytes may be read.
  bool ok = true;
  if (mxGetClassID(a) != cls) {
    p.add(what + " has class " + mxGetClassName(a) + ", expected class " + std::to_string(int(cls)));
    ok = false;
  }
  if (mxGetNumberOfDimensions(a) != 2 || mxGetM(a) != rows || mxGetN(a) != cols) {
    p.add(what + " is " + shape(a) + ", expected " + std::to_string(rows) + "x" + std::to_string(cols));
    ok = false;
  }
  if (mxIsComplex(a)) {
    p.add(what + " is complex");
    ok = false;
  }
  return ok;
}

// A 1 x n structure array with exactly these fields, in this order. Returns
// whether its elements can be compared (a structure with the right fields;
// the shape may still differ).
bool checkStructArray(const mxArray* a, const char* name, const std::vector<std::string>& fields, std::size_t n,
                      Problems& p) {
  if (!a) {
    p.add(std::string(name) + " is missing");
    return false;
  }
  if (!mxIsStruct(a)) {
    p.add(std::string(name) + " is of class " + mxGetClassName(a) + ", expected struct");
    return false;
  }
  // A wrong shape is reported but leaves ok true, because the callers stop at the shorter of the
  // two lengths: with 3 elements expected and 2 present, the first two are still compared.
  bool ok = true;
  if (mxGetNumberOfDimensions(a) != 2 || mxGetM(a) != 1 || mxGetN(a) != n)
    p.add(std::string(name) + " is " + shape(a) + ", expected 1x" + std::to_string(n));
  // Joining the names makes one comparison cover their number, spelling and order: "hi,lo,lb" does
  // not match "lo,hi,lb".
  std::string got, want;
  for (int f = 0; f < mxGetNumberOfFields(a); ++f) got += std::string(f ? "," : "") + mxGetFieldNameByNumber(a, f);
  for (std::size_t f = 0; f < fields.size(); ++f) want += (f ? "," : "") + fields[f];
  if (got != want) {
    p.add(std::string(name) + " has fields [" + got + "], expected [" + want + "]");
    ok = false;
  }
  return ok;
}

// Compares R element by element with the expected list, in which null stands for a round that was
// not run. Messages count elements from 1, as MATLAB does.
void checkR(const mxArray* R, const json& want, std::size_t width, Problems& p) {
  if (!checkStructArray(R, "R", {"lo", "hi", "lb"}, want.size(), p)) return;
  for (std::size_t j = 0; j < want.size() && j < mxGetNumberOfElements(R); ++j) {
    const std::string at = "R(" + std::to_string(j + 1) + ")";
    const mxArray* lo = mxGetField(R, j, "lo");
    const mxArray* hi = mxGetField(R, j, "hi");
    const mxArray* lb = mxGetField(R, j, "lb");
    const json& e = want[j];
    if (e.is_null()) {
      if (lo || hi || lb) p.add(at + " should keep empty fields (round not run), but has values");
      continue;
    }
    for (const char* side : {"lo", "hi"}) {
      const mxArray* a = std::strcmp(side, "lo") == 0 ? lo : hi;
      const std::string what = at + "." + side;
      if (!checkMatrix(a, mxINT16_CLASS, 1, width, what, p)) continue;
      const std::int16_t* v = static_cast<const std::int16_t*>(mxGetData(a));
      // Both rows are built as text and compared whole, so a mismatch shows the full row and not
      // just the first differing entry.
      std::string got, exp;
      for (std::size_t k = 0; k < width; ++k) {
        got += (k ? " " : "") + std::to_string(v[k]);
        exp += (k ? " " : "") + std::to_string(e.at(side).at(k).get<int>());
      }
      if (got != exp) p.add(what + " = [" + got + "], expected [" + exp + "]");
    }
    if (checkMatrix(lb, mxSINGLE_CLASS, 1, 1, at + ".lb", p)) {
      // The case file stores lb as the integer value of its 32 bits, 1065353216 for 1.0f.
      // Comparing bits tells 0 from -0 and lets a NaN match itself, which a float comparison would
      // not.
      std::uint32_t bits;
      std::memcpy(&bits, mxGetData(lb), sizeof bits);
      const std::uint32_t expBits = e.at("lb").get<std::uint32_t>();
      if (bits != expBits) {
        float fg, fe;
        std::memcpy(&fg, &bits, sizeof fg);
        std::memcpy(&fe, &expBits, sizeof fe);
        char buf[160];
        // Nine significant digits are enough to tell any two different floats apart; the bits are
        // printed as well for zeros and NaNs.
        std::snprintf(buf, sizeof buf, ".lb = %.9g (bits 0x%08X), expected %.9g (bits 0x%08X)", fg, bits, fe, expBits);
        p.add(at + buf);
      }
    }
  }
}

void checkInfo(const mxArray* info, const json& want, Problems& p) {
  if (!checkStructArray(info, "info", {"nIter"}, want.size(), p)) return;
  for (std::size_t j = 0; j < want.size() && j < mxGetNumberOfElements(info); ++j) {
    const std::string at = "info(" + std::to_string(j + 1) + ").nIter";
    const mxArray* n = mxGetField(info, j, "nIter");
    if (want[j].is_null()) {
      if (n) p.add(at + " should stay empty (round not run), but has a value");
      continue;
    }
    if (!checkMatrix(n, mxINT32_CLASS, 1, 1, at, p)) continue;
    std::int32_t v;
    std::memcpy(&v, mxGetData(n), sizeof v);
    const std::int32_t e = want[j].at("nIter").get<std::int32_t>();
    if (v != e) p.add(at + " = " + std::to_string(v) + ", expected " + std::to_string(e));
  }
}

// Runs one reference call with `nlhs` requested outputs; collects every
// difference from the expected result.
Problems runCase(const CaseRef& c, int nlhs) {
  Problems p;
  const json& expect = c.data->at("expect");
  // The args vector owns the inputs and the list passed to the call only borrows them, so args has
  // to outlive the call.
  std::vector<h::Array> args;
  for (const json& a : c.data->at("args")) args.push_back(build(a));
  std::vector<const mxArray*> in;
  for (const h::Array& a : args) in.push_back(a.get());

  // Counted after the inputs are built, so they don't show up as leftovers. The inner block ends
  // the result's life before the counts are taken again; otherwise its outputs would be counted
  // too.
  const std::size_t arraysBefore = h::liveArrayCount(), blocksBefore = h::liveBlockCount();
  {
    h::CallResult r = h::call(c.module, in, nlhs);
    const std::string d = consoleDiff(expect.at("console").get<std::string>(), r.console);
    if (!d.empty()) p.add(d);

    const json& err = expect.at("error");
    // Three ways to disagree: an error nobody expected, an expected one that did not come, and one
    // with a different text. The texts must match in full.
    if (err.is_null() && r.failed) {
      p.add("unexpected error" + (r.errorId.empty() ? std::string() : " [" + r.errorId + "]") + ": " +
            escaped(r.error));
    } else if (!err.is_null() && !r.failed) {
      p.add("no error, expected error " + escaped(err.get<std::string>()));
    } else if (!err.is_null() && r.error != err.get<std::string>()) {
      p.add("error " + escaped(r.error) + ", expected " + escaped(err.get<std::string>()));
    }

    // The contents are compared only when outputs are both expected and present, so the two output
    // slots are not read after a call that made none.
    const bool wantOutputs = expect.at("outputs").get<bool>();
    if (wantOutputs != r.hasOutputs()) {
      p.add(std::string("outputs ") + (r.hasOutputs() ? "created" : "not created") + ", expected " +
            (wantOutputs ? "created" : "none"));
    } else if (wantOutputs) {
      // The lo and hi rows have 6 entries for somri3 and 4 for the other modules.
      const std::size_t width = c.module == "somri3" ? 6 : 4;
      if (expect.at("R").is_null()) p.add("case file: outputs expected but R is null");
      else checkR(r.outputs[0].get(), expect.at("R"), width, p);
      if (expect.at("info").is_null()) p.add("case file: outputs expected but info is null");
      else checkInfo(r.outputs[1].get(), expect.at("info"), p);
    }
  }
  // The call's temporaries and its outputs (released with the result) are gone.
  if (h::liveArrayCount() != arraysBefore)
    p.add("host arrays left behind: " + std::to_string(h::liveArrayCount() - arraysBefore));
  if (h::liveBlockCount() != blocksBefore)
    p.add("mxMalloc blocks left behind: " + std::to_string(h::liveBlockCount() - blocksBefore));
  return p;
}

class ReferenceCall : public ::testing::TestWithParam<CaseRef> {};

TEST_P(ReferenceCall, MatchesExactly) {
  const CaseRef& c = GetParam();
  // A fatal check, because without the module there is nothing to run and the later differences
  // would only hide the cause.
  ASSERT_NE(h::findModule(c.module), nullptr) << "no module " << c.module;
  Problems p = runCase(c, 2);
  EXPECT_TRUE(p.empty()) << c.id << " (" << c.module << "):\n" << p.text();
  // The modules fill both output slots whatever number of outputs is
  // requested; a sample of the calls is repeated with none and one.
  if (c.index % 10 == 0) {
    // The index counts within one file and 0 qualifies, so each module with cases has at least its
    // first one repeated; a file of 25 calls repeats those at 0, 10 and 20.
    for (int nlhs : {0, 1}) {
      Problems q = runCase(c, nlhs);
      EXPECT_TRUE(q.empty()) << c.id << " (" << c.module << ") with nlhs=" << nlhs << ":\n" << q.text();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReferenceCall, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<CaseRef>& info) {
                           // gtest accepts only letters, digits and underscores here, so "a-b.1"
                           // becomes "a_b_1". Ids that differ only in punctuation would end up
                           // with the same name, which gtest rejects.
                           std::string name = info.param.id;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });
// If no case could be loaded, gtest would fail with a general complaint about a suite without
// instances. This silences it and leaves the report to SuiteIsComplete, which names the file.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReferenceCall);

// Missing cases produce no failing ReferenceCall tests, so this plain test guards against that:
// the files loaded, each module has at least one call, and ids are unique across all files.
TEST(ReferenceCalls, SuiteIsComplete) {
  const Suite& s = suite();
  EXPECT_EQ(s.loadError, "");
  for (const char* m : modules()) {
    std::size_t n = 0;
    for (const CaseRef& c : s.cases) n += c.module == m;
    EXPECT_GT(n, 0u) << "no reference calls for " << m;
  }
  std::map<std::string, int> seen;
  // The count is 1 at the first sight of an id, so each further use of it fails separately.
  for (const CaseRef& c : s.cases) EXPECT_EQ(++seen[c.id], 1) << "duplicate case id " << c.id;
}

}  // namespace
