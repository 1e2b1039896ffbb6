function h = plotSegments(F, R, varargin)
%PLOTSEGMENTS  Show two or three feature sequences with the found segments.
%
%   h = plotSegments(F, R)
%   h = plotSegments(F, R, 'name', value, ...)
%
%   F is a cell array of 2 or 3 feature sequences, one per searched
%   sequence, each an M x n real matrix of per-frame features (column j is
%   frame j). Integral images as given to the modules are accepted with the
%   option 'integral', true (their column differences are shown).
%   R is the result structure array of somri2 or somri (fields lo, hi of
%   1 x 4 values, for 2 sequences) or of somri3 (1 x 6 values, for 3
%   sequences). Elements with empty fields (rounds that found nothing) are
%   left out.
%
%   Each sequence is drawn as an image (bins over time) in its own panel,
%   one above the other. Result k is drawn in every panel as a numbered
%   rectangle around its segment: frames lo(2s-1) to lo(2s) of sequence s.
%   A result of a best-first search cut short (by maxIter or maxMem: lo and
%   hi differ, a set of candidates rather than one) is drawn as a thinner
%   solid box around the widest span it allows, lo(2s-1) to hi(2s), and its
%   number is followed by '?'; a legend entry says so (a region of
%   candidates, not one segment; opt.search = 'exact' or a larger maxIter
%   finishes it).
%
%   Features are bins x frames (one column per frame). A matrix of more
%   rows than columns is refused as probably transposed (pass F{s}.', or
%   'asIs', true to use it as it is), and so are results that reach past
%   the last column.
%
%   Options:
%     'frameRate'  frames per second; the time axis is then in seconds
%                  (default [], the axis counts frames from 1)
%     'names'      cell array of panel titles (default 'sequence 1', ...)
%     'title'      title above the first panel (default none)
%     'file'       write the figure to this PNG file; the figure is then
%                  drawn invisibly, so this works without a display
%                  (octave-cli with the gnuplot toolkit)
%     'resolution' dots per inch of the PNG file (default 100)
%     'integral'   true when F holds integral images (default false)
%     'reference'  a K x 2 matrix of frames [first, last], one row per
%                  sequence: a known answer, drawn as a thick cyan box
%                  labelled 'ref', with a legend entry (a row of NaN draws
%                  nothing)
%     'asIs'       true to draw a matrix of more rows than columns as it is
%                  (default false: refused as probably transposed)
%     'figure'     a figure handle to draw into (default: a new figure)
%
%   h is the figure handle. The rectangles carry the tag 'somriSegment' and
%   their numbers the tag 'somriSegmentLabel', the legend 'somriLegend'
%   (findobj(h, 'tag', ...)).
%
%   Example:
%     rand('seed', 2);
%     A = rand(8, 60); B = rand(8, 60); B(:, 21:35) = A(:, 11:25);
%     S1 = prepFuzzy(A); S2 = prepFuzzy(B);
%     opt = struct('search', 'exact', 'nRes', 2, 'isVerbose', false);
%     [R, info] = somri2(S1, S2, zeros(2, 0, 'int16'), zeros(2, 0, 'int16'), 12, 12, opt);
%     plotSegments({A, B}, R, 'file', 'segments.png');
%
%   See also somri2, somri, somri3, prepFuzzy, prepCrisp.

  narginchk(2, inf);
  o = struct('frameRate', [], 'names', {{}}, 'title', '', 'file', '', ...
             'resolution', 100, 'integral', false, 'figure', [], 'reference', [], 'asIs', false);
  o = readOptions(o, varargin);

  if ~iscell(F) || ~any(numel(F) == [2, 3])
    error('somri:plotSegments:badFeatures', ...
          'plotSegments: F must be a cell array of 2 or 3 feature matrices (got a %s)', class(F));
  end
  K = numel(F);
  for s = 1:K
    x = F{s};
    if ~(isnumeric(x) || islogical(x)) || ~isreal(x) || ndims(x) > 2 || isempty(x)
      error('somri:plotSegments:badFeatures', ...
            'plotSegments: F{%d} must be a non-empty real M x n matrix', s);
    end
    x = double(x);
    if o.integral
      x = diff(x, 1, 2);
    end
    if rows(x) > columns(x) && ~o.asIs
      error('somri:plotSegments:badFeatures', ...
            ['plotSegments: F{%d} has more bins than frames (%d bins x %d frames): probably ' ...
             'transposed; features are bins x frames, one column per frame (pass F{%d}.'', ' ...
             'or ''asIs'', true to use it as it is)'], s, rows(x), columns(x), s);
    end
    F{s} = x;
  end
  if ~isstruct(R) || ~all(isfield(R, {'lo', 'hi'}))
    error('somri:plotSegments:badResults', ...
          'plotSegments: R must be the result structure array of somri2, somri or somri3 (fields lo, hi)');
  end
  for k = 1:numel(R)
    if ~isempty(R(k).lo) && (numel(R(k).lo) ~= 2 * K || numel(R(k).hi) ~= 2 * K)
      error('somri:plotSegments:badResults', ...
            'plotSegments: R(%d).lo and .hi must hold %d values for %d sequences (got %d)', ...
            k, 2 * K, K, numel(R(k).lo));
    end
    for s = 1:K
      if isempty(R(k).lo)
        continue;
      end
      last = max(double(R(k).lo(2 * s)), double(R(k).hi(2 * s)));
      first = min(double(R(k).lo(2 * s - 1)), double(R(k).hi(2 * s - 1)));
      if first < 1 || last > columns(F{s})
        error('somri:plotSegments:badResults', ...
              ['plotSegments: R(%d) spans frames %d..%d of sequence %d, which has %d frames ' ...
               '(columns of F{%d}): are the features transposed? Features are bins x frames'], ...
              k, first, last, s, columns(F{s}), s);
      end
    end
  end
  if isempty(o.names)
    o.names = arrayfun(@(s) sprintf('sequence %d', s), 1:K, 'UniformOutput', false);
  elseif ~iscellstr(o.names) || numel(o.names) ~= K
    error('somri:plotSegments:badOption', ...
          'plotSegments: option ''names'' must be a cell array of %d strings', K);
  end
  if ~isempty(o.frameRate) && ~(isnumeric(o.frameRate) && isscalar(o.frameRate) ...
                                && isreal(o.frameRate) && o.frameRate > 0)
    error('somri:plotSegments:badOption', ...
          'plotSegments: option ''frameRate'' must be a positive scalar (frames per second)');
  end
  if ~isempty(o.reference) && ~(isnumeric(o.reference) && isequal(size(o.reference), [K, 2]))
    error('somri:plotSegments:badOption', ...
          'plotSegments: option ''reference'' must be a %d x 2 matrix of frames [first, last]', K);
  end
  if ~ischar(o.file)
    error('somri:plotSegments:badOption', 'plotSegments: option ''file'' must be a file name');
  end

  headless = ~isempty(o.file);
  if headless
    useHeadlessToolkit();
  end
  if isempty(o.figure)
    if headless
      h = figure('visible', 'off');
    else
      h = figure();
    end
  else
    h = o.figure;
    clf(h);
  end
  set(h, 'Colormap', flipud(gray(64)));
  colors = resultColors(numel(R));
  % What needs a legend entry: a result cut short, a known answer.
  cut = arrayfun(@(r) ~isempty(r.lo) && ~isequal(r.lo, r.hi), R);
  anyCut = any(cut(:));
  anyRef = ~isempty(o.reference) && any(all(isfinite(o.reference), 2));
  nLegend = anyCut + anyRef;
  paper = [0, 0, 9, 0.4 + 2.3 * K + 0.3 * nLegend];
  if headless
    % The size of the file from the start, so that the legend is laid out
    % once, for it.
    set(h, 'PaperUnits', 'inches', 'PaperPosition', paper, 'Units', 'pixels', ...
           'Position', [0, 0, round(paper(3:4) * o.resolution)]);
  end
  refColor = [0 0.7 0.85];

  % The panels one above the other, and below them a strip for the legend.
  % (its height in inches: about a line of text per entry)
  strip = (0.25 + (nLegend > 0) * (0.15 + 0.3 * nLegend)) / paper(4);
  slot = (0.94 - strip) / K;
  for s = 1:K
    x = F{s};
    [M, n] = size(x);
    ax = axes('Parent', h, 'Position', [0.08, strip + (K - s) * slot + 0.11 * min(1, 3 * slot), ...
                                       0.9, slot - 0.11 * min(1, 3 * slot) - 0.05]);
    [t, edge] = timeAxis(n, o.frameRate);
    imagesc(t, 1:M, x, 'Parent', ax);
    axis(ax, 'xy');
    hold(ax, 'on');
    if ~isempty(o.reference) && all(isfinite(o.reference(s, :)))
      x0 = edge(max(1, round(o.reference(s, 1))));
      x1 = edge(min(n, round(o.reference(s, 2))) + 1);
      ri = min(0.4, M / 10);
      hr = rectangle('Parent', ax, 'Position', [x0, 0.5 + ri, x1 - x0, M - 2 * ri], ...
                     'EdgeColor', refColor, 'LineWidth', 4, 'LineStyle', '-');
      set(hr, 'Tag', 'somriReference');
      text(x1, 0.5, 'ref ', 'Parent', ax, 'Color', refColor * 0.8, 'FontWeight', 'bold', ...
           'HorizontalAlignment', 'right', 'VerticalAlignment', 'top');

    end
    for k = 1:numel(R)
      lo = double(R(k).lo);
      hi = double(R(k).hi);
      if isempty(lo)
        continue;
      end
      exact = isequal(lo, hi);
      b = lo(2 * s - 1);
      if exact
        e = lo(2 * s);
        width = 3;
        label = sprintf('%d', k);
      else
        e = hi(2 * s);
        width = 2;
        label = sprintf('%d?', k);
      end
      x0 = edge(b);
      x1 = edge(e + 1);
      % Inset a little so that the top and bottom edges stay visible
      % against the axes box.
      inset = min(0.15, M / 20);
      hr = rectangle('Parent', ax, 'Position', [x0, 0.5 + inset, x1 - x0, M - 2 * inset], ...
                'EdgeColor', colors(k, :), 'LineWidth', width, 'LineStyle', '-');
      set(hr, 'Tag', 'somriSegment');
      text(x0, M + 0.5, [' ' label], 'Parent', ax, 'Color', colors(k, :), ...
           'FontWeight', 'bold', 'VerticalAlignment', 'bottom', 'Tag', 'somriSegmentLabel');
    end
    hold(ax, 'off');
    ylabel(ax, 'bin');
    if s == 1 && ~isempty(o.title)
      title(ax, sprintf('%s: %s', o.title, o.names{s}));
    else
      title(ax, o.names{s});
    end
    if s == K
      if isempty(o.frameRate)
        xlabel(ax, 'frame');
      else
        xlabel(ax, 'time (s)');
      end
    end
  end

  if anyCut || anyRef
    % The legend: one entry per kind of box (a sample line of its style and
    % what it means), on an axes of its own below the panels. Drawn here
    % rather than by legend(), which the gnuplot toolkit prints twice.
    lax = axes('Parent', h, 'Position', [0.08, 0.005, 0.9, strip - 0.01], 'Visible', 'off', ...
               'XLim', [0, 1], 'YLim', [0, 1]);
    entries = {};
    if anyCut
      entries(end + 1, :) = {[0.3 0.3 0.3], 2, ['k? = cut short: a region of candidates ' ...
                             '(lo ~= hi), not one segment; opt.search = ''exact'' finishes it']};
    end
    if anyRef
      entries(end + 1, :) = {refColor, 4, 'ref = the known answer'};
    end
    ne = rows(entries);
    rectangle('Parent', lax, 'Position', [0, 0.02, 1, 0.96], 'EdgeColor', [0.5 0.5 0.5], 'LineWidth', 0.5);
    for i = 1:ne
      y = 1 - (i - 0.5) / ne;
      line([0.015, 0.06], [y, y], 'Parent', lax, 'Color', entries{i, 1}, 'LineWidth', entries{i, 2});
      text(0.075, y, entries{i, 3}, 'Parent', lax, 'Interpreter', 'none', ...
           'VerticalAlignment', 'middle', 'Tag', 'somriLegend');
    end
  end

  if headless
    set(h, 'PaperUnits', 'inches', 'PaperPosition', paper);
    print(h, o.file, '-dpng', sprintf('-r%d', round(o.resolution)));
  end
