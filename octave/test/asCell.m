function c = asCell(x)
%ASCELL  A decoded JSON list as a cell row.
%
%   c = asCell(X)
%
%   jsondecode gives a struct array for a list of objects with the same
%   keys, a cell array for objects mixed with nulls (each null an empty []),
%   and a numeric array of NaN for a list of nulls only; every null becomes
%   [] here.

  if iscell(x)
    c = x(:).';
  elseif isstruct(x)
    c = num2cell(x(:).');
  else
    c = cell(1, numel(x));
  end
end
