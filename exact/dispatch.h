// The three instantiations of the exact search, each in a translation unit
// of its own (they compile in parallel): somri2's pairwise build with
// exclusion lists (run_lists.cpp), somri's (run_four.cpp) and the three-way
// search (run_three.cpp). Each maps a distance to its measure; a distance
// the build does not know finds nothing (Outcome::Done, bound +Inf).
#ifndef SOMRI_EXACT_DISPATCH_H
#define SOMRI_EXACT_DISPATCH_H

#include "exact/exact.h"
#include "exact/space.h"

namespace somri::exact {

Outcome runLists(Space<2>& sp, Dist dist, const Params& p, PrintFn print, PollFn stop,
                 const WriteFn& write, int* found);
Outcome runFour(Space<2>& sp, Dist dist, const Params& p, PrintFn print, PollFn stop,
                const WriteFn& write, int* found);
Outcome runThree(Space<3>& sp, Dist3 dist, const Params& p, PrintFn print, PollFn stop,
                 const WriteFn& write, int* found);

float boundLists(Space<2>& sp, Dist dist, const int* bl, const int* bh, const int* el, const int* eh);
float boundFour(Space<2>& sp, Dist dist, const int* bl, const int* bh, const int* el, const int* eh);
float boundThree(Space<3>& sp, Dist3 dist, const int* bl, const int* bh, const int* el, const int* eh);

}  // namespace somri::exact

#endif
