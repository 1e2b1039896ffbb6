// The exact search for somri3 (three-way),
// every measure of its distances.
#include "exact/dispatch.h"
#include "exact/search.h"

namespace somri::exact {

namespace {

// Calls f with the measure of the distance as a compile-time constant, or
// returns `none` for a distance this build does not know.
template <class R, class F>
R withMeasure(Dist3 dist, R none, F&& f) {
  using std::integral_constant;
  switch (dist) {
    case Dist3::L1: return f(integral_constant<Measure, Measure::L1x3>{});
    case Dist3::L2: return f(integral_constant<Measure, Measure::L2x3>{});
    case Dist3::Int: return f(integral_constant<Measure, Measure::Intx3>{});
    default: return none;
  }
}

}  // namespace

Outcome runThree(Space<3>& sp, Dist3 dist, const Params& p, PrintFn print, PollFn stop,
              const WriteFn& write, int* found) {
  return withMeasure(dist, Outcome::Done, [&](auto m) {
    return runRounds<3, decltype(m)::value, Build::Lists>(sp, p, print, stop, write, found);
  });
}

float boundThree(Space<3>& sp, Dist3 dist, const int* bl, const int* bh, const int* el, const int* eh) {
  return withMeasure(dist, kInf, [&](auto m) {
    return boundOfCell<3, decltype(m)::value, Build::Lists>(sp, bl, bh, el, eh);
  });
}

}  // namespace somri::exact
