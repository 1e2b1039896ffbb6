// somri3: the most alike segment triples of three sequences of equal length,
// kept out of the caller's exclusion intervals, under three distances.
//
//   [R, info] = somri3(S1, S2, S3, Ex1, Ex2, Ex3, L, T, opt)
#include "mex.h"

#include "modules/entry.h"
#include "threeway/threeway.h"

#include <string>

namespace {

using namespace somri;

// Reads L (argument 7), T (argument 8) and the options (argument 9, when
// given), and prints the parameter line.
int getParams(int nrhs, mxArray const** prhs, short& L, short& T, unsigned int& maxIter,
              short& nRes, std::string& dist, bool& isVerbose) {
  return entry::getParamsAt(6, nrhs, prhs, L, T, maxIter, nRes, dist, isVerbose);
}

void printUsg() { entry::printUsage(); }

void run(mxArray* plhs[], const mxArray* prhs[], int nrhs) {
  const mxArray* S1 = prhs[0];
  const mxArray* S2 = prhs[1];
  const mxArray* S3 = prhs[2];
  entry::checkImageShapes(prhs, 3);

  short L, T, nRes;
  unsigned int maxIter;
  std::string dist;
  bool isVerbose;
  getParams(nrhs, prhs, L, T, maxIter, nRes, dist, isVerbose);
  const entry::Contract contract("somri3");
  contract.options(nrhs >= 9 ? prhs[8] : nullptr);

  const Dist3 d = dist3FromName(dist);
  if (d == Dist3::Unknown) {
    entry::printRefusal(dist, "[\"l1\",\"l2\",\"int\"]");
    return;
  }

  contract.numbers(prhs[6], prhs[7]);
  contract.image(S1, "S1", -1);
  contract.image(S2, "S2", long(mxGetM(S1)));
  contract.image(S3, "S3", long(mxGetM(S1)));
  contract.list(prhs[3], "Ex1");
  contract.list(prhs[4], "Ex2");
  contract.list(prhs[5], "Ex3");

  TriInputs in;
  in.S1 = static_cast<const float*>(mxGetData(S1));
  in.S2 = static_cast<const float*>(mxGetData(S2));
  in.S3 = static_cast<const float*>(mxGetData(S3));
  in.M = short(mxGetM(S1));
  in.n = short(mxGetN(S1) - 1);
  in.ex1 = static_cast<short*>(mxGetData(prhs[3]));
  in.K1 = entry::listCount(prhs[3]);
  in.ex2 = static_cast<short*>(mxGetData(prhs[4]));
  in.K2 = entry::listCount(prhs[4]);
  in.ex3 = static_cast<short*>(mxGetData(prhs[5]));
  in.K3 = entry::listCount(prhs[5]);
  in.L = L;
  in.T = T;

  entry::createOutputs(plhs, nRes);
  entry::printBanner(dist);

  const SearchParams params{maxIter, nRes, isVerbose};
  runThreeway(in, d, params, &mexPrintf, [&](int j, const SearchResult<StateTri>& r) {
    const Cset& g = r.state.region;
    entry::writeResult(plhs, j, g.lo, g.hi, 6, r.state.lb, r.nIter);
  });
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  (void)nlhs;
  if (nrhs <= 7) {
    printUsg();
    return;
  }
  entry::guardedCall("somri3", [&] { run(plhs, prhs, nrhs); });
}
