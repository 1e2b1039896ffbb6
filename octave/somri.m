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
%   two sequences (somri2 keeps them apart in each). The search is a
%   best-first branch and bound; opt.maxIter limits each search. Its 'l1'
%   lower bound is looser than somri2's, so searches need more iterations.
%
%   Frames are numbered from 1 to n. A segment [b, e] holds frames b..e,
%   both included; its histogram is S(:, e+1) - S(:, b).
%
% Inputs
%   S1, S2  integral images of the two sequences: real single matrices of
%           M rows (bins) and n+1 columns, column 1 all zeros, column j+1
%           the sum of the per-frame histograms of frames 1..j, the same
%           size for both (see prepCrisp, prepFuzzy).
%   L       minimal segment length in frames, a numeric scalar >= 1
%           (truncated toward zero).
%   T       offset parameter in frames, a numeric scalar >= 0 (truncated).
%           The candidates are the pairs ([B1, E1], [B2, E2]) whose values
%           B1, B2, E1-L+1, E2-L+1 all lie in 1..n-L+1 and differ from one
%           another by at most T (|B1-B2| <= T, |E1-E2| <= T, lengths L to
%           L+T). When n < L+T nothing is found.
%   opt     optional structure of options (missing fields keep defaults):
%     .maxIter    iterations of each search, at most           [10000]
%     .nRes       number of results requested                   [1]
%     .dist       'l1', 'l2', 'X2', 'int', 'kl' or 'inner'      ['l1']
%                 (meanings as in somri2; 'cross', 'cos' and any other
%                 name print two '!!! ' lines and return no outputs)
%     .isVerbose  progress lines: true exactly when the value is 1  [true]
%
% Outputs
%   R       1 x nRes structure array, fields in this order:
%     .lo   int16 1x4, [B1 E1 B2 E2] of the found pair
%     .hi   int16 1x4, equal to lo for a found pair; for a search cut short
%           by maxIter, side k of the returned set ranges over lo(k)..hi(k)
%     .lb   single, the pair's distance (the lower bound of the set)
%   info    1 x nRes structure array:
%     .nIter int32, the iterations of the result's search
%   Elements of results not found keep empty fields ([]).
%
% Console
%   The parameter line, the banner, the final line of each search and the
%   queue sizes between rounds; with isVerbose also every 1000th
%   iteration. This build prints no count line at the end.
%
% Errors
%   'S1 must be a real 2D matrix.' (S2 likewise), 'The input sequences
%   must have the same length', and identifiers somri:badImage,
%   somri:badInput, somri:badOption, somri:tooLarge for inputs outside the
%   contract above. Octave shows them prefixed with 'somri: '.
%
% Example
%   rand('seed', 1);
%   A = rand(8, 80); B = rand(8, 80);
%   B(:, 31:50) = A(:, 26:45);              % a stretch that both share
%   opt = struct('nRes', 2, 'isVerbose', false, 'maxIter', 1e6);
%   [R, info] = somri(prepFuzzy(A), prepFuzzy(B), 15, 6, opt);
%   [R.lo]                                  % first pair [29 44 34 49]
%
%   See also somri2, somri3, prepCrisp, prepFuzzy, plotSegments.
