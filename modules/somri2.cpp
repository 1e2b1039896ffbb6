// somri2: the most alike segment pairs of two sequences, kept out of the
// caller's exclusion intervals, under eight distances.
//
//   [R, info] = somri2(S1, S2, Ex1, Ex2, L, T, opt)
#include "mex.h"

#include "exact/exact.h"
#include "modules/entry.h"
#include "pairwise/pairwise.h"

namespace {

using namespace somri;
constexpr const entry::Layout& kLayout = entry::kSomri2;

// getParams and printUsg keep their established names (the modules' side of
// the records' interface, as copyR and check_conflict are the regions').
// Reads L (argument 5), T (argument 6) and the options (argument 7, when
// given), and prints the parameter line.
entry::Params getParams(int nrhs, mxArray const** prhs) {
  return entry::readParams(kLayout, nrhs, prhs);
}

void printUsg() { texts::printUsage(); }

void run(mxArray* plhs[], int nrhs, const mxArray* prhs[], int& written) {
  // Check the arguments and read the parameters.
  entry::checkImageShapes(kLayout, prhs, entry::givesOffset(kLayout, nrhs, prhs));
  const entry::Params p = getParams(nrhs, prhs);
  if (!entry::acceptCall(kLayout, p, prhs, texts::kPairChoices)) return;

  // Run the core and write the outputs.
  PairInputs in;
  in.S1 = entry::imageData(prhs[0]);
  in.S2 = entry::imageData(prhs[1]);
  in.M = short(mxGetM(prhs[0]));
  in.n = short(mxGetN(prhs[0]) - 1);
  in.ex1 = entry::listData(prhs[2]);
  in.K1 = entry::listCount(prhs[2]);
  in.ex2 = entry::listData(prhs[3]);
  in.K2 = entry::listCount(prhs[3]);
  in.L = p.L.n.value;
  in.T = p.T.n.value;
  const Dist d = distFromName(p.o.dist, Build::Lists);

  entry::Outputs out(plhs, p.o.nRes.value, p.o.search, 4, written, entry::longFrames(kLayout, prhs));
  texts::printBanner(p.o.dist);
  int found = 0;
  if (p.o.search == entry::Search::Exact) {
    const exact::Outcome o = exact::runPairwise(
        entry::exactInputs(kLayout, p, prhs), d, Build::Lists, p.exact(kLayout, prhs), &mexPrintf, entry::interruptPoll(),
        [&](int j, const exact::Result& r) { out.write(j, r); }, &found);
    found = entry::finishExact(o, found);
  } else {
    found = runPairwise<Build::Lists>(in, d, p.bestFirst(entry::interruptPoll()), &mexPrintf,
                                      [&](int j, const SearchResult<State>& r) {
                                        const Rset& g = r.state.region;
                                        out.write(j, g.lo, g.hi, r.state.lb, r.nIter);
                                      });
  }
  texts::printCount(found);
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
