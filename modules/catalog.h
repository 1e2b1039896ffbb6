// What a call of each module is, as data: the modules, the distances each
// accepts (in the order in which its entry point compares a name), and the
// options with their defaults. The entry points read their lists from here,
// and the front ends (the Python package, its command line and corpus layer)
// take them through somri._core, so no front end keeps a copy.
#ifndef SOMRI_MODULES_CATALOG_H
#define SOMRI_MODULES_CATALOG_H

namespace somri::catalog {

struct Module {
  const char* name;        // the host function, e.g. "somri2"
  int sequences;           // 2 or 3
  bool lists;              // takes exclusion lists (Ex1, Ex2[, Ex3])
  const char* const* distances;  // accepted names, in comparison order
  int nDistances;
  // How an exclusion interval [s, x] keeps a segment [b, e] out:
  // "touch" allows e == s or b == x; "strict" excludes both end frames;
  // "" for a module without lists.
  const char* listRule;
};

inline constexpr const char* kPairDistances[] = {"l1", "l2", "X2", "int", "kl", "inner", "cross", "cos"};
inline constexpr const char* kFourDistances[] = {"l1", "l2", "X2", "int", "kl", "inner"};
inline constexpr const char* kTriDistances[] = {"l1", "l2", "int"};

inline constexpr Module kModules[] = {
    {"somri2", 2, true, kPairDistances, 8, "touch"},
    {"somri", 2, false, kFourDistances, 6, ""},
    {"somri3", 3, true, kTriDistances, 3, "strict"},
};
inline constexpr int kModuleCount = 3;

// One field of the option structure `opt`. `moduleDefault` is what a
// module call uses when the field is absent; `frontDefault` is what the
// Python functions, the command line and the corpus layer pass when their
// caller says nothing ("" = leave the field out, so the module default
// holds).
struct Option {
  const char* name;
  const char* kind;  // "count", "integer", "text", "flag", "bytes", "number"
  const char* moduleDefault;
  const char* frontDefault;
  const char* doc;
};

inline constexpr Option kOptions[] = {
    {"maxIter", "count", "10000", "Inf",
     "iteration limit of one round's search (Inf: no limit)"},
    {"nRes", "integer", "1", "", "number of results (rounds)"},
    {"dist", "text", "l1", "", "distance name"},
    {"isVerbose", "flag", "1", "0", "progress lines on the console"},
    {"search", "text", "bestfirst", "exact",
     "'bestfirst' (the specified best-first search) or 'exact' (the true best candidate of "
     "every round, on several threads)"},
    {"threads", "integer", "0", "",
     "threads of the exact search (0 or absent: every core the process may use)"},
    {"maxMem", "bytes", "0", "",
     "memory limit of one best-first search's queues in bytes (0 or absent: half of the "
     "memory the process may use)"},
    {"maxDist", "number", "Inf", "",
     "distance limit of the exact search: only results of value at most this (Inf: no limit)"},
};
inline constexpr int kOptionCount = 8;

inline const Module* findModule(const char* name) {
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
