// The exact search's per-sequence index: summaries of groups of candidate
// segments, built once per sequence and read by every cell's bound.
//
// A cell's envelope (valuer.h) comes from its extreme segments: the smallest
// segment over the largest total, the largest over the smallest. With a
// length slack S each bin's interval is then about 2S/L of its value wide,
// while on real recordings unrelated stretches differ by a few times 1/L:
// no cell is ruled out. The index instead holds, for every tile of segments
// (Gb consecutive begins by Ge consecutive ends, the segments of L .. Lmax
// frames), the least and the greatest value of each normalised bin over the
// tile's members: their interval hull. A cell's segments lie in the tiles its
// ranges of begins and ends meet, so every candidate's normalised bins lie in
// the union of those tiles' hulls, and the envelope's intervals may be
// intersected with it.
//
// The hull's values are the members' normalised bins computed exactly as the
// leaf scan and the single-candidate bound compute them (prepareRow in
// measure.h: the bins' column differences, their sum in bin order plus eps
// or the square root of their squares' sum plus eps, each bin divided by it),
// and a hull is the least and the greatest of those floats. So the hull of a
// tile holds every member's computed bins exactly, with no rounding of its
// own: nothing to round outward and no margin. A tile with a NaN bin among
// its members is left unbounded (-Inf .. +Inf).
//
// Levels: tiles of level k are Gb 2^k begins by Ge 2^k ends, the union of the
// four tiles of level k - 1 below them. A cell reads the finest level at
// which it meets at most kTileBudget tiles: tight hulls for the small cells
// near the leaves, a bounded cost for the large ones near the root.
//
// Memory: per level, for each block of Gb 2^k begins, the tiles of ends its
// segments reach ((Gb 2^k + Lmax - L) / (Ge 2^k) + 2 at most), each 2 M
// floats: at level 0 about 8 M ((Gb + Lmax - L) / Ge + 2) / Gb bytes a
// frame, and about half as much again for the levels above. For M = 40 and
// a slack of 60 frames, 2 x 4 tiles: about 2.8 KB a frame at level 0. Level
// 0's tiles are doubled in both directions while the whole index would
// exceed kMaxBytes, so a sequence's index never takes much more than that
// (a 3000-frame sequence keeps 2 x 4 tiles; 180,000 frames of 40 bands with
// a slack of 100 get 4 x 8, about 330 MB: finer tiles prune much more on
// such long recordings, 28 s instead of 145 s on four threads for a pair
// with nothing in common).
#ifndef SOMRI_EXACT_INDEX_H
#define SOMRI_EXACT_INDEX_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace somri::exact {

class SegmentIndex {
 public:
  // Level 0's tiles: Gb = 2 begins by Ge = 4 ends, each doubled while the
  // index would take more than kMaxBytes (long sequences, wide slacks).
  static constexpr int kBeginBlock = 2;
  static constexpr int kEndBlock = 4;
  static constexpr std::size_t kMaxBytes = std::size_t(512) << 20;
  static constexpr int kTileBudget = 24;  // tiles a cell may read

  // Builds the index of image S (M rows, n + 1 columns) over the segments of
  // L .. Lmax frames; `norm`: bins divided by the offset norm (else by the
  // offset sum), on up to `threads` threads. REQUIRES: 1 <= L <= Lmax,
  // L <= n.
  // maxBytes: the cap on its size (tests set a small one).
  void build(float const* S, int M, int n, int L, int Lmax, bool norm, unsigned threads = 1,
             std::size_t maxBytes = kMaxBytes);

  bool empty() const { return levels_.empty(); }
  std::size_t bytes() const;

  // Intersects the intervals [lo[i], hi[i]] with the hull of every member
  // of the tiles that the ranges of begins bl..bh and ends el..eh meet.
  // scratch holds 2 M floats. REQUIRES: a built index; 1 <= bl <= bh,
  // el <= eh <= n.
  void tighten(int bl, int bh, int el, int eh, float* lo, float* hi, float* scratch) const;

 private:
  struct Level {
    int wb = 0, we = 0;               // begins and ends of a tile
    int blocks = 0;                   // blocks of begins
    std::vector<int> first, count;    // per block: its first end block and how many
    std::vector<std::size_t> at;      // per block: its first tile
    std::vector<float> lo, hi;        // tile t's hull at [t * M, (t + 1) * M)
  };
  void shape(Level& v, int wb, int we) const;
  // Level 0's tiles of the begins bFrom .. bTo (whole blocks).
  void fillBase(float const* S, bool norm, int bFrom, int bTo);

  int M_ = 0, n_ = 0, L_ = 0, Lmax_ = 0;
  int gb_ = kBeginBlock, ge_ = kEndBlock;  // level 0's tile
  std::vector<Level> levels_;
};

// The index of image S as SegmentIndex::build makes it, from a cache of the
// indexes built last: the corpus layer searches each sequence against many
// others, and each search would otherwise build its index again. An entry
// is found by the parameters and the image's contents (a hash, then every
// value compared bit for bit, so that a collision can never hand out another
// image's index); the cache keeps up to kIndexCacheBytes of indexes and
// images, the most recently used first, and never an entry of more than a
// quarter of that. Thread-safe; an index is built outside the lock.
constexpr std::size_t kIndexCacheBytes = std::size_t(256) << 20;
std::shared_ptr<const SegmentIndex> sharedIndex(float const* S, int M, int n, int L, int Lmax, bool norm,
                                                unsigned threads);

}  // namespace somri::exact

#endif
