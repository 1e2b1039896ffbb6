// The lane pass for AVX2: the same source as lanes_sse2.cpp, compiled for
// 256-bit registers (eight lanes per register). Only AVX2 is enabled (no FMA:
// contraction stays off, so no product is fused into a sum). Everything this
// file includes is compiled before the target switch, so no inline function
// shared with other files is compiled for AVX2; the pass itself lives in an
// unnamed namespace of this file. GCC only (other compilers: SSE2 alone).
#include "exact/lanes.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SOMRI_LANES_AVX2 1
#pragma GCC push_options
#pragma GCC target("avx2")
#include "exact/lanes_kernel.h"
#pragma GCC pop_options
#endif

namespace somri::exact {

const LaneFn* lanesAvx2() {
#if defined(SOMRI_LANES_AVX2)
  static const LaneTable table;
  return table.fn;
#else
  return nullptr;
#endif
}

}  // namespace somri::exact
