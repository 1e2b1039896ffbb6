// somri: the most alike segment pairs of two sequences, the four-argument
// build: no exclusion lists, six distances, and later results cut apart from
// earlier ones region by region.
//
//   [R, info] = somri(S1, S2, L, T, opt)
#include "mex.h"

#include "exact/exact.h"
#include "modules/entry.h"
#include "pairwise/pairwise.h"

namespace {

using namespace somri;
constexpr const entry::Layout& kLayout = entry::kSomri;

// printUsg keeps its established name (the modules' side of the records'
// interface, as copyR and check_conflict are the regions').
void printUsg() { texts::printUsage(); }

void run(mxArray* plhs[], int nrhs, const mxArray* prhs[], int& written) {
  // Check the arguments and read the parameters: L (argument 3), T
  // (argument 4) and the options (argument 5, when given).
  entry::checkImageShapes(kLayout, prhs, entry::givesOffset(kLayout, nrhs, prhs));
  const entry::Params p = entry::readParams(kLayout, nrhs, prhs);
  if (!entry::acceptCall(kLayout, p, prhs, texts::kPairChoices)) return;

  // Run the core and write the outputs.
  PairInputs in;
  in.S1 = entry::imageData(prhs[0]);
  in.S2 = entry::imageData(prhs[1]);
  in.M = short(mxGetM(prhs[0]));
  in.n = short(mxGetN(prhs[0]) - 1);
  in.L = p.L.n.value;
  in.T = p.T.n.value;
  const Dist d = distFromName(p.o.dist, Build::Four);

  entry::Outputs out(plhs, p.o.nRes.value, p.o.search, 4, written, entry::longFrames(kLayout, prhs));
  texts::printBanner(p.o.dist);
  if (p.o.search == entry::Search::Exact) {
    int found = 0;
    const exact::Outcome o = exact::runPairwise(
        entry::exactInputs(kLayout, p, prhs), d, Build::Four, p.exact(kLayout, prhs), &mexPrintf, entry::interruptPoll(),
        [&](int j, const exact::Result& r) { out.write(j, r); }, &found);
    entry::finishExact(o, found);
  } else {
    runPairwise<Build::Four>(in, d, p.bestFirst(entry::interruptPoll()), &mexPrintf,
                             [&](int j, const SearchResult<State>& r) {
                               const Rset& g = r.state.region;
                               out.write(j, g.lo, g.hi, r.state.lb, r.nIter);
                             });
  }
  // No count line in this build.
  out.warnUnfinished(kLayout.name, p.o);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  (void)nlhs;
  if (nrhs <= kLayout.usageUpTo()) {
    printUsg();
    return;
  }
  entry::guardedCall(kLayout.name, [&](int& written) { run(plhs, nrhs, prhs, written); });
}
