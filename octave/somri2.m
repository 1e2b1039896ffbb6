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
%   out of the excluded intervals Ex1, Ex2. The search is a best-first
%   branch and bound over sets of candidate pairs, bounded from the
%   integral images alone; opt.maxIter limits the iterations of each
%   search.
%
%   Frames are numbered from 1 to n. A segment [b, e] holds frames b..e,
%   both included; its histogram is S(:, e+1) - S(:, b).
%
% Inputs
%   S1, S2  integral images of the two sequences: real single matrices of
%           M rows (histogram bins) and n+1 columns, column 1 all zeros,
%           column j+1 the sum of the per-frame histograms of frames 1..j,
%           the same size for both. Make them with prepCrisp (hard labels)
%           or prepFuzzy (non-negative weights).
%   Ex1,Ex2 excluded intervals of sequence 1 and 2: int16 matrices of 2
%           rows, one interval per column (first frame; last frame), or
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
%     .maxIter    iterations of each search, at most           [10000]
%                 (unsigned 32-bit; -1 means 4294967295)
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
%
% Outputs
%   R       1 x nRes structure array, fields in this order:
%     .lo   int16 1x4, [B1 E1 B2 E2]: the found pair, segment [B1, E1] of
%           sequence 1 and [B2, E2] of sequence 2
%     .hi   int16 1x4, equal to lo for a found pair. A search cut short by
%           maxIter returns instead a set of candidates: side k ranges over
%           lo(k)..hi(k)
%     .lb   single, the pair's distance (the lower bound of the set)
%   info    1 x nRes structure array:
%     .nIter int32, the iterations that the result's search ran
%   Elements of results that were not found (fewer candidates than nRes)
%   keep empty fields ([]). Both outputs are always created once the
%   distance is accepted, whatever the number requested.
%
% Console
%   Each call prints its parameters ('+ Load parameters: ...'), a banner
%   with the distance, the final line of each search ('  # Iter...') and
%   'N synchronise are found.'. With isVerbose: '+ Initializing Q..',
%   '+ Running SOMRI..' and every 10th iteration. Reaching maxIter prints
%   '  # MaxIter... reached: ...'.
%
% Errors
%   'S1 must be a real 2D matrix.' (S2 likewise), 'The input sequences
%   must have the same length', and, with identifiers somri2:badImage,
%   somri2:badList, somri2:badInput, somri2:badOption, somri2:tooLarge,
%   inputs outside the contract above (S1 not single, decreasing or
%   non-finite columns, lists not int16 2-row, L < 1, T < 0, ...).
%   Octave shows them prefixed with 'somri2: '.
%
% Example
%   rand('seed', 1);
%   A = rand(8, 80); B = rand(8, 80);
%   B(:, 31:50) = A(:, 26:45);              % a stretch that both share
%   S1 = prepFuzzy(A); S2 = prepFuzzy(B);
%   none = zeros(2, 0, 'int16');
%   opt = struct('nRes', 2, 'dist', 'l1', 'isVerbose', false);
%   [R, info] = somri2(S1, S2, none, none, 15, 6, opt);
%   R(1).lo                                 % [29 44 34 49]
%   plotSegments({A, B}, R);
%
%   See also somri, somri3, prepCrisp, prepFuzzy, plotSegments.
