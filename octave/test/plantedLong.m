function S = plantedLong(K, n, L)
%PLANTEDLONG  K integral images of n frames (4 bins) sharing a planted copy.
%
%   S = plantedLong(K, n, L) gives a cell array of K single-precision
%   integral images (4 x n+1, a leading zero column) of random frames; the
%   second and third hold the first's last L + 1 frames one frame earlier,
%   so that the most alike candidate lies at the end (beyond 16 bits when n
%   is). Built with cumsum: prepCrisp and prepFuzzy stop at 32767 frames.

  rand ("seed", n + K);
  F = cell(1, K);
  for k = 1:K
    F{k} = single (rand (4, n));
  end
  for k = 2:K
    F{k}(:, n-L-1:n-1) = F{1}(:, n-L:n);
  end
  S = cellfun (@(f) [zeros(4, 1, "single"), cumsum(f, 2)], F, "UniformOutput", false);
end
