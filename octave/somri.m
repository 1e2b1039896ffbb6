%SOMRI  Most alike segment pairs of two feature sequences (four-argument build).
%
%   [R, info] = somri(S1, S2, L, T)
%   [R, info] = somri(S1, S2, L, T, opt)
%   somri()                  (three or fewer inputs: prints the usage text)
%
%   Finds a segment of sequence 1 and a segment of sequence 2, each at
%   least L frames long, whose begins (and ends) are at most T frames
%   apart, such that their accumulated histograms are nearest under the
%   chosen distance; then further pairs, up to opt.nRes. This build takes
%   no exclusion lists and keeps later results apart in its own way:
%   between rounds it cuts every queued set of candidates around the pair
%   just found, so that no later pair overlaps it in both sequences at
%   once. A later pair may share frames with an earlier one in one of the
%   two sequences (somri2 keeps them apart in each). Two searches are
%   offered: opt.search = 'bestfirst' (the default), the best-first branch
%   and bound, whose rounds opt.maxIter limits (10000 iterations by
%   default; a round cut short returns a set of pairs, lo ~= hi, see
%   Outputs), and opt.search = 'exact', the best admissible pair of every
%   round on several threads in bounded memory, which without maxIter
%   always runs to the end. Its 'l1' lower bound is looser than somri2's,
%   so best-first searches need more iterations.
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
%           M rows (bins) and n+1 columns, column 1 all zeros, column j+1
%           the sum of the per-frame histograms of frames 1..j, the same
%           size for both (see prepCrisp, prepFuzzy).
%           Lengths: n at most 32767 frames; with opt.search = 'exact' up
%           to 2147483646 (build such images with cumsum: prepCrisp and
%           prepFuzzy stop at 32767 frames).
%   L       minimal segment length in frames, a numeric scalar >= 1
%           (truncated toward zero).
%   T       offset parameter in frames, a numeric scalar >= 0 (truncated).
%           The candidates are the pairs ([B1, E1], [B2, E2]) whose values
%           B1, B2, E1-L+1, E2-L+1 all lie in 1..n-L+1 and differ from one
%           another by at most T (|B1-B2| <= T, |E1-E2| <= T, lengths L to
%           L+T). When n < L+T nothing is found.
%   opt     optional structure of options (missing fields keep defaults):
%     .search     'bestfirst' or 'exact' (see above)            ['bestfirst']
%     .maxIter    'bestfirst': iterations of each round, at most [10000];
%                 'exact': absent means no limit, a given value limits the
%                 work units of a round
%     .threads    threads of the exact search, 1 to 1024 (0: as absent)
%                 [every core the process may use]
%     .maxMem     bytes: memory limit of one best-first round's queue (about
%                 36 bytes per queued set); reaching it ends the round as
%                 maxIter does ('  # MaxMem... reached:'), the earlier
%                 rounds kept. 0 or absent: half of the memory the process
%                 may still take; Inf: no limit                  [0]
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
%     .nRes       number of results requested                   [1]
%     .dist       'l1', 'l2', 'X2', 'int', 'kl' or 'inner'      ['l1']
%                 (meanings as in somri2; 'cross', 'cos' and any other
%                 name print two '!!! ' lines and return no outputs)
%     .isVerbose  progress lines: true exactly when the value is 1  [true]
%   An option field that no module reads gives the warning
%   somri:unknownOption (warning('off', 'somri:unknownOption') silences it).
%
%   A best-first round cut short by maxIter or maxMem (lo ~= hi) gives the
%   warning somri:unfinished after the rounds, naming them and the option
%   that finishes them (opt.search = 'exact'); the console lines stay as
%   they are. warning('off', 'somri:unfinished') silences it.
%
% Outputs
%   R       1 x nRes structure array, fields in this order:
%     .lo   int16 1x4, [B1 E1 B2 E2] of the found pair (int32 in every
%           result of an exact search on more than 32767 frames)
%     .hi   int16 1x4, equal to lo for a found pair.
%           lo ~= hi means that the best-first search was cut short (by
%           maxIter or maxMem) before it reached a single pair: the result
%           is a set of candidates, side k ranging over lo(k)..hi(k), and lb
%           is only a lower bound of their distances. To finish such a
%           round, call again with opt.search = 'exact' (no maxIter), or
%           with a larger opt.maxIter.
%     .lb   single, the pair's distance (for lo ~= hi: the lower bound)
%   info    1 x nRes structure array:
%     .nIter int32, the iterations of the result's search ('exact': its
%           work units, at most 2147483647: a larger count saturates)
%     .exact logical, only with 'exact': true when the round ran to its end
%           (false: maxIter cut it short; with threads > 1 the pair found so
%           far then may vary from call to call, a finished round's never)
%     .bound single, only with 'exact': a proven lower bound of every
%           admissible pair not yet ruled out (= lb when exact)
%   Elements of results not found keep empty fields ([]).
%
% Console
%   The parameter line, the banner, the final line of each search and the
%   queue sizes between rounds; with isVerbose also every 1000th
%   iteration. Reaching maxIter or maxMem prints '  # MaxIter... reached:'
%   or '  # MaxMem... reached:'; the exact search prints '  # Exact   k:'
%   per round, or '  # Stopped at work ...' and '  # Proven lower bound:'.
%   This build prints no count line at the end.
%
% Errors
%   'S1 must be a real 2D matrix.' (S2 likewise), 'The input sequences
%   must have the same length', and identifiers somri:badImage,
%   somri:badInput, somri:badOption, somri:tooLarge for inputs outside the
%   contract above; somri:outOfMemory when memory ran out all the same,
%   somri:interrupted after Ctrl-C. Octave shows them prefixed with
%   'somri: '.
%
% Example
%   rand('seed', 1);
%   A = rand(8, 80); B = rand(8, 80);
%   B(:, 31:50) = A(:, 26:45);              % a stretch that both share
%   opt = struct('search', 'exact', 'nRes', 2, 'isVerbose', false);
%   [R, info] = somri(prepFuzzy(A), prepFuzzy(B), 15, 6, opt);
%   R(1).lo                                 % [27 41 32 46]
%   [info.exact]                            % [1 1]: both rounds ran to the end
%
%   See also somri2, somri3, prepCrisp, prepFuzzy, plotSegments.
