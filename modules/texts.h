// The fixed console texts of the entry points: the usage text, the two
// refusal lines of an unsupported distance, the parameter line, the banner
// and the count line.
//
// Keep every character of them as it is, the odd ones included ("KALVO",
// "commonalties", "synchronise are found", a usage text that shows the
// pairwise call and four distances in all three modules, a refusal that
// lists four names where somri2 accepts eight). They are the modules'
// interface, not prose: callers read these lines, stored outputs compare
// them byte for byte, and the 450 reference calls under tests/data/cases
// check each of them on every host. A correction here is a change of
// behaviour that breaks those callers and every stored output.
//
// The search's own lines (progress, state, re-filtering) are printed by the
// search core under the same rule.
#ifndef SOMRI_MODULES_TEXTS_H
#define SOMRI_MODULES_TEXTS_H

#include "mex.h"

#include <string>

namespace somri::texts {

// The usage text, one console call per line.
inline void printUsage() {
  mexPrintf("  Usage: \n");
  mexPrintf("         [R,info] = kalvo(S1,S2,L,[opt]);\n");
  mexPrintf("  Inputs:\n");
  mexPrintf("    S1,S2: integral images of vid1 and vid2 respectively (can be generated\n");
  mexPrintf("           by provided matlab script prepCrisp.m or prepFuzzy.m)\n");
  mexPrintf("    L:     minimal length allowed in KALVO (\\ell in the paper)\n");
  mexPrintf("    opt:   options\n");
  mexPrintf("      .maxIter:   max #iter where KALVO terminates [default:1e4]\n");
  mexPrintf("      .nRes:      number of resulting commonalties [default:1]\n");
  mexPrintf("      .dist:      metrics of interest (\"l1\",\"l2\",\"X2\",\"int\") [default:\"l1\"]\n");
  mexPrintf("      .isVerbose: verbose or not [default:true]\n");
  mexPrintf("  Outputs:\n");
  mexPrintf("    R:     discovered rectangle sets in the temporal search space\n");
  mexPrintf("    info:  some info output from the KALVO algorithm\n\n");
}

// The parameter line, in two console calls; maxIter is shown through the
// signed conversion (a limit of 2^31 or more prints negative).
inline void printParamLine(short L, short T, unsigned maxIter, short nRes, const std::string& dist,
                           bool isVerbose) {
  mexPrintf("+ Load parameters: L=%d, T=%d, ", L, T);
  mexPrintf("maxIter=%d, nRes=%d, dist=\"%s\", isVerbose=%d\n", int(maxIter), int(nRes),
            dist.c_str(), isVerbose ? 1 : 0);
}

// The distance lists the refusal shows (not the lists the modules accept).
inline constexpr const char* kPairChoices = "[\"l1\",\"l2\",\"X2\",\"int\"]";
inline constexpr const char* kTriChoices = "[\"l1\",\"l2\",\"int\"]";

// The two refusal lines of an unsupported distance name.
inline void printRefusal(const std::string& dist, const char* choices) {
  mexPrintf("!!! We do not support \"%s\" distance. Please read the usage carefully!\n",
            dist.c_str());
  mexPrintf("!!! Please select from these distance options: %s\n", choices);
}

// The banner, framed by a rule of 47 equals signs.
inline void printBanner(const std::string& dist) {
  mexPrintf("===============================================\n");
  mexPrintf("+ Running KALVO w/ %s distance\n", dist.c_str());
  mexPrintf("===============================================\n");
}

// somri2's closing line: the number of results written.
inline void printCount(int found) { mexPrintf("%d synchronise are found.\n", found); }

}  // namespace somri::texts

#endif
