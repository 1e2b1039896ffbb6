// somri: the most alike segment pairs of two sequences, the four-argument
// build: no exclusion lists, six distances, and later results cut apart from
// earlier ones region by region.
//
//   [R, info] = somri(S1, S2, L, T, opt)
#include "mex.h"

#include "modules/entry.h"
#include "pairwise/pairwise.h"

#include <new>
#include <string>

namespace {

using namespace somri;

void printUsg() { entry::printUsage(); }

void run(mxArray* plhs[], const mxArray* prhs[], int nrhs) {
  const mxArray* S1 = prhs[0];
  const mxArray* S2 = prhs[1];
  if (mxIsComplex(S1) || mxGetNumberOfDimensions(S1) != 2)
    mexErrMsgTxt("S1 must be a real 2D matrix.");
  if (mxIsComplex(S2) || mxGetNumberOfDimensions(S2) != 2)
    mexErrMsgTxt("S2 must be a real 2D matrix.");
  const std::size_t N = mxGetN(S1), N2 = mxGetN(S2);
  if (short(N - 1) != short(N2 - 1)) mexErrMsgTxt("The input sequences must have the same length");

  // L (argument 3), T (argument 4) and the options (argument 5, when given).
  const short L = entry::readShort(prhs[2]).value;
  const short T = entry::readShort(prhs[3]).value;
  entry::Options o;
  if (nrhs >= 5) entry::readOptions(prhs[4], o);
  entry::printParamLine(L, T, o);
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
  in.n = short(N - 1);
  in.L = L;
  in.T = T;

  entry::createOutputs(plhs, o.nRes.value);
  entry::printBanner(o.dist);

  SearchParams params;
  params.L = L;
  params.maxIter = o.maxIter;
  params.nRes = o.nRes.value;
  params.isVerbose = o.isVerbose;
  try {
    runPairwise<Build::Four>(in, d, params, &mexPrintf,
                             [&](int j, const SearchResult<State>& r) {
                               const Rset& g = r.state.region;
                               entry::writeResult(plhs, j, g.lo, g.hi, 4, r.state.lb, r.nIter);
                             });
  } catch (const std::bad_alloc&) {
    mexErrMsgIdAndTxt("somri:outOfMemory",
                      "out of memory: the search queue outgrew the memory available "
                      "(try a smaller opt.maxIter or T).");
  }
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
