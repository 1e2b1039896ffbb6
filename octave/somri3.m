%SOMRI3  Most alike segment triples of three feature sequences.
%
%   [R, info] = somri3(S1, S2, S3, Ex1, Ex2, Ex3, L, T)
%   [R, info] = somri3(S1, S2, S3, Ex1, Ex2, Ex3, L, T, opt)
%   somri3()                 (seven or fewer inputs: prints the usage text,
%                             which shows the pairwise call)
%
%   Finds one segment in each of three sequences of equal length, each at
%   least L frames long, whose begins (and ends) lie within T frames of
%   one another, such that their accumulated histograms are most alike
%   under the chosen distance; then further triples, up to opt.nRes, each
%   sharing no frame with the earlier ones in any sequence and keeping out
%   of the excluded intervals. Two searches, as in somri2:
%   opt.search = 'bestfirst' (the default), the best-first branch and
%   bound, whose rounds opt.maxIter limits (10000 iterations by default; a
%   round cut short returns a set of triples, lo ~= hi, see Outputs), and
%   opt.search = 'exact', the best admissible triple of every round on
%   several threads in bounded memory, which without maxIter always runs
%   to the end.
%
%   Frames are numbered from 1 to n. A segment [b, e] holds frames b..e,
%   both included; its histogram is S(:, e+1) - S(:, b).
%
%   Candidates: one segment per sequence, the begins within T frames of
%   each other, the ends within T frames of each other, each segment L to
%   L+T frames long. A stretch whose copies lie further apart than T is not
%   searched: a result whose begins (or ends) are exactly T apart sits at
%   that edge, and a larger T may find a better triple. Choosing L and T
%   from a frame rate: at 100 frames a second, a phrase of at least 0.4 s
%   whose copies may start up to 0.5 s apart is L = 40, T = 50 (segments
%   of 0.4 to 0.9 s). The work grows quickly with T.
%
% Inputs
%   S1,S2,S3    integral images: real single matrices of M rows (bins) and
%               n+1 columns, column 1 all zeros, column j+1 the sum of the
%               per-frame histograms of frames 1..j, the same size for all
%               three (see prepCrisp, prepFuzzy).
%               Lengths: n at most 32767 frames; with opt.search = 'exact' up
%               to 2147483646 (build such images with cumsum: prepCrisp and
%               prepFuzzy stop at 32767 frames).
%   Ex1,Ex2,Ex3 excluded intervals of each sequence: int16 matrices (with
%               opt.search = 'exact' also int32) of 2 rows, one interval per column (first frame; last frame), or
%               empty. Unlike somri2, the interval's first and last frames
%               are excluded too: a segment keeps wholly before or after.
%   L           minimal segment length in frames, numeric scalar >= 1
%               (truncated toward zero).
%   T           offset parameter in frames, numeric scalar >= 0. The
%               candidates are the triples whose six values B1, B2, B3,
%               E1-L+1, E2-L+1, E3-L+1 all lie in 1..n-L+1 and differ from
%               one another by at most T (segments L to L+T frames long,
%               begins and ends within T of one another). When n < L+T
%               nothing is found.
%   opt         optional structure of options (missing fields keep defaults):
%     .search     'bestfirst' or 'exact' (see above)            ['bestfirst']
%     .maxIter    'bestfirst': iterations of each round, at most [10000];
%                 'exact': absent means no limit, a given value limits the
%                 work units of a round
%     .threads    threads of the exact search, 1 to 1024 (0: as absent)
%                 [every core the process may use]
%     .maxMem     bytes: memory limit of one best-first round's queue (about
%                 44 bytes per queued set); reaching it ends the round as
%                 maxIter does ('  # MaxMem... reached:'), the earlier
%                 rounds kept. 0 or absent: half of the memory the process
%                 may still take; Inf: no limit                  [0]
%     .maxDist    'exact' only: a distance limit. Each round returns the
%                 best triple of value at most maxDist; when none is left the
%                 rounds end (fewer results than nRes; the console says
%                 '  # No candidate at most maxDist=...'). Regions whose
%                 bound exceeds it are never opened, so proving that nothing
%                 comes that close costs little where the data differ.
%                 Inf: no limit                                   [Inf]
%     .offset     'exact' only: the offset rule. The candidates become every
%                 triple of segments of L to L+slack frames, each within its
%                 own sequence (the sequences may then differ in length),
%                 whose begins are at most offset frames apart (every two
%                 of them). Inf: any offset. Absent: the candidates above
%     .slack      with .offset: how many frames a segment may exceed L
%                 (Inf: any length)                              [T]
%     .longest    'exact' with .maxDist only: each round returns, among
%                 the candidates of value at most maxDist, the longest
%                 (greatest total length), ties to the least value: the
%                 whole extent of a near-copy, not its shortest part [false]
%     .nRes       number of results requested                   [1]
%     .dist       distance over the three histograms p, q, r normalised
%                 to sum 1, bin by bin:                         ['l1']
%                 'l1'   sum of 2*(max-min) = |p-q| + |q-r| + |p-r|
%                 'l2'   sum of (max-min)^2
%                 'int'  negated intersection, -sum(min(p, q, r))
%                 any other name prints two '!!! ' lines and returns no
%                 outputs (no error)
%     .isVerbose  progress lines: true exactly when the value is 1  [true]
%   An option field that no module reads gives the warning
%   somri3:unknownOption (warning('off', 'somri3:unknownOption') silences
%   it).
%
%   A best-first round cut short by maxIter or maxMem (lo ~= hi) gives the
%   warning somri3:unfinished after the rounds, naming them and the option
%   that finishes them (opt.search = 'exact'); the console lines stay as
%   they are. warning('off', 'somri3:unfinished') silences it.
%
% Outputs
%   R       1 x nRes structure array, fields in this order:
%     .lo   int16 1x6, [B1 E1 B2 E2 B3 E3] of the found triple (int32 in
%           every result of an exact search on more than 32767 frames)
%     .hi   int16 1x6, equal to lo for a found triple.
%           lo ~= hi means that the best-first search was cut short (by
%           maxIter or maxMem) before it reached a single triple: the
%           result is a set of candidates, side k ranging over
%           lo(k)..hi(k), and lb is only a lower bound of their distances.
%           To finish such a round, call again with opt.search = 'exact'
%           (no maxIter), or with a larger opt.maxIter.
%     .lb   single, the triple's distance (for lo ~= hi: the lower bound)
%   info    1 x nRes structure array:
%     .nIter int32, the iterations of the result's search ('exact': its
%           work units, at most 2147483647: a larger count saturates)
%     .exact logical, only with 'exact': true when the round ran to its end
%           (false: maxIter cut it short; with threads > 1 the triple found
%           so far then may vary from call to call, a finished round's never)
%     .bound single, only with 'exact': a proven lower bound of every
%           admissible triple not yet ruled out (= lb when exact)
%   Elements of results not found keep empty fields ([]).
%
% Console
%   The parameter line, the banner, the final line of each search and the
%   queue sizes between rounds; with isVerbose also every 10000th
%   iteration. Reaching maxIter or maxMem prints '  # MaxIter... reached:'
%   or '  # MaxMem... reached:'; the exact search prints '  # Exact   k:'
%   per round, or '  # Stopped at work ...' and '  # Proven lower bound:'.
%   No count line at the end.
%
% Errors
%   'S1 must be a real 2D matrix.' (S2, S3 likewise), 'The input sequences
%   must have the same length', and somri3:... identifiers for inputs
%   outside the contract above; somri3:outOfMemory when memory ran out all
%   the same, somri3:interrupted after Ctrl-C. Octave shows them prefixed
%   with 'somri3: '.
%
% Example
%   rand('seed', 1);
%   A = rand(8, 80); B = rand(8, 80); C = rand(8, 80);
%   B(:, 31:50) = A(:, 26:45); C(:, 28:47) = A(:, 26:45);
%   none = zeros(2, 0, 'int16');
%   opt = struct('search', 'exact', 'isVerbose', false);
%   [R, info] = somri3(prepFuzzy(A), prepFuzzy(B), prepFuzzy(C), ...
%                      none, none, none, 15, 6, opt);
%   R.lo                                    % [26 41 31 46 28 43]
%   info.exact                              % 1: the round ran to the end
%   plotSegments({A, B, C}, R, 'file', 'segments.png');
%
%   See also somri2, somri, prepCrisp, prepFuzzy, plotSegments.
