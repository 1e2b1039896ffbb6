%SOMRI2  Most alike segment pairs of two feature sequences, with exclusions.
%
%   [R, info] = somri2(S1, S2, Ex1, Ex2, L, T)
%   [R, info] = somri2(S1, S2, Ex1, Ex2, L, T, opt)
%   somri2()                 (five or fewer inputs: prints the usage text)
%
%   Finds a segment of sequence 1 and a segment of sequence 2, each at
%   least L frames long, whose begins (and ends) are at most T frames
%   apart, such that their accumulated histograms are nearest under the
%   chosen distance; then further such pairs, up to opt.nRes, each sharing
%   no frame with the pairs found before, in either sequence, and keeping
%   out of the excluded intervals Ex1, Ex2. Two searches are offered, both
%   branch and bound over sets of candidate pairs, bounded from the
%   integral images alone:
%     opt.search = 'bestfirst' (the default) the best-first search, every
%                  iteration and console line as specified; opt.maxIter
%                  (10000 by default) limits the iterations of each round,
%                  and a round cut short returns a set of pairs, not a pair
%                  (lo ~= hi, see Outputs);
%     opt.search = 'exact'  the best admissible pair of every round, found
%                  on several threads in bounded memory; without maxIter it
%                  always runs to the end (lo == hi, info.exact true).
%
%   Frames are numbered from 1 to n. A segment [b, e] holds frames b..e,
%   both included; its histogram is S(:, e+1) - S(:, b).
%
%   Candidates: one segment per sequence, the begins within T frames of
%   each other, the ends within T frames of each other, each segment L to
%   L+T frames long. A stretch whose copies lie further apart than T is not
%   searched: a result whose begins (or ends) are exactly T apart sits at
%   that edge, and a larger T may find a better pair. Choosing L and T
%   from a frame rate: at 100 frames a second, a phrase of at least 0.4 s
%   whose copies may start up to 0.5 s apart is L = 40, T = 50 (segments
%   of 0.4 to 0.9 s). The work grows quickly with T.
%
% Inputs
%   S1, S2  integral images of the two sequences: real single matrices of
%           M rows (histogram bins) and n+1 columns, column 1 all zeros,
%           column j+1 the sum of the per-frame histograms of frames 1..j,
%           the same size for both. Make them with prepCrisp (hard labels)
%           or prepFuzzy (non-negative weights).
%           Lengths: n at most 32767 frames; with opt.search = 'exact' up
%           to 2147483646 (build such images with cumsum: prepCrisp and
%           prepFuzzy stop at 32767 frames).
%   Ex1,Ex2 excluded intervals of sequence 1 and 2: int16 matrices (with
%           opt.search = 'exact' also int32) of 2 rows, one interval per column (first frame; last frame), or
%           empty (zeros(2, 0, 'int16') or []) to exclude nothing. A
%           segment may touch an interval only at its first or last
%           frame: it may end at the interval's first frame or begin at
%           its last. The cut is conservative: where an interval splits
%           the candidates, those that end before it may be given up too.
%   L       minimal segment length in frames, a numeric scalar >= 1
%           (truncated toward zero: 2.9 is 2).
%   T       offset parameter in frames, a numeric scalar >= 0 (truncated).
%           The candidates are the pairs ([B1, E1], [B2, E2]) whose four
%           values B1, B2, E1-L+1, E2-L+1 all lie in 1..n-L+1 and differ
%           from one another by at most T: so |B1-B2| <= T, |E1-E2| <= T,
%           and each segment is L to L+T frames long. When n < L+T (but
%           L <= n), the candidates are instead the segments that begin in
%           1..min(T+1, n) and end in L..n. With L > n nothing is found.
%   opt     optional structure of options (missing fields keep defaults):
%     .search     'bestfirst' or 'exact' (see above)            ['bestfirst']
%     .maxIter    'bestfirst': iterations of each round, at most [10000]
%                 (unsigned 32-bit; -1 means 4294967295, Inf the largest).
%                 'exact': absent means no limit; a given value limits the
%                 work units (regions bounded + pairs valued) of a round
%     .threads    threads of the exact search, 1 to 1024 (0: as absent)
%                 [every core the process may use]; 'bestfirst' runs on one
%     .maxMem     bytes: memory limit of one best-first round's queue, which
%                 takes about 36 bytes per queued set of pairs. Reaching it
%                 ends the round as maxIter does ('  # MaxMem... reached:'),
%                 the earlier rounds kept. 0 or absent: half of the memory
%                 the process may still take (available memory, cgroup and
%                 ulimit limits); Inf: no limit                 [0]
%     .maxDist    'exact' only: a distance limit. Each round returns the
%                 best pair of value at most maxDist; when none is left the
%                 rounds end (fewer results than nRes; the console says
%                 '  # No candidate at most maxDist=...'). Regions whose
%                 bound exceeds it are never opened, so proving that nothing
%                 comes that close costs little where the data differ.
%                 Inf: no limit                                   [Inf]
%     .offset     'exact' only: the offset rule. The candidates become every
%                 pair of segments of L to L+slack frames, each within its
%                 own sequence (the sequences may then differ in length),
%                 whose begins are at most offset frames apart (every two
%                 of them). Inf: any offset. Absent: the candidates above
%     .slack      with .offset: how many frames a segment may exceed L
%                 (Inf: any length)                              [T]
%     .longest    'exact' with .maxDist only: each round returns, among
%                 the candidates of value at most maxDist, the longest
%                 (greatest total length), ties to the least value: the
%                 whole extent of a near-copy, not its shortest part [false]
%     .self       'exact' with .offset only: repeats within one sequence
%                 (a chorus, a recurring jingle, a rerun scene). S2 must be
%                 S1 (the one sequence given twice); each result is two
%                 segments of it, [B1, E1] before [B2, E2], the first ending
%                 more than self frames before the second begins
%                 (E1 + self < B2; 0: no frame shared), begins at most
%                 offset apart (Inf: anywhere); later results share no
%                 frame with either segment of an earlier one, and Ex1,
%                 Ex2 keep the first and the second segment out (give one
%                 list twice for the sequence's own exclusions). A whole
%                 number >= 0; absent: two sequences             [absent]
%                   opt = struct ("search", "exact", "offset", Inf, "self", 0);
%                   R = somri2 (S, S, [], [], 40, 10, opt);
%     .nRes       number of results requested (int16)           [1]
%     .dist       distance, compared case-sensitively:          ['l1']
%                 'l1'    L1 distance of the histograms normalised to sum 1
%                 'l2'    squared Euclidean distance (no square root)
%                 'X2'    chi-square, sum of (x-y)^2/(x+y)
%                 'int'   negated histogram intersection, -sum(min(x,y))
%                 'kl'    symmetric Kullback-Leibler divergence
%                 'inner' negated cosine similarity, -(h1'*h2)/(|h1|*|h2|)
%                 'cross' symmetric cross-entropy
%                 'cos'   negated cosine similarity (rounded differently
%                         from 'inner')
%                 Every distance is minimised; similarities are negated.
%                 Any other name prints two lines beginning '!!! ' and
%                 the call returns without outputs (no error).
%     .isVerbose  progress lines: true exactly when the value is 1  [true]
%   An option field that no module reads (e.g. a misspelt 'nres') gives
%   the warning somri2:unknownOption; warning('off', 'somri2:unknownOption')
%   silences it.
%
%   A best-first round cut short by maxIter or maxMem (lo ~= hi) gives the
%   warning somri2:unfinished after the rounds, naming them and the option
%   that finishes them (opt.search = 'exact'); the console lines stay as
%   they are. warning('off', 'somri2:unfinished') silences it.
%
% Outputs
%   R       1 x nRes structure array, fields in this order:
%     .lo   int16 1x4, [B1 E1 B2 E2]: the found pair, segment [B1, E1] of
%           sequence 1 and [B2, E2] of sequence 2; int32 in every result
%           of an exact search whose images have more than 32767 frames
%     .hi   int16 1x4, equal to lo for a found pair.
%           lo ~= hi means that the best-first search was cut short (by
%           maxIter or maxMem) before it reached a single pair: the result
%           is a set of candidates, side k ranging over lo(k)..hi(k), and lb
%           is only a lower bound of their distances, not the distance of a
%           pair. To finish such a round, call again with
%           opt.search = 'exact' (no maxIter), or with a larger opt.maxIter.
%     .lb   single, the pair's distance (for lo ~= hi: the lower bound)
%   info    1 x nRes structure array:
%     .nIter int32, the iterations that the result's search ran ('exact':
%           its work units, at most 2147483647: a larger count saturates)
%     .exact logical, only with opt.search = 'exact': true when the round
%           ran to its end, so the pair is the round's answer; false when
%           maxIter cut it short (the pair is then the best found so far;
%           with threads > 1 it may vary from call to call, while the pair
%           of a round run to its end never does)
%     .bound single, only with opt.search = 'exact': a proven lower bound
%           of every admissible pair not yet ruled out (= lb when exact)
%   Elements of results that were not found (fewer candidates than nRes)
%   keep empty fields ([]). Both outputs are always created once the
%   distance is accepted, whatever the number requested.
%
% Console
%   Each call prints its parameters ('+ Load parameters: ...'), a banner
%   with the distance, the final line of each search ('  # Iter...') and
%   'N synchronise are found.'. With isVerbose: '+ Initializing Q..',
%   '+ Running SOMRI..' and every 10th iteration. Reaching maxIter prints
%   '  # MaxIter... reached: ...', reaching maxMem '  # MaxMem... reached:
%   ...'. The exact search prints '  # Exact   k: ...' for each round run to
%   its end, or '  # Stopped at work ...' and '  # Proven lower bound: ...'
%   for one cut short; with isVerbose also '  # Progress: ...' about once a
%   second.
%
% Choosing the parameters
%   L: the shortest shared stretch worth finding. T: how much the begins,
%   ends and lengths of its two copies may differ. Shared far apart, or in
%   sequences of different lengths: opt.offset (how far apart it may lie;
%   Inf: anywhere) with opt.slack (how much longer than L a segment may
%   be). Its whole extent: a first search, then opt.longest = true with
%   opt.maxDist a few times the first result's lb and opt.slack covering
%   the longest stretch expected (docs/exact.md).
%
% Errors
%   'S1 must be a real 2D matrix.' (S2 likewise), 'The input sequences
%   must have the same length' (not with opt.offset), and, with identifiers somri2:badImage,
%   somri2:badList, somri2:badInput, somri2:badOption, somri2:tooLarge,
%   inputs outside the contract above (S1 not single, decreasing or
%   non-finite columns, lists not int16 2-row (int16 or int32 with
%   'exact'), over 32767 frames without 'exact', L < 1, T < 0, an unknown
%   opt.search, ...); somri2:outOfMemory when memory ran out all the same,
%   somri2:interrupted after Ctrl-C. Octave shows them prefixed with
%   'somri2: '.
%
% Example
%   rand('seed', 1);
%   A = rand(8, 80); B = rand(8, 80);
%   B(:, 31:50) = A(:, 26:45);              % a stretch that both share
%   S1 = prepFuzzy(A); S2 = prepFuzzy(B);
%   none = zeros(2, 0, 'int16');
%   opt = struct('search', 'exact', 'nRes', 2, 'dist', 'l1', 'isVerbose', false);
%   [R, info] = somri2(S1, S2, none, none, 15, 6, opt);
%   R(1).lo                                 % [27 41 32 46]
%   [info.exact]                            % [1 1]: both rounds ran to the end
%   plotSegments({A, B}, R, 'file', 'segments.png');
%
%   See also somri, somri3, prepCrisp, prepFuzzy, plotSegments.
