function nFail = somriConformance(fn, casesFile, ids)
%SOMRICONFORMANCE  Run reference calls of a module through Octave and compare.
%
%   nFail = somriConformance(FN, CASESFILE)
%   nFail = somriConformance(FN, CASESFILE, IDS)
%
%   FN is the module name ('somri2', 'somri' or 'somri3'), CASESFILE a JSON
%   file of reference calls (a list of {"id", "args", "expect"}; the format
%   is described in tests/data/cases/README.md). Each call is made through
%   Octave exactly as a user would make it, [R, info] = FN(args{:}), with
%   the console text captured by evalc, and compared with the reference:
%
%   - the console text, character for character;
%   - the error: Octave shows a module's error as 'FN: message'; the prefix
%     must be there and the message after it must equal the reference's;
%   - whether outputs were created (a call that creates none makes Octave
%     report 'element number 1 undefined in return list' for [R, info]);
%   - R and info: 1 x nRes structure arrays with fields lo, hi, lb and
%     nIter in this order; for each element either all fields empty (a
%     round that found nothing) or lo, hi int16 1 x 4 (1 x 6 for somri3)
%     equal to the reference, lb single 1 x 1 with the reference's bit
%     pattern, nIter int32 1 x 1 equal.
%
%   Some reference calls pass an option field that no module reads, and
%   some end a round at maxIter; the module's warnings FN:unknownOption and
%   FN:unfinished for them are turned off during the run, as a caller that
%   compares console text would do (evalc would capture the warning's
%   text).
%
%   IDS, a cell array of case ids, restricts the run to those cases.
%   Prints one line per failing case and a summary; returns the number of
%   failing cases.

  cases = jsondecode(fileread(casesFile));
  cases = asCell(cases);
  warnState = [warning('off', [fn ':unknownOption']), warning('off', [fn ':unfinished'])];
  restore = onCleanup(@() warning(warnState));
  nFail = 0;
  nRun = 0;
  for c = 1:numel(cases)
    tc = cases{c};
    if nargin >= 3 && ~any(strcmp(tc.id, ids))
      continue;
    end
    nRun = nRun + 1;
    args = cellfun(@hostValue, asCell(tc.args), 'UniformOutput', false);
    if isempty(tc.args)
      args = {};
    end
    problems = checkCall(fn, args, tc.expect);
    if ~isempty(problems)
      nFail = nFail + 1;
      printf('FAIL %s:\n', tc.id);
      printf('    %s\n', problems{:});
    end
  end
  printf('%s: %d of %d reference calls agree through Octave (%s)\n', ...
         fn, nRun - nFail, nRun, casesFile);
end

% ---------------------------------------------------------------------------

