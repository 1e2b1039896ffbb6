// somri2: the most alike segment pairs of two sequences, kept out of the
// caller's exclusion intervals, under eight distances.
//
//   [R, info] = somri2(S1, S2, Ex1, Ex2, L, T, opt)
#include "mex.h"

#include "modules/entry.h"
#include "pairwise/pairwise.h"

#include <string>

namespace {

using namespace somri;

// Reads L (argument 5), T (argument 6) and the options (argument 7, when
// given), and prints the parameter line.
int getParams(int nrhs, mxArray const** prhs, short& L, short& T, unsigned int& maxIter,
              short& nRes, std::string& dist, bool& isVerbose) {
  return entry::getParamsAt(4, nrhs, prhs, L, T, maxIter, nRes, dist, isVerbose);
}

void printUsg() { entry::printUsage(); }

void run(mxArray* plhs[], const mxArray* prhs[], int nrhs) {
  const mxArray* S1 = prhs[0];
  const mxArray* S2 = prhs[1];
  entry::checkImageShapes(prhs, 2);

  short L, T, nRes;
  unsigned int maxIter;
  std::string dist;
  bool isVerbose;
  getParams(nrhs, prhs, L, T, maxIter, nRes, dist, isVerbose);
  const entry::Contract contract("somri2");
  contract.options(nrhs >= 7 ? prhs[6] : nullptr);

  const Dist d = distFromName(dist, Build::Lists);
  if (d == Dist::Unknown) {
    entry::printRefusal(dist, "[\"l1\",\"l2\",\"X2\",\"int\"]");
    return;
  }

  contract.numbers(prhs[4], prhs[5]);
  contract.image(S1, "S1", -1);
  contract.image(S2, "S2", long(mxGetM(S1)));
  contract.list(prhs[2], "Ex1");
  contract.list(prhs[3], "Ex2");

  PairInputs in;
  in.S1 = static_cast<const float*>(mxGetData(S1));
  in.S2 = static_cast<const float*>(mxGetData(S2));
  in.M = short(mxGetM(S1));
  in.n = short(mxGetN(S1) - 1);
  in.ex1 = static_cast<short*>(mxGetData(prhs[2]));
  in.K1 = entry::listCount(prhs[2]);
  in.ex2 = static_cast<short*>(mxGetData(prhs[3]));
  in.K2 = entry::listCount(prhs[3]);
  in.L = L;
  in.T = T;

  entry::createOutputs(plhs, nRes);
  entry::printBanner(dist);

  const SearchParams params{maxIter, nRes, isVerbose};
  const int found = runPairwise<Build::Lists>(in, d, params, &mexPrintf,
                                              [&](int j, const SearchResult<State>& r) {
                                                const Rset& g = r.state.region;
                                                entry::writeResult(plhs, j, g.lo, g.hi, 4,
                                                                   r.state.lb, r.nIter);
                                              });
  mexPrintf("%d synchronise are found.\n", found);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  (void)nlhs;
  if (nrhs <= 5) {
    printUsg();
    return;
  }
  entry::guardedCall("somri2", [&] { run(plhs, prhs, nrhs); });
}
