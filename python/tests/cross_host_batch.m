function cross_host_batch(callsFile, resultsFile)
%CROSS_HOST_BATCH  Run a list of module calls through Octave; write what they gave.
%
%   cross_host_batch(CALLSFILE, RESULTSFILE)
%
%   CALLSFILE is a JSON list of {"module": name, "args": [host value, ...]}
%   with the host values of tests/data/cases/README.md (hostValue and
%   asCell, like captureCall, come from octave/test). Each call is made as
%   [R, info] = module(args{:}) through captureCall (octave/test), which
%   captures the console text with evalc. RESULTSFILE receives, per call:
%
%     console   all text printed during the call
%     error     the error message without the "<module>: " prefix ('' for none)
%     prefixed  whether the message began with that prefix
%     errorId   the error's identifier ('' for none)
%     outputs   whether R and info were created
%     R, info   when created: {"class", "size", "elements"}; each element
%               a list of its fields {"name", "class", "size", "values"},
%               the values in column-major order as doubles, or for single
%               values their IEEE-754 bit patterns.
%
%   Used by python/tests/test_cross_host.py, which compares the results with
%   those of the in-memory host.

  calls = asCell(jsondecode(fileread(callsFile)));
  % The console text is compared with the in-memory host's, which never
  % shows warnings: a field that is no option, or a round cut short, must
  % not add one here.
  for m = {'somri2', 'somri', 'somri3'}
    warning('off', [m{1} ':unknownOption']);
    warning('off', [m{1} ':unfinished']);
  end
  results = cell(1, numel(calls));
  for c = 1:numel(calls)
    call = calls{c};
    args = cellfun(@hostValue, asCell(call.args), 'UniformOutput', false);
    if isempty(call.args)
      args = {};
    end
    [console, out, err, hasOut] = captureCall(call.module, args, 2);
    r = struct();
    r.console = console;
    r.prefixed = false;
    r.errorId = '';
    r.error = err;
    if ~isempty(err)
      [lastMsg, lastId] = lasterr();
      if strcmp(lastMsg, err)
        r.errorId = lastId;
      else
        r.errorId = '?';
      end
      prefix = [call.module ': '];
      if strncmp(err, prefix, numel(prefix))
        r.prefixed = true;
        r.error = err(numel(prefix)+1:end);
      end
    end
    r.outputs = hasOut;
    if hasOut
      r.R = describeArray(out{1});
      r.info = describeArray(out{2});
    else
      r.R = [];
      r.info = [];
    end
    results{c} = r;
  end
  fid = fopen(resultsFile, 'w');
  fputs(fid, jsonencode(results));
  fclose(fid);
end

% ---------------------------------------------------------------------------

function d = describeArray(s)
  d = struct();
  d.class = class(s);
  d.size = num2cell(size(s));
  elements = cell(1, 0);
  if isstruct(s)
    names = fieldnames(s);
    elements = cell(1, numel(s));
    for j = 1:numel(s)
      fields = cell(1, numel(names));
      for f = 1:numel(names)
        fields{f} = describeField(names{f}, s(j).(names{f}));
      end
      elements{j} = fields;
    end
  end
  d.elements = elements;
end

function d = describeField(name, v)
  d = struct();
  d.name = name;
  d.class = class(v);
  d.size = num2cell(size(v));
  if isa(v, 'single') && isreal(v)
    d.values = num2cell(double(typecast(v(:).', 'uint32')));
  elseif (isnumeric(v) || islogical(v)) && isreal(v)
    d.values = num2cell(double(v(:).'));
  else
    d.values = cell(1, 0);
  end
end
