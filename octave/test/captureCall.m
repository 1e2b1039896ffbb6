function [console, out, err, hasOut] = captureCall(fn, args, nout)
%CAPTURECALL  Call a module as a user would and capture what it shows.
%
%   [console, out, err, hasOut] = captureCall(FN, ARGS)
%   [console, out, err, hasOut] = captureCall(FN, ARGS, NOUT)
%
%   Calls FN(ARGS{:}) with NOUT outputs (default 2) and returns the console
%   text (evalc), the outputs as a cell array, the error message as Octave
%   shows it ('' for none) and whether the outputs were created. A call
%   that creates no outputs makes Octave report 'element number 1
%   undefined in return list' for [R, info] = ...; that is hasOut = false,
%   not an error.

  if nargin < 3
    nout = 2;
  end
  console = evalc('[out, err, hasOut] = doCall(fn, args, nout);');
end

function [out, err, hasOut] = doCall(fn, args, nout)
  out = cell(1, nout);
  err = '';
  hasOut = false;
  try
    % Explicit output lists: Octave reports an output that the module did
    % not create only for these, not for [out{:}] = ...
    switch nout
      case 0
        feval(fn, args{:});
      case 1
        a = feval(fn, args{:});
        out = {a};
        hasOut = true;
      otherwise
        [a, b] = feval(fn, args{:});
        out = {a, b};
        hasOut = true;
    end
  catch e
    if ~strcmp(e.message, 'element number 1 undefined in return list')
      err = e.message;
    end
  end
end
