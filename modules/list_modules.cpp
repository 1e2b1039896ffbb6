// Prints the catalog's module names as a CMake list ("somri2;somri;..."), in
// the catalog's order. modules/CMakeLists.txt compiles and runs it when the
// build is configured, so the build takes its module list from the catalog
// itself.
#include "modules/catalog.h"

#include <cstdio>

int main() {
  const char* sep = "";
  for (const somri::catalog::Module& m : somri::catalog::kModules) {
    std::printf("%s%s", sep, m.name);
    sep = ";";
  }
  return 0;
}
