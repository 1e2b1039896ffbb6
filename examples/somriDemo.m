function somriDemo(audioDir, truthFile, outDir)
%SOMRIDEMO  The speech demo: find the phrase that the recordings share.
%
%   somriDemo(AUDIODIR, TRUTHFILE, OUTDIR)
%
%   Reads rec1.wav, rec2.wav (and rec3.wav) of AUDIODIR and turns each into
%   per-frame spectral band energies (speechFeatures). Averaged over a
%   second of speech, band energies look much alike whatever is said, so
%   each frame is described instead by its soft membership in a codebook
%   of K typical spectral shapes, learnt from the speech frames of all
%   recordings (k-means): segment histograms then count sound classes, much
%   as a histogram of visual words describes a video segment. The
%   memberships become integral images through prepFuzzy; the silent
%   stretches are excluded through the exclusion lists. somri2 runs on
%   recordings 1 and 2, somri3 (when it is built) on all three. TRUTHFILE has one line per recording,
%   'recN start end voice...', with the shared phrase's place in seconds.
%   Prints the found segments beside the truth and writes PNG figures into
%   OUTDIR. Called by examples/demo.sh.

  % Search parameters, in frames of 20 ms: segments of at least 1.2 s whose
  % begins (and ends) are at most 0.3 s apart.
  L = 60;
  T = 15;
  nRes = 3;
  K = 32;            % codebook size: bins of the histograms
  sharpness = 0.3;   % temperature of the soft memberships

  truth = readTruth(truthFile);
  nRec = numel(truth);
  F = cell(1, nRec); S = F; Ex = F; silent = F;
  for r = 1:nRec
    [F{r}, silent{r}, fps] = speechFeatures(fullfile(audioDir, sprintf('rec%d.wav', r)));
    Ex{r} = silenceIntervals(silent{r}, 5);
  end
  speech = cell2mat(cellfun(@(f, s) f(:, ~s), F, silent, 'UniformOutput', false));
  C = codebook(speech, K, 30);
  for r = 1:nRec
    W = memberships(F{r}, C, sharpness);
    W(:, silent{r}) = 0;
    S{r} = prepFuzzy(W);
  end
  n = size(F{1}, 2);
  printf('+ Features: %d frames of %g ms per recording, %d spectral bands, a codebook of %d shapes\n', ...
         n, 1000 / fps, rows(F{1}), K);
  for r = 1:nRec
    printf('  rec%d: %s; shared phrase at %.2f-%.2f s; %d silent stretches excluded\n', ...
           r, truth(r).voice, truth(r).start, truth(r).end, columns(Ex{r}));
  end

  % ---- two recordings: somri2 ----
  opt = struct('nRes', nRes, 'dist', 'l1', 'isVerbose', false, 'maxIter', 100000);
  printf('\n+ somri2(S1, S2, Ex1, Ex2, L=%d, T=%d, opt) with nRes=%d, dist="%s"\n', ...
         L, T, opt.nRes, opt.dist);
  tic;
  [R, info] = somri2(S{1}, S{2}, Ex{1}, Ex{2}, L, T, opt);
  elapsed = toc;
  printf('\n  Found segment pairs (%.2f s):\n', elapsed);
  printTable(R, info, truth(1:2), fps);
  png = fullfile(outDir, 'somri2_segments.png');
  plotSegments(F(1:2), R, 'frameRate', fps, 'file', png, 'reference', truthFrames(truth(1:2), fps), ...
               'title', 'somri2: most alike segments', ...
               'names', {sprintf('rec1 (%s)', truth(1).voice), sprintf('rec2 (%s)', truth(2).voice)});
  printf('  Figure: %s\n', png);

  % ---- three recordings: somri3 ----
  if nRec >= 3
    opt3 = struct('nRes', 1, 'dist', 'l1', 'isVerbose', false, 'maxIter', 100000);
    printf('\n+ somri3(S1, S2, S3, Ex1, Ex2, Ex3, L=%d, T=%d, opt) with nRes=%d, dist="%s"\n', ...
           L, T, opt3.nRes, opt3.dist);
    tic;
    [R3, info3] = somri3(S{1}, S{2}, S{3}, Ex{1}, Ex{2}, Ex{3}, L, T, opt3);
    elapsed = toc;
    printf('\n  Found segment triples (%.2f s):\n', elapsed);
    printTable(R3, info3, truth(1:3), fps);
    png = fullfile(outDir, 'somri3_segments.png');
    plotSegments(F(1:3), R3, 'frameRate', fps, 'file', png, 'reference', truthFrames(truth(1:3), fps), ...
                 'title', 'somri3: most alike segments', ...
                 'names', arrayfun(@(t) sprintf('%s (%s)', t.name, t.voice), truth(1:3), ...
                                   'UniformOutput', false));
    printf('  Figure: %s\n', png);
  end