function problems = checkCall(fn, args, expect)
  problems = {};
  [console, out, err, hasOut] = captureCall(fn, args, 2);
  if ~strcmp(console, expect.console)
    problems{end+1} = consoleDiff(expect.console, console);
  end

  wantErr = expect.error;
  if isempty(wantErr)
    if ~isempty(err)
      problems{end+1} = sprintf('unexpected error: "%s"', err);
    end
  else
    prefix = [fn ': '];
    if isempty(err)
      problems{end+1} = sprintf('expected the error "%s%s", got none', prefix, wantErr);
    elseif ~strncmp(err, prefix, numel(prefix))
      problems{end+1} = sprintf('error "%s" lacks the prefix "%s"', err, prefix);
    elseif ~strcmp(err(numel(prefix)+1:end), wantErr)
      problems{end+1} = sprintf('error "%s", expected "%s%s"', err, prefix, wantErr);
    end
  end

  if ~expect.outputs
    if hasOut
      problems{end+1} = 'outputs were created, expected none';
    end
    return;
  end
  if ~hasOut
    problems{end+1} = 'no outputs were created';
    return;
  end
  R = out{1};
  info = out{2};
  wantR = asCell(expect.R);
  wantInfo = asCell(expect.info);
  problems = [problems, checkStructArray('R', R, {'lo', 'hi', 'lb'}, numel(wantR))];
  problems = [problems, checkStructArray('info', info, {'nIter'}, numel(wantInfo))];
  if ~isempty(problems)
    return;
  end
  for j = 1:numel(wantR)
    w = wantR{j};
    if isempty(w)
      for f = {'lo', 'hi', 'lb'}
        problems = [problems, checkEmptyField(sprintf('R(%d).%s', j, f{1}), R(j).(f{1}))];
      end
    else
      problems = [problems, checkMatrix(sprintf('R(%d).lo', j), R(j).lo, 'int16', w.lo(:).')];
      problems = [problems, checkMatrix(sprintf('R(%d).hi', j), R(j).hi, 'int16', w.hi(:).')];
      problems = [problems, checkBits(sprintf('R(%d).lb', j), R(j).lb, w.lb)];
    end
  end
  for j = 1:numel(wantInfo)
    w = wantInfo{j};
    if isempty(w)
      problems = [problems, checkEmptyField(sprintf('info(%d).nIter', j), info(j).nIter)];
    else
      problems = [problems, checkMatrix(sprintf('info(%d).nIter', j), info(j).nIter, 'int32', w.nIter)];
    end
  end
end

function p = checkStructArray(name, s, fields, n)
  p = {};
  if ~isstruct(s)
    p{end+1} = sprintf('%s is a %s, expected a structure array', name, class(s));
    return;
  end
  if ~isequal(fieldnames(s).', fields)
    p{end+1} = sprintf('%s has the fields {%s}, expected {%s}', name, ...
                       strjoin(fieldnames(s).', ','), strjoin(fields, ','));
  end
  if ~isequal(size(s), [1, n])
    p{end+1} = sprintf('%s is %s, expected 1x%d', name, sizeText(s), n);
  end
end

function p = checkEmptyField(name, x)
  p = {};
  if ~(isa(x, 'double') && isequal(size(x), [0, 0]))
    p{end+1} = sprintf('%s is a %s %s, expected the empty field []', name, sizeText(x), class(x));
  end
end

function p = checkMatrix(name, x, cls, want)
  p = {};
  want = want(:).';
  if ~isa(x, cls) || ~isreal(x) || ~isequal(size(x), size(want))
    p{end+1} = sprintf('%s is a %s %s, expected a 1x%d %s', name, sizeText(x), class(x), numel(want), cls);
  elseif ~isequal(double(x), double(want))
    p{end+1} = sprintf('%s is [%s], expected [%s]', name, num2str(double(x)), num2str(double(want)));
  end
end

function p = checkBits(name, x, wantBits)
  p = {};
  if ~isa(x, 'single') || ~isreal(x) || ~isequal(size(x), [1, 1])
    p{end+1} = sprintf('%s is a %s %s, expected a 1x1 single', name, sizeText(x), class(x));
  elseif typecast(x, 'uint32') ~= uint32(wantBits)
    p{end+1} = sprintf('%s is %.9g (bits 0x%08X), expected %.9g (bits 0x%08X)', name, ...
                       x, typecast(x, 'uint32'), typecast(uint32(wantBits), 'single'), uint32(wantBits));
  end
end

function t = consoleDiff(want, got)
  k = find([want(1:min(end, numel(got))) ~= got(1:min(end, numel(want))), true], 1);
  from = max(1, k - 40);
  t = sprintf('console differs at character %d (expected %d characters, got %d):\n      expected: ...%s\n      got:      ...%s', ...
              k, numel(want), numel(got), visible(want(from:min(end, k + 60))), ...
              visible(got(from:min(end, k + 60))));
end

function s = visible(s)
  s = strrep(strrep(s, sprintf('\n'), '\n'), sprintf('\t'), '\t');
end

function t = sizeText(x)
  t = sprintf('%dx', size(x));
  t = t(1:end-1);
end
