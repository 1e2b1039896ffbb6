// The somri3 entry point's own checks through the in-memory host: a broken
// contract is refused before any output, and the outputs of a good call.
#include "host/harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace h = somri::host;

struct ModuleCall {
  std::vector<h::Array> args;
  h::CallResult run(int nrhs = 9) {
    std::vector<const mxArray*> in;
    for (int i = 0; i < nrhs && i < int(args.size()); ++i) in.push_back(args[i].get());
    return h::call("somri3", in);
  }
};

// A call on three alike images of 2 bins and 6 frames, L = 2, T = 1, no
// lists, options as given.
ModuleCall goodCall(double nRes = 1) {
  ModuleCall c;
  std::vector<float> S(2 * 7, 0.0f);
  for (int j = 1; j <= 6; ++j) {
    S[2 * j] = S[2 * (j - 1)] + float(j % 3);
    S[2 * j + 1] = S[2 * (j - 1) + 1] + 1.0f;
  }
  for (int s = 0; s < 3; ++s) c.args.push_back(h::makeSingle(2, 7, S));
  for (int s = 0; s < 3; ++s) c.args.push_back(h::makeInt16(2, 0, {}));
  c.args.push_back(h::makeScalar(2));
  c.args.push_back(h::makeScalar(1));
  std::vector<std::pair<std::string, h::Array>> f;
  f.emplace_back("nRes", h::makeScalar(nRes));
  f.emplace_back("isVerbose", h::makeScalar(0));
  c.args.push_back(h::makeStruct(std::move(f)));
  return c;
}

struct ContractCase {
  const char* name;
  std::function<void(ModuleCall&)> breakIt;
  const char* errorId;
  const char* mentions;  // the argument the message must name
};

const ContractCase kContractCases[] = {
    {"S1 without rows", [](ModuleCall& c) {
       for (int s = 0; s < 3; ++s) c.args[s] = h::makeSingle(0, 7, {});
     },
     "somri3:badImage", "S1"},
    {"S3 with other rows than S1",
     [](ModuleCall& c) { c.args[2] = h::makeSingle(3, 7, std::vector<float>(21, 0.0f)); },
     "somri3:badImage", "S3"},
    {"S2 in double precision",
     [](ModuleCall& c) { c.args[1] = h::makeNumeric(mxDOUBLE_CLASS, 2, 7, std::vector<double>(14, 0.0)); },
     "somri3:badImage", "S2"},
    {"S3 decreasing", [](ModuleCall& c) {
       std::vector<float> S(14, 1.0f);
       S[13] = 0.0f;
       c.args[2] = h::makeSingle(2, 7, S);
     },
     "somri3:badImage", "S3"},
    {"Ex3 of three rows", [](ModuleCall& c) { c.args[5] = h::makeInt16(3, 1, {1, 2, 3}); },
     "somri3:badList", "Ex3"},
    {"Ex1 not int16",
     [](ModuleCall& c) { c.args[3] = h::makeNumeric(mxDOUBLE_CLASS, 2, 1, {1.0, 2.0}); },
     "somri3:badList", "Ex1"},
    {"L of 0", [](ModuleCall& c) { c.args[6] = h::makeScalar(0); }, "somri3:badInput", "L"},
    {"T negative", [](ModuleCall& c) { c.args[7] = h::makeScalar(-1); }, "somri3:badInput", "T"},
    {"opt not a structure", [](ModuleCall& c) { c.args[8] = h::makeScalar(3); }, "somri3:badOption",
     "opt"},
};

TEST(Somri3Module, BrokenContractIsRefusedBeforeAnyOutput) {
  {
    ModuleCall ok = goodCall();
    const h::CallResult r = ok.run();
    ASSERT_FALSE(r.failed) << r.error;
    ASSERT_TRUE(r.hasOutputs());
  }
  for (const ContractCase& cc : kContractCases) {
    SCOPED_TRACE(cc.name);
    ModuleCall c = goodCall();
    cc.breakIt(c);
    const h::CallResult r = c.run();
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.errorId, cc.errorId) << r.error;
    EXPECT_NE(r.error.find(cc.mentions), std::string::npos) << r.error;
    EXPECT_FALSE(r.hasOutputs());
  }
}

// Six results on 1 x 6 "lo" and "hi": each element of R is a single triple
// (lo == hi) or an element left empty once the rounds run out; there is no
// count line.
TEST(Somri3Module, OutputsHoldSixSidesPerResult) {
  ModuleCall c = goodCall(4);
  const h::CallResult r = c.run();
  ASSERT_FALSE(r.failed) << r.error;
  ASSERT_TRUE(r.hasOutputs());
  const mxArray* R = r.outputs[0].get();
  ASSERT_EQ(mxGetN(R), 4u);
  ASSERT_NE(mxGetField(R, 0, "lo"), nullptr);
  for (std::size_t j = 0; j < 4; ++j) {
    const mxArray* lo = mxGetField(R, j, "lo");
    const mxArray* hi = mxGetField(R, j, "hi");
    if (!lo) continue;
    ASSERT_NE(hi, nullptr);
    ASSERT_EQ(mxGetM(lo), 1u);
    ASSERT_EQ(mxGetN(lo), 6u);
    ASSERT_EQ(mxGetN(hi), 6u);
    const short* l = static_cast<const short*>(mxGetData(lo));
    const short* u = static_cast<const short*>(mxGetData(hi));
    for (int k = 0; k < 6; ++k) EXPECT_EQ(l[k], u[k]);
  }
  EXPECT_EQ(r.console.find("are found"), std::string::npos);
}

}  // namespace
