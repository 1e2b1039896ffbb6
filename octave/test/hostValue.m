function x = hostValue(v)
%HOSTVALUE  A host value of the reference-call files as the Octave value a caller passes.
%
%   x = hostValue(V)
%
%   V is one decoded host value (tests/data/cases/README.md): a matrix of a
%   numeric or logical class (real or complex), a character row or a 1 x 1
%   structure of host values.

  switch v.class
    case 'char'
      x = char(v.text);
      if isempty(x)
        x = '';
      end
      x = reshape(x, 1, []);
    case 'struct'
      x = struct();
      if isstruct(v.fields)
        names = fieldnames(v.fields);
        for i = 1:numel(names)
          x.(names{i}) = hostValue(v.fields.(names{i}));
        end
      end
    otherwise
      re = reshape(double(v.data), v.rows, v.cols);
      if isfield(v, 'complex') && v.complex
        im = reshape(double(v.imag), v.rows, v.cols);
        x = complex(cast(re, v.class), cast(im, v.class));
      elseif strcmp(v.class, 'logical')
        x = logical(re);
      else
        x = cast(re, v.class);
      end
  end
end
