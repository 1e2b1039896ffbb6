function S = prepCrisp(labels, M)
%PREPCRISP  Integral image of a sequence of hard per-frame labels.
%
%   S = prepCrisp(LABELS)
%   S = prepCrisp(LABELS, M)
%
%   LABELS is a vector of n frame labels (any real numeric or logical class,
%   row or column), each an integer from 1 to M: frame j falls into bin
%   LABELS(j). M, a positive integer scalar, is the number of bins; it
%   defaults to max(LABELS) (0 when there are no labels).
%
%   S is the integral image that somri2, somri and somri3 take: a single
%   matrix of M rows and n+1 columns. Column 1 is all zeros (no frames);
%   column j+1 holds, for each bin, the number of frames among 1..j with
%   that label. The histogram of frames b..e (1-based, both included) is
%   S(:, e+1) - S(:, b).
%
%   The modules take at most 32767 bins and 32767 frames; larger inputs are
%   refused here rather than silently cut by the modules.
%
%   Errors (identifiers):
%     somri:prepCrisp:badLabels  LABELS is not a real vector of integers 1..M
%     somri:prepCrisp:badM       M is not a positive integer scalar
%     somri:prepCrisp:tooLarge   more than 32767 frames or bins
%
%   Example:
%     S = prepCrisp([1 1 2 3 2], 3);   % 3 x 6 single
%     h = S(:, 5) - S(:, 2)            % histogram of frames 2..4: [1; 1; 1]
%
%   See also prepFuzzy, somri2, somri, somri3, plotSegments.

  narginchk(1, 2);
  if ~(isnumeric(labels) || islogical(labels)) || ~isreal(labels) ...
      || issparse(labels) || ndims(labels) > 2 ...
      || (~isvector(labels) && ~isempty(labels))
    error('somri:prepCrisp:badLabels', ...
          'prepCrisp: LABELS must be a real numeric vector of frame labels (got a %s %s)', ...
          sizeText(labels), class(labels));
  end
  labels = double(labels(:)).';
  n = numel(labels);
  bad = find(~isfinite(labels) | labels ~= round(labels) | labels < 1, 1);
  if ~isempty(bad)
    error('somri:prepCrisp:badLabels', ...
          'prepCrisp: LABELS must hold integers from 1 to M; element %d is %g', ...
          bad, labels(bad));
  end
  if nargin < 2
    if n == 0
      M = 0;
    else
      M = max(labels);
    end
  else
    if ~(isnumeric(M) || islogical(M)) || ~isreal(M) || ~isscalar(M) ...
        || ~isfinite(M) || M ~= round(M) || M < 1
      error('somri:prepCrisp:badM', ...
            'prepCrisp: M must be a positive integer scalar (the number of bins)');
    end
    M = double(M);
    bad = find(labels > M, 1);
    if ~isempty(bad)
      error('somri:prepCrisp:badLabels', ...
            'prepCrisp: LABELS must hold integers from 1 to M = %d; element %d is %g', ...
            M, bad, labels(bad));
    end
  end
  if n > 32767 || M > 32767
    error('somri:prepCrisp:tooLarge', ...
          'prepCrisp: the modules take at most 32767 frames and 32767 bins (got %d frames, M = %d)', ...
          n, M);
  end
  % One count per frame in its bin; the sums are integers, exact in single.
  H = zeros(M, n);
  H(sub2ind([M, max(n, 1)], labels, 1:n)) = 1;
  S = single([zeros(M, 1), cumsum(H, 2)]);
end

function t = sizeText(x)
  t = sprintf('%dx', size(x));
  t = t(1:end-1);
end
