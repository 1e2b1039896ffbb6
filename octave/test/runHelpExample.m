function [R, info, checked, code] = runHelpExample(file)
%RUNHELPEXAMPLE  Run the example of an .m file's help text and check it.
%
%   [R, info, checked, code] = runHelpExample(FILE)
%
%   The example is the part of the leading comment block of FILE after a
%   line 'Example' (or 'Example:') and before 'See also' or the end of the
%   block; lines continued with '...' are joined. For a Markdown FILE
%   (.md), the example is its first fenced block of Octave or MATLAB code
%   that calls a module, without its addpath lines (the caller sets the
%   path). Every statement runs in
%   this function's workspace, in the current folder, its console output
%   captured. A statement whose comment gives a value checks it:
%     R(1).lo          % [29 44 34 49]
%     h = S(:, 5) - S(:, 2)   % histogram of frames 2..4: [1; 1; 1]
%     info.exact       % 1: the round ran to the end
%   (the first bracketed literal of the comment, or a number before a
%   colon at its start; the value of an assignment is its variable's);
%   a value that differs is an error naming the file and the line.
%
%   R and info are the example's variables of these names after it ran
%   ([] when it has none), checked the number of values compared, code the
%   example's statements.

  if numel(file) > 3 && strcmp(file(end - 2:end), '.md')
    code = markdownExampleLines(file);
  else
    code = helpExampleLines(file);
  end
  if isempty(code)
    error('runHelpExample:noExample', '%s: no Example in its help text', file);
  end
  ex__file = file;
  ex__code = code;
  ex__checked = 0;
  for ex__k = 1:numel(ex__code)
    [ex__stmt, ex__want] = splitExpected(ex__code{ex__k});
    ex__var = regexp(ex__stmt, '^\s*([A-Za-z]\w*)\s*=[^=]', 'tokens', 'once');
    try
      if isempty(ex__want)
        evalc(ex__stmt);
      elseif ~isempty(ex__var)
        evalc(ex__stmt);
        ex__got = eval(ex__var{1});
      else
        evalc(['ex__got = ' regexprep(ex__stmt, ';\s*$', '') ';']);
      end
    catch ex__err
      error('runHelpExample:failed', '%s: example line "%s" failed: %s', ex__file, ...
            ex__code{ex__k}, ex__err.message);
    end
    if ~isempty(ex__want)
      ex__expected = eval(ex__want);
      if ~sameValue(ex__got, ex__expected)
        error('runHelpExample:wrongValue', '%s: "%s" gives %s, its comment says %s', ...
              ex__file, ex__stmt, mat2str(double(ex__got), 8), ex__want);
      end
      ex__checked = ex__checked + 1;
    end
  end
  checked = ex__checked;
  if exist('R', 'var') ~= 1
    R = [];
  end
  if exist('info', 'var') ~= 1
    info = [];
  end
end

function lines = helpExampleLines(file)
  text = fileread(file);
  rows = strsplit(text, "\n");
  block = {};
  started = false;
  for i = 1:numel(rows)
    s = regexprep(rows{i}, '\r$', '');
    if strncmp(s, '%', 1)
      started = true;
      block{end + 1} = s(2:end); %#ok<AGROW>
    elseif started
      break;
    end
  end
  lines = {};
  inExample = false;
  pending = '';
  for i = 1:numel(block)
    s = strtrim(block{i});
    if ~inExample
      inExample = ~isempty(regexp(s, '^Example:?$', 'once'));
      continue;
    end
    if strncmp(s, 'See also', 8)
      break;
    end
    if isempty(s)
      continue;
    end
    % A continued line: its code up to '...', then the next line.
    [stmt, ~] = splitComment(s);
    if ~isempty(regexp(stmt, '\.\.\.\s*$', 'once'))
      pending = [pending regexprep(stmt, '\.\.\.\s*$', '') ' ']; %#ok<AGROW>
      continue;
    end
    lines{end + 1} = [pending s]; %#ok<AGROW>
    pending = '';
  end
end

function lines = markdownExampleLines(file)
  rows = strsplit(fileread(file), "\n");
  lines = {};
  inBlock = false;
  for i = 1:numel(rows)
    s = regexprep(rows{i}, '\r$', '');
    if ~inBlock
      inBlock = ~isempty(regexp(s, '^```(octave|matlab)\s*$', 'once'));
      lines = {};
      continue;
    end
    if strncmp(s, '```', 3)
      if any(~cellfun(@isempty, regexp(lines, '\<somri[23]?\(', 'once')))
        return;
      end
      inBlock = false;
      continue;
    end
    if isempty(strtrim(s)) || ~isempty(regexp(s, '^\s*addpath\(', 'once'))
      continue;
    end
    lines{end + 1} = strtrim(s); %#ok<AGROW>
  end
  lines = {};
end

% The code of a line and its comment (text after the first % outside a
% quoted string).
function [stmt, comment] = splitComment(s)
  inQuote = false;
  for i = 1:numel(s)
    c = s(i);
    if c == ''''
      if inQuote || i == 1 || any(s(i - 1) == ' ([{,;=')
        inQuote = ~inQuote;
      end
    elseif c == '%' && ~inQuote
      stmt = s(1:i - 1);
      comment = strtrim(s(i + 1:end));
      return;
    end
  end
  stmt = s;
  comment = '';
end

% The statement of a line and the value its comment gives ('' for none).
function [stmt, want] = splitExpected(s)
  [stmt, comment] = splitComment(s);
  want = '';
  b = strfind(comment, '[');
  if ~isempty(b) && (b(1) == 1 || ~isempty(regexp(comment(1:b(1) - 1), ':\s*$', 'once')))
    e = strfind(comment(b(1):end), ']');
    if ~isempty(e)
      want = comment(b(1):b(1) + e(1) - 1);
    end
    if isempty(regexp(want, '^\[[-0-9.e ;,]*\]$', 'once'))
      want = '';  % not a numeric literal, e.g. [B1 E1 B2 E2]
    end
    return;
  end
  t = regexp(comment, '^(-?[0-9.]+(e-?[0-9]+)?)\s*:', 'tokens', 'once');
  if ~isempty(t)
    want = t{1};
  end
end

function ok = sameValue(got, want)
  if isstruct(got) || iscell(got) || ~isequal(size(got), size(want))
    ok = false;
    return;
  end
  g = double(got(:));
  w = double(want(:));
  ok = all(abs(g - w) <= 1e-6 * max(1, abs(w)));
end
