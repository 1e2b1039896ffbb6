// The exact search's cost table (exact_cost.cpp), printed by somri_bench.
#ifndef SOMRI_BENCH_EXACT_COST_H
#define SOMRI_BENCH_EXACT_COST_H

namespace somri::bench {

// quick: without the palette T = 60 rows. speechFile: the two recordings'
// integral images from bench/speech_pair.py (nullptr or unreadable: no
// speech rows). rows: only the rows whose label contains it (nullptr: all).
void printExactCostTable(bool quick, const char* speechFile, const char* rows = nullptr);

}  // namespace somri::bench

#endif
