function [best, cand, vals] = bruteForceBest(S, L, T, dist)
%BRUTEFORCEBEST  The best candidate of a search by trying every one.
%
%   [best, cand, vals] = bruteForceBest(S, L, T, DIST)
%
%   S is a cell array of 2 or 3 integral images of n+1 columns. Tries every
%   candidate of the modules' search, the segment pairs (triples) whose
%   begins B and shifted ends E-L+1 all lie in 1..n-L+1 within T of one
%   another and whose segments are at least L frames long, and returns the
%   smallest value, the candidates as rows [B1 E1 B2 E2 (B3 E3)] and every
%   candidate's value. Values follow the single-candidate bounds of the
%   modules: histograms normalised by their sum plus eps (single), then
%   'l1', 'l2', 'X2', 'int' pairwise, or 'l1', 'l2', 'int' three-way, summed
%   in double.

  K = numel(S);
  n = columns(S{1}) - 1;
  top = n - L + 1;
  % Every tuple of 2K values in m..m+T for some m, clipped to 1..top.
  if T == 0
    offs = zeros(1, 2 * K);
  else
    offs = dec2base(0:(T + 1) ^ (2 * K) - 1, T + 1, 2 * K) - '0';
    offs(offs > 9) = offs(offs > 9) - 7;   % dec2base digits beyond 9 are letters
  end
  tuples = zeros(0, 2 * K);
  for m = 1:top
    t = m + offs;
    t = t(all(t <= top, 2), :);
    tuples = [tuples; t];
  end
  tuples = unique(tuples, 'rows');
  % Columns 2s-1 are begins, 2s are shifted ends: end = shifted + L - 1.
  cand = tuples;
  cand(:, 2:2:end) = tuples(:, 2:2:end) + L - 1;
  lengths = cand(:, 2:2:end) - cand(:, 1:2:end) + 1;
  cand = cand(all(lengths >= L, 2), :);

  ep = single(1.1920930376e-7);
  P = cell(1, K);
  for s = 1:K
    H = S{s}(:, cand(:, 2 * s) + 1) - S{s}(:, cand(:, 2 * s - 1));
    P{s} = double(H ./ (sum(H, 1) + ep));
  end
  if K == 2
    p = P{1}; q = P{2};
    switch dist
      case 'l1',  vals = sum(abs(p - q), 1);
      case 'l2',  vals = sum((p - q) .^ 2, 1);
      case 'X2',  vals = sum((p - q) .^ 2 ./ (double(single(p + q)) + double(ep)), 1);
      case 'int', vals = -sum(min(p, q), 1);
      otherwise,  error('bruteForceBest: no pairwise distance %s', dist);
    end
  else
    hi = max(max(P{1}, P{2}), P{3});
    lo = min(min(P{1}, P{2}), P{3});
    switch dist
      case 'l1',  vals = sum(2 * (hi - lo), 1);
      case 'l2',  vals = sum((hi - lo) .^ 2, 1);
      case 'int', vals = -sum(lo, 1);
      otherwise,  error('bruteForceBest: no three-way distance %s', dist);
    end
  end
  vals = vals(:);
  best = min(vals);
end
