function rc = runOctaveTests(suite, caseDirs)
%RUNOCTAVETESTS  Run one Octave test suite of the modules; CTest calls this.
%
%   rc = runOctaveTests(SUITE)
%   rc = runOctaveTests(SUITE, CASEDIRS)
%
%   SUITE is one of
%     'helpers'            prepCrisp, prepFuzzy, plotSegments (helpers_tests.m)
%     'examples'           the examples of every help text (examples_tests.m)
%     'somri2', 'somri', 'somri3'
%                          the module through Octave (<module>_tests.m)
%     'conformance:<module>'
%                          the reference calls <module>.json through Octave
%                          (somriConformance); CASEDIRS lists the folders
%                          searched for the file, first match used
%   The modules, their help files and the helpers must be on the path
%   (addpath('<build>/octave')).
%
%   rc is 0 when every test passed and 1 when one failed, when the suite's
%   module is not built or when its reference calls are not found.

  if nargin < 2
    caseDirs = {};
  end
  here = fileparts(mfilename('fullpath'));
  rc = 0;
  parts = strsplit(suite, ':');
  try
    if strcmp(parts{1}, 'helpers')
      rc = runTestFile(fullfile(here, 'helpers_tests.m'));
    elseif strcmp(parts{1}, 'examples')
      rc = runTestFile(fullfile(here, 'examples_tests.m'));
    elseif strcmp(parts{1}, 'conformance')
      fn = parts{2};
      if ~moduleBuilt(fn)
        rc = 1;
        return;
      end
      file = '';
      for i = 1:numel(caseDirs)
        f = fullfile(caseDirs{i}, [fn '.json']);
        if exist(f, 'file')
          file = f;
          break;
        end
      end
      if isempty(file)
        printf('%s.json not found in: %s\n', fn, strjoin(caseDirs, ', '));
        rc = 1;
        return;
      end
      if somriConformance(fn, file) > 0
        rc = 1;
      end
    else
      fn = parts{1};
      if ~moduleBuilt(fn)
        rc = 1;
        return;
      end
      rc = runTestFile(fullfile(here, [fn '_tests.m']));
    end
  catch e
    printf('error while running suite %s: %s\n', suite, e.message);
    for k = 1:numel(e.stack)
      printf('    %s line %d\n', e.stack(k).name, e.stack(k).line);
    end
    rc = 1;
  end
end

function ok = moduleBuilt(fn)
  ok = exist(fn, 'file') == 3;
  if ~ok
    printf('%s.mex is not on the path (is modules/%s.cpp built?)\n', fn, fn);
  end
end

function rc = runTestFile(file)
  [n, nmax, nxfail, nbug, nskip] = test(file, 'quiet', stdout);
  printf('%s: %d of %d tests passed', file, n, nmax);
  if nskip > 0
    printf(', %d skipped', nskip);
  end
  printf('\n');
  rc = double(n + nxfail + nbug + nskip < nmax || nmax == 0);
end
