// somri3: the most alike segment triples of three sequences of equal length,
// kept out of the caller's exclusion intervals, under three distances.
//
//   [R, info] = somri3(S1, S2, S3, Ex1, Ex2, Ex3, L, T, opt)
#include "mex.h"

#include "exact/exact.h"
#include "modules/entry.h"
#include "threeway/threeway.h"

namespace {

using namespace somri;
constexpr const entry::Layout& kLayout = entry::kSomri3;

// getParams and printUsg keep their established names (the modules' side of
// the records' interface, as copyR and check_conflict are the regions').
// Reads L (argument 7), T (argument 8) and the options (argument 9, when
// given), and prints the parameter line.
entry::Params getParams(int nrhs, mxArray const** prhs) {
  return entry::readParams(kLayout, nrhs, prhs);
}

void printUsg() { texts::printUsage(); }

void run(mxArray* plhs[], int nrhs, const mxArray* prhs[], int& written) {
  // Check the arguments and read the parameters.
  entry::checkImageShapes(kLayout, prhs, entry::givesOffset(kLayout, nrhs, prhs));
  const entry::Params p = getParams(nrhs, prhs);
  if (!entry::acceptCall(kLayout, p, prhs, texts::kTriChoices)) return;

  // Run the core and write the outputs.
  TriInputs in;
  in.S1 = entry::imageData(prhs[0]);
  in.S2 = entry::imageData(prhs[1]);
  in.S3 = entry::imageData(prhs[2]);
  in.M = short(mxGetM(prhs[0]));
  in.n = short(mxGetN(prhs[0]) - 1);
  in.ex1 = entry::listData(prhs[3]);
  in.K1 = entry::listCount(prhs[3]);
  in.ex2 = entry::listData(prhs[4]);
  in.K2 = entry::listCount(prhs[4]);
  in.ex3 = entry::listData(prhs[5]);
  in.K3 = entry::listCount(prhs[5]);
  in.L = p.L.n.value;
  in.T = p.T.n.value;
  const Dist3 d = dist3FromName(p.o.dist);

  entry::Outputs out(plhs, p.o.nRes.value, p.o.search, 6, written, entry::longFrames(kLayout, prhs));
  texts::printBanner(p.o.dist);
  if (p.o.search == entry::Search::Exact) {
    int found = 0;
    const exact::Outcome o = exact::runThreeway(
        entry::exactInputs(kLayout, p, prhs), d, p.exact(kLayout, prhs), &mexPrintf, entry::interruptPoll(),
        [&](int j, const exact::Result& r) { out.write(j, r); }, &found);
    entry::finishExact(o, found);
  } else {
    runThreeway(in, d, p.bestFirst(entry::interruptPoll()), &mexPrintf,
                [&](int j, const SearchResult<StateTri>& r) {
                  const Cset& g = r.state.region;
                  out.write(j, g.lo, g.hi, r.state.lb, r.nIter);
                });
  }
  // No count line in this module.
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