end

% Bright colours that stand out against the grey feature images; they
% repeat after six results.
function c = resultColors(n)
  base = [1 0 0; 0 0.8 0; 0 0.55 1; 1 0 1; 1 0.6 0; 0 0.9 0.9];
  c = base(mod(0:max(n, 1) - 1, size(base, 1)) + 1, :);
end

% Frame centres t (for the image) and frame edges: frame j spans
% edge(j) .. edge(j+1).
function [t, edge] = timeAxis(n, frameRate)
  if isempty(frameRate)
    t = 1:n;
    edge = (0:n) + 0.5;
  else
    t = ((1:n) - 0.5) / frameRate;
    edge = (0:n) / frameRate;
  end
end

function o = readOptions(o, args)
  if mod(numel(args), 2) ~= 0
    error('somri:plotSegments:badOption', ...
          'plotSegments: options must be given as name, value pairs');
  end
  for i = 1:2:numel(args)
    name = args{i};
    if ~ischar(name) || ~isfield(o, name)
      f = fieldnames(o);
      known = sprintf('''%s'' ', f{:});
      if ischar(name)
        shown = name;
      else
        shown = class(name);
      end
      error('somri:plotSegments:badOption', ...
            'plotSegments: unknown option ''%s''; known: %s', shown, strtrim(known));
    end
    o.(name) = args{i + 1};
  end
end

% Without a display Octave can only draw through gnuplot; select it (and
% silence its advisory warning) unless a toolkit that works is current.
function useHeadlessToolkit()
  if ~exist('OCTAVE_VERSION', 'builtin') || ~isempty(getenv('DISPLAY'))
    return;
  end
  if ~strcmp(graphics_toolkit(), 'gnuplot') && any(strcmp(available_graphics_toolkits(), 'gnuplot'))
    graphics_toolkit('gnuplot');
  end
  warning('off', 'Octave:gnuplot-graphics');
end
