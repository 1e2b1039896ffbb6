// The lane pass for AVX-512: the same source as lanes_sse2.cpp, compiled for
// 512-bit registers (16 lanes per register). Enabled: AVX-512 F, VL, DQ and
// BW (what every processor with AVX-512 has had since the first server
// parts; lanesAvx512 checks each), and no FMA use: contraction stays off, so
// no product is fused into a sum (the test lanes_no_fma looks for none in
// the library's object code). Everything this file includes is compiled
// before the target switch, so no inline function shared with other files
// is compiled for AVX-512; the pass itself lives in an unnamed namespace of
// this file. GCC only (other compilers: SSE2 alone).
//
// The tests also compile this file with SOMRI_LANES_AVX512_ON_AVX2 defined
// (tests/lanes_avx512_on_avx2.cpp): the same passes, 16-lane vectors and all,
// compiled for AVX2 instead, so that their bits are checked on processors
// without AVX-512 as well.
#include "exact/lanes.h"

// The pass's vector types are passed by value between functions of this
// file's unnamed namespace only: GCC's notes on their ABI concern nothing.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SOMRI_LANES_AVX512 1
#define SOMRI_LANES_REG_BYTES 64
// Blocks of as many lanes as AVX2's (lanes_avx2.cpp; not yet measured on a
// processor with AVX-512, where bench/lanes_probe.cpp and the exact search's
// cost table are the measures): 32 for "l1", 16 for the others.
#define SOMRI_LANES_PARTS 1
#define SOMRI_LANES_L1_PARTS 2
#pragma GCC push_options
#if defined(SOMRI_LANES_AVX512_ON_AVX2)
#pragma GCC target("avx2")
#else
#pragma GCC target("avx512f,avx512vl,avx512dq,avx512bw")
#endif
#include "exact/lanes_kernel.h"
#pragma GCC pop_options
#endif

#if defined(SOMRI_LANES_AVX512_ON_AVX2)
namespace somri::test {

const exact::LaneFn* lanesAvx512OnAvx2() {
#if defined(SOMRI_LANES_AVX512)
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  if (!have) return nullptr;
  static const LaneTable table;
  return table.fn;
#else
  return nullptr;
#endif
}

}  // namespace somri::test
#else
namespace somri::exact {

// The table is built on first use, by code of this unit: only where the
// processor runs it.
const LaneFn* lanesAvx512() {
#if defined(SOMRI_LANES_AVX512)
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
  }();
  if (!have) return nullptr;
  static const LaneTable table;
  return table.fn;
#else
  return nullptr;
#endif
}

}  // namespace somri::exact
#endif
