// somri: the most alike segment pairs of two sequences, the four-argument
// build: no exclusion lists, six distances, and later results cut apart from
// earlier ones region by region.
//
//   [R, info] = somri(S1, S2, L, T, opt)
#include "mex.h"

#include "modules/entry.h"
#include "pairwise/pairwise.h"

#include <string>

namespace {

using namespace somri;

void printUsg() { entry::printUsage(); }

void run(mxArray* plhs[], const mxArray* prhs[], int nrhs) {
  const mxArray* S1 = prhs[0];
  const mxArray* S2 = prhs[1];
  entry::checkImageShapes(prhs, 2);

  // L (argument 3), T (argument 4) and the options (argument 5, when given).
  const entry::Params p = entry::readParams(prhs[2], prhs[3], nrhs >= 5 ? prhs[4] : nullptr);
  const entry::Options& o = p.o;
  const entry::Contract contract("somri");
  contract.options(nrhs >= 5 ? prhs[4] : nullptr);

  const Dist d = distFromName(o.dist, Build::Four);
  if (d == Dist::Unknown) {
    entry::printRefusal(o.dist, "[\"l1\",\"l2\",\"X2\",\"int\"]");
    return;
  }

  contract.numbers(prhs[2], prhs[3]);
  contract.image(S1, "S1", -1);
  contract.image(S2, "S2", long(mxGetM(S1)));

  PairInputs in;
  in.S1 = static_cast<const float*>(mxGetData(S1));
  in.S2 = static_cast<const float*>(mxGetData(S2));
  in.M = short(mxGetM(S1));
  in.n = short(mxGetN(S1) - 1);
  in.L = p.L;
  in.T = p.T;

  entry::createOutputs(plhs, o.nRes.value);
  entry::printBanner(o.dist);

  runPairwise<Build::Four>(in, d, p.search(), &mexPrintf,
                           [&](int j, const SearchResult<State>& r) {
                             const Rset& g = r.state.region;
                             entry::writeResult(plhs, j, g.lo, g.hi, 4, r.state.lb, r.nIter);
                           });
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  (void)nlhs;
  if (nrhs <= 3) {
    printUsg();
    return;
  }
  entry::guardedCall("somri", [&] { run(plhs, prhs, nrhs); });
}
