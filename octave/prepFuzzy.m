function S = prepFuzzy(W)
%PREPFUZZY  Integral image of a sequence of soft per-frame weights.
%
%   S = prepFuzzy(W)
%
%   W is an M x n real matrix of non-negative, finite weights (any numeric
%   or logical class): column j describes frame j by M bins, for instance
%   the spectral band energies of an audio frame or the soft assignment of
%   a video frame to M visual words.
%
%   Each frame is normalised to sum 1 (a frame whose weights are all zero
%   stays zero); S is then the integral image that somri2, somri and somri3
%   take: a single matrix of M rows and n+1 columns whose column 1 is all
%   zeros and whose column j+1 is the sum of the normalised frames 1..j.
%   The histogram of frames b..e (1-based, both included) is
%   S(:, e+1) - S(:, b). Normalising and summing are done in double
%   precision; only the sums are rounded to single, so the columns never
%   decrease.
%
%   The modules take at most 32767 bins and 32767 frames; larger inputs are
%   refused here rather than silently cut by the modules.
%
%   Errors (identifiers):
%     somri:prepFuzzy:badWeights  W is not a real 2-D numeric matrix, or
%                                 holds a negative, NaN or Inf weight
%     somri:prepFuzzy:tooLarge    more than 32767 frames or bins
%
%   Example:
%     W = [1 0 2; 3 0 2];   % 2 bins, 3 frames; frame 2 is empty
%     S = prepFuzzy(W)      % [0 .25 .25 .75; 0 .75 .75 1.25]
%
%   See also prepCrisp, somri2, somri, somri3, plotSegments.

  narginchk(1, 1);
  if ~(isnumeric(W) || islogical(W)) || ~isreal(W) || ndims(W) > 2
    error('somri:prepFuzzy:badWeights', ...
          'prepFuzzy: W must be a real 2-D numeric matrix of M bins by n frames (got a %s %s%s)', ...
          sizeText(W), complexText(W), class(W));
  end
  W = full(double(W));
  [r, c] = find(~isfinite(W), 1);
  if ~isempty(r)
    error('somri:prepFuzzy:badWeights', ...
          'prepFuzzy: W must hold finite weights; W(%d,%d) is %g', r, c, W(r, c));
  end
  [r, c] = find(W < 0, 1);
  if ~isempty(r)
    error('somri:prepFuzzy:badWeights', ...
          'prepFuzzy: W must hold non-negative weights; W(%d,%d) is %g', r, c, W(r, c));
  end
  [M, n] = size(W);
  if n > 32767 || M > 32767
    error('somri:prepFuzzy:tooLarge', ...
          'prepFuzzy: the modules take at most 32767 frames and 32767 bins (got %d frames, %d bins)', ...
          n, M);
  end
  total = sum(W, 1);
  total(total == 0) = 1;   % an all-zero frame stays zero
  S = single([zeros(M, 1), cumsum(W ./ repmat(total, M, 1), 2)]);
end

function t = sizeText(x)
  t = sprintf('%dx', size(x));
  t = t(1:end-1);
end

function t = complexText(x)
  if (isnumeric(x) && ~isreal(x))
    t = 'complex ';
  else
    t = '';
  end
end
