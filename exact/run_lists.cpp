// The exact search for somri2 (pairwise, with exclusion lists),
// every measure of its distances.
#include "exact/dispatch.h"
#include "exact/search.h"

namespace somri::exact {

namespace {

// Calls f with the measure of the distance as a compile-time constant, or
// returns `none` for a distance this build does not know.
template <class R, class F>
R withMeasure(Dist dist, R none, F&& f) {
  using std::integral_constant;
  switch (dist) {
    case Dist::L1: return f(integral_constant<Measure, Measure::L1>{});
    case Dist::L2: return f(integral_constant<Measure, Measure::L2>{});
    case Dist::X2: return f(integral_constant<Measure, Measure::X2>{});
    case Dist::Int: return f(integral_constant<Measure, Measure::Int>{});
    case Dist::KL: return f(integral_constant<Measure, Measure::KL>{});
    case Dist::Inner: return f(integral_constant<Measure, Measure::Inner>{});
    case Dist::Cross: return f(integral_constant<Measure, Measure::Cross>{});
    case Dist::Cos: return f(integral_constant<Measure, Measure::Cos>{});
    default: return none;
  }
}

}  // namespace

Outcome runLists(Space<2>& sp, Dist dist, const Params& p, PrintFn print, PollFn stop,
              const WriteFn& write, int* found) {
  return withMeasure(dist, Outcome::Done, [&](auto m) {
    return runRounds<2, decltype(m)::value, Build::Lists>(sp, p, print, stop, write, found);
  });
}

float boundLists(Space<2>& sp, Dist dist, const int* bl, const int* bh, const int* el, const int* eh) {
  return withMeasure(dist, kInf, [&](auto m) {
    return boundOfCell<2, decltype(m)::value, Build::Lists>(sp, bl, bh, el, eh);
  });
}

}  // namespace somri::exact
