// What a call of each module is, as data: the modules, the distances each
// accepts (in the order in which its entry point compares a name), and the
// options with their defaults. The entry points read their lists from here,
// and the front ends (the Python package, its command line and corpus layer)
// take them through somri._core, so no front end keeps a copy.
#ifndef SOMRI_MODULES_CATALOG_H
#define SOMRI_MODULES_CATALOG_H

#include <cstddef>

namespace somri::catalog {

// A fixed list of names (a catalog array), counted by the array itself.
struct Names {
  const char* const* at;
  int count;

  // No names (an option that is not text, or whose names are the module's
  // distances).
  constexpr Names() : at(nullptr), count(0) {}
  template <std::size_t N>
  constexpr Names(const char* const (&names)[N]) : at(names), count(int(N)) {}
  constexpr const char* const* begin() const { return at; }
  constexpr const char* const* end() const { return at + count; }
  constexpr const char* operator[](int k) const { return at[k]; }
};

struct Module {
  const char* name;        // the host function, e.g. "somri2"
  int sequences;           // 2 or 3
  bool lists;              // takes exclusion lists (Ex1, Ex2[, Ex3])
  Names distances;         // accepted names, in comparison order
  // How an exclusion interval [s, x] keeps a segment [b, e] out:
  // "touch" allows e == s or b == x; "strict" excludes both end frames;
  // "" for a module without lists. Data for the front ends (exported as
  // "list_rule"); the searches code the rule of their build, and
  // tests/test_list_rule.cpp checks that each module keeps this one.
  const char* listRule;
};

inline constexpr const char* kPairDistances[] = {"l1", "l2", "X2", "int", "kl", "inner", "cross", "cos"};
inline constexpr const char* kFourDistances[] = {"l1", "l2", "X2", "int", "kl", "inner"};
inline constexpr const char* kTriDistances[] = {"l1", "l2", "int"};

// The modules, one a line. The build reads the names from this table, in
// this order (modules/list_modules.cpp prints them when the build is
// configured): modules/CMakeLists.txt compiles modules/<name>.cpp for every
// host, the in-memory host's entry table is generated from the same list and
// octave/CMakeLists.txt runs one Octave suite per module, so a module is
// added here and nowhere else (beside its source file, its layout in
// modules/reading.h and its help text).
inline constexpr Module kModules[] = {
    {"somri2", 2, true, kPairDistances, "touch"},
    {"somri", 2, false, kFourDistances, ""},
    {"somri3", 3, true, kTriDistances, "strict"},
};

// One field of the option structure `opt`. `moduleDefault` is what a
// module call uses when the field is absent; `frontDefault` is what the
// Python functions, the command line and the corpus layer pass when their
// caller says nothing ("" = leave the field out, so the module default
// holds).
struct Option {
  const char* name;
  // "count", "integer", "text", "flag", "bytes", "number", "frames" (a
  // whole number of frames >= 0, or Inf)
  const char* kind;
  const char* moduleDefault;
  const char* frontDefault;
  const char* doc;
  // The values a text option takes, each compared whole and
  // case-sensitively; empty for an option that is not text and for opt.dist,
  // whose names are the module's distances.
  Names choices;
};

inline constexpr const char* kSearchChoices[] = {"bestfirst", "exact"};

inline constexpr Option kOptions[] = {
    {"maxIter", "count", "10000", "Inf",
     "iteration limit of one round's search (the exact search: work units, boxes bounded plus "
     "candidates valued; Inf: no limit)", {}},
    {"nRes", "integer", "1", "", "number of results (rounds)", {}},
    {"dist", "text", "l1", "", "distance name", {}},
    {"isVerbose", "flag", "1", "0", "progress lines on the console", {}},
    {"search", "text", "bestfirst", "exact",
     "'bestfirst' (the specified best-first search) or 'exact' (the true best candidate of "
     "every round, on several threads)",
     kSearchChoices},
    {"threads", "integer", "0", "",
     "threads of the exact search (0 or absent: every core the process may use)", {}},
    {"maxMem", "bytes", "0", "",
     "memory limit of one best-first search's queues in bytes (0 or absent: half of the "
     "memory the process may use)", {}},
    {"maxDist", "number", "Inf", "",
     "distance limit of the exact search: only results of value at most this (Inf: no limit)", {}},
    {"offset", "frames", "absent", "",
     "exact search: begins of the segments at most this many frames apart, each segment within "
     "its own sequence, so the sequences may differ in length (Inf: any offset; absent: the "
     "module's candidates, begins and ends within T)", {}},
    {"slack", "frames", "T", "",
     "exact search with offset: segments of L to L + slack frames (absent: T)", {}},
    {"longest", "flag", "0", "",
     "exact search with maxDist: each result the longest candidate (total length) of value at "
     "most maxDist, ties to the least value", {}},
    {"self", "frames", "absent", "",
     "exact search with offset, somri2: repeats within one sequence (S2 the same as S1): the "
     "first segment ends more than this many frames before the second begins (0: they share no "
     "frame; absent: two sequences)", {}},
};

// Most threads opt.threads may ask for (the front ends check the same range).
inline constexpr unsigned kMaxThreads = 1024;

constexpr const Module* findModule(const char* name) {
  for (const Module& m : kModules) {
    const char* a = m.name;
    const char* b = name;
    while (*a && *a == *b) ++a, ++b;
    if (*a == 0 && *b == 0) return &m;
  }
  return nullptr;
}

}  // namespace somri::catalog

#endif
