## The examples of the help texts and of the READMEs' Octave sections, run
## as a user would paste them
## (runOctaveTests('examples')): each runs without error, every value its
## comments give is what it computes, and every result it finds is exact
## (lo == hi, and info.exact where the exact search reports it).

%!function checkExample (name)
%!  here = fileparts (which ("runHelpExample"));
%!  if (any (name == "/"))
%!    file = fullfile (fileparts (fileparts (here)), name);  # from the repository's root
%!  else
%!    file = fullfile (fileparts (here), [name ".m"]);
%!  endif
%!  dir = tempname ();
%!  mkdir (dir);
%!  old = cd (dir);
%!  unwind_protect
%!    [R, info, checked] = runHelpExample (file);
%!  unwind_protect_cleanup
%!    cd (old);
%!    close all;
%!    confirm_recursive_rmdir (false, "local");
%!    rmdir (dir, "s");
%!  end_unwind_protect
%!  assert (checked >= 1 || ! isempty (R), "%s: the example checks nothing", name);
%!  for k = 1:numel (R)
%!    if (! isempty (R(k).lo))
%!      assert (isequal (R(k).lo, R(k).hi), "%s: result %d is not exact", name, k);
%!    endif
%!  endfor
%!  if (isstruct (info) && isfield (info, "exact"))
%!    assert (all ([info.exact]), "%s: a round did not run to its end", name);
%!  endif
%!endfunction

%!test checkExample ("somri2")
%!test checkExample ("somri")
%!test checkExample ("somri3")
%!test checkExample ("plotSegments")
%!test checkExample ("prepCrisp")
%!test checkExample ("prepFuzzy")
%!test checkExample ("./README.md")
%!test checkExample ("octave/README.md")

%!test
%! ## Every help file with an example is run above.
%! here = fileparts (which ("runHelpExample"));
%! files = dir (fullfile (fileparts (here), "*.m"));
%! names = sort ({files.name});
%! assert (names, sort ({"plotSegments.m", "prepCrisp.m", "prepFuzzy.m", ...
%!                       "somri.m", "somri2.m", "somri3.m"}));

%!error <no Example> runHelpExample (fullfile (fileparts (which ("runHelpExample")), "runOctaveTests.m"))