end

% Prints one line per found result: frames and seconds of each segment and
% how much of it lies inside the shared phrase.
function printTable(R, info, truth, fps)
  K = numel(truth);
  head = sprintf('  %-3s', '#');
  for s = 1:K
    head = [head, sprintf(' | %-28s', sprintf('rec%d frames (seconds)', s))];
  end
  printf('%s | %-10s | nIter\n', head, 'lb');
  for k = 1:numel(R)
    if isempty(R(k).lo)
      printf('  %-3d (no further result)\n', k);
      continue;
    end
    lo = double(R(k).lo);
    hi = double(R(k).hi);
    line = sprintf('  %-3d', k);
    inside = zeros(1, K);
    for s = 1:K
      b = lo(2 * s - 1); e = lo(2 * s);
      if ~isequal(lo, hi)
        e = hi(2 * s);   % cut short by maxIter or maxMem: the widest span
      end
      t0 = (b - 1) / fps; t1 = e / fps;
      line = [line, sprintf(' | %4d-%-4d (%5.2f-%5.2f s)    ', b, e, t0, t1)];
      inside(s) = max(0, min(t1, truth(s).end) - max(t0, truth(s).start)) / (t1 - t0);
    end
    printf('%s | %10.4g | %d\n', line, R(k).lb, info(k).nIter);
    if ~isequal(lo, hi)
      printf(['      a region, not a pair: the search was cut short (maxIter or maxMem), ' ...
              'lb is only a lower bound; opt.search = ''exact'' finishes it\n']);
    end
    printf('      inside the shared phrase: %s\n', ...
           strjoin(arrayfun(@(s) sprintf('rec%d %3.0f%%', s, 100 * inside(s)), 1:K, ...
                            'UniformOutput', false), ', '));
  end
  line = '  shared phrase really at';
  for s = 1:K
    line = [line, sprintf(' rec%d %.2f-%.2f s', s, truth(s).start, truth(s).end)];
    if s < K
      line = [line, ','];
    end
  end
  printf('%s\n', line);
end

% The frames [first, last] that the shared phrase covers, one row per
% recording (frame j spans (j-1)/fps .. j/fps seconds).
function f = truthFrames(truth, fps)
  f = [floor([truth.start].' * fps) + 1, ceil([truth.end].' * fps)];
end

function truth = readTruth(file)
  lines = strsplit(strtrim(fileread(file)), "\n");
  truth = struct('name', {}, 'start', {}, 'end', {}, 'voice', {});
  for i = 1:numel(lines)
    w = strsplit(strtrim(lines{i}));
    truth(i).name = w{1};
    truth(i).start = str2double(w{2});
    truth(i).end = str2double(w{3});
    truth(i).voice = strjoin(w(4:end), ' ');
  end
end

% k-means over the columns of X, started from K frames spread evenly over
% X (deterministic, so every run of the demo gives the same codebook).
function C = codebook(X, K, iterations)
  C = X(:, round(linspace(1, columns(X), K)));
  for it = 1:iterations
    [~, nearest] = min(sqDistances(C, X), [], 1);
    for k = 1:K
      if any(nearest == k)
        C(:, k) = mean(X(:, nearest == k), 2);
      end
    end
  end
end

% Soft membership of each frame (column of F) in each codeword: a K x n
% matrix, each column proportional to exp(-(d - dmin) / sharpness) over the
% squared distances d of the frame to the codewords.
function W = memberships(F, C, sharpness)
  D = sqDistances(C, F);
  W = exp(-(D - min(D, [], 1)) / sharpness);
end

function D = sqDistances(C, X)
  D = sum(C .^ 2, 1).' - 2 * (C.' * X) + sum(X .^ 2, 1);
end

% Runs of at least minRun silent frames as exclusion intervals: an int16
% matrix of 2 rows, first and last frame of one run per column.
function Ex = silenceIntervals(silent, minRun)
  d = diff([false, silent(:).', false]);
  b = find(d == 1);
  e = find(d == -1) - 1;
  keep = (e - b + 1) >= minRun;
  Ex = int16([b(keep); e(keep)]);
end
