## Tests of the Octave helpers prepCrisp, prepFuzzy and plotSegments, run
## with Octave's test function (runOctaveTests('helpers')).

## ---- prepCrisp -------------------------------------------------------------

%!test
%! ## Small images worked out by hand: {labels, M (or [] for the default), S}.
%! cases = {
%!   [1 1 2 3 2], 3,  single([0 1 2 2 2 2; 0 0 0 1 1 2; 0 0 0 0 1 1])
%!   [1 1 2 3 2], [], single([0 1 2 2 2 2; 0 0 0 1 1 2; 0 0 0 0 1 1])
%!   [2; 1],      4,  single([0 0 1; 0 1 1; 0 0 0; 0 0 0])
%!   true(1, 3),  [], single([0 1 2 3])
%!   int8([3 3]), [], single([0 0 0; 0 0 0; 0 1 2])
%!   [],          2,  single([0; 0])
%!   zeros(1, 0), [], zeros(0, 1, "single")
%! };
%! for i = 1:rows (cases)
%!   if (isempty (cases{i, 2}))
%!     S = prepCrisp (cases{i, 1});
%!   else
%!     S = prepCrisp (cases{i, 1}, cases{i, 2});
%!   endif
%!   assert (S, cases{i, 3}, 0);
%! endfor

%!test
%! ## Every segment histogram S(:, e+1) - S(:, b) counts the labels of
%! ## frames b..e, for random labels and all segments.
%! rand ("seed", 7);
%! M = 6; n = 40;
%! labels = floor (rand (1, n) * M) + 1;
%! S = prepCrisp (labels, M);
%! assert (class (S), "single");
%! assert (size (S), [M, n + 1]);
%! for b = 1:n
%!   for e = b:n
%!     want = accumarray (labels(b:e).', 1, [M, 1]);
%!     assert (double (S(:, e + 1) - S(:, b)), want);
%!   endfor
%! endfor

%!test
%! ## Bad inputs: {arguments, identifier, text the message must contain}.
%! cases = {
%!   {0},              "somri:prepCrisp:badLabels", "element 1 is 0"
%!   {[1 1.5]},        "somri:prepCrisp:badLabels", "element 2 is 1.5"
%!   {[1 NaN]},        "somri:prepCrisp:badLabels", "element 2 is NaN"
%!   {[Inf 1]},        "somri:prepCrisp:badLabels", "element 1 is Inf"
%!   {[2 -1]},         "somri:prepCrisp:badLabels", "element 2 is -1"
%!   {[1 4 2], 3},     "somri:prepCrisp:badLabels", "from 1 to M = 3; element 2 is 4"
%!   {ones(2, 2)},     "somri:prepCrisp:badLabels", "vector"
%!   {ones(1, 2, 2)},  "somri:prepCrisp:badLabels", "vector"
%!   {"abc"},          "somri:prepCrisp:badLabels", "char"
%!   {{1, 2}},         "somri:prepCrisp:badLabels", "cell"
%!   {complex(1, 1)},  "somri:prepCrisp:badLabels", "real"
%!   {[1 2], 0},       "somri:prepCrisp:badM",      "M must be a positive integer"
%!   {[1 2], 2.5},     "somri:prepCrisp:badM",      "M must be a positive integer"
%!   {[1 2], [2 3]},   "somri:prepCrisp:badM",      "scalar"
%!   {[1 2], NaN},     "somri:prepCrisp:badM",      "M must be"
%!   {[1 2], "x"},     "somri:prepCrisp:badM",      "M must be"
%!   {ones(1, 32768)}, "somri:prepCrisp:tooLarge",  "32768 frames"
%!   {1, 32768},       "somri:prepCrisp:tooLarge",  "M = 32768"
%! };
%! for i = 1:rows (cases)
%!   try
%!     prepCrisp (cases{i, 1}{:});
%!     error ("case %d: no error", i);
%!   catch e
%!     assert (e.identifier, cases{i, 2}, sprintf ("case %d: %s", i, e.message));
%!     assert (! isempty (strfind (e.message, cases{i, 3})), ...
%!             sprintf ("case %d: message '%s' lacks '%s'", i, e.message, cases{i, 3}));
%!     assert (strncmp (e.message, "prepCrisp: ", 11));
%!   end_try_catch
%! endfor

%!error <not enough input arguments> prepCrisp ()
%!error <called with too many inputs> prepCrisp (1, 2, 3)
%!assert (size (prepCrisp (ones (1, 32767))), [1, 32768])

## ---- prepFuzzy -------------------------------------------------------------

%!test
%! ## Worked out by hand; the all-zero frame 2 stays zero.
%! S = prepFuzzy ([1 0 2; 3 0 2]);
%! assert (S, single ([0 .25 .25 .75; 0 .75 .75 1.25]), 0);

%!test
%! ## Any real class: the same image from double, single, uint8 and logical.
%! W = [1 0 2; 3 0 2; 0 0 1];
%! want = prepFuzzy (W);
%! assert (prepFuzzy (single (W)), want, 0);
%! assert (prepFuzzy (uint8 (W)), want, 0);
%! assert (prepFuzzy (sparse (W)), want, 0);
%! assert (prepFuzzy (W > 0), prepFuzzy (double (W > 0)), 0);
%! assert (prepFuzzy (zeros (3, 0)), zeros (3, 1, "single"));

%!test
%! ## Random weights: single M x (n+1), leading zero column, each frame
%! ## (column difference) sums to 1, or 0 for an empty frame; equal to the
%! ## cumulative sums of the normalised frames rounded once to single.
%! rand ("seed", 3);
%! M = 9; n = 50;
%! W = rand (M, n) .^ 3;
%! W(:, [5 17]) = 0;
%! S = prepFuzzy (W);
%! assert (class (S), "single");
%! assert (size (S), [M, n + 1]);
%! assert (S(:, 1), zeros (M, 1, "single"));
%! assert (all (all (diff (S, 1, 2) >= 0)));
%! t = sum (double (diff (S, 1, 2)), 1);
%! want = ones (1, n); want([5 17]) = 0;
%! assert (t, want, 1e-5);
%! tot = sum (W); tot(tot == 0) = 1;
%! assert (S, single ([zeros(M, 1), cumsum(W ./ tot, 2)]), 0);

%!test
%! ## Bad inputs: {argument, identifier, text the message must contain}.
%! cases = {
%!   [1 -2; 3 4],            "somri:prepFuzzy:badWeights", "W(1,2) is -2"
%!   [1 2; NaN 4],           "somri:prepFuzzy:badWeights", "W(2,1) is NaN"
%!   [1 Inf],                "somri:prepFuzzy:badWeights", "W(1,2) is Inf"
%!   complex([1 2], [0 1]),  "somri:prepFuzzy:badWeights", "complex"
%!   ones(2, 2, 2),          "somri:prepFuzzy:badWeights", "2x2x2"
%!   "abc",                  "somri:prepFuzzy:badWeights", "char"
%!   {1},                    "somri:prepFuzzy:badWeights", "cell"
%!   ones(1, 32768),         "somri:prepFuzzy:tooLarge",   "32768 frames"
%!   ones(32768, 1),         "somri:prepFuzzy:tooLarge",   "32768 bins"
%! };
%! for i = 1:rows (cases)
%!   try
%!     prepFuzzy (cases{i, 1});
%!     error ("case %d: no error", i);
%!   catch e
%!     assert (e.identifier, cases{i, 2}, sprintf ("case %d: %s", i, e.message));
%!     assert (! isempty (strfind (e.message, cases{i, 3})), ...
%!             sprintf ("case %d: message '%s' lacks '%s'", i, e.message, cases{i, 3}));
%!   end_try_catch
%! endfor

%!error <not enough input arguments> prepFuzzy ()

## ---- plotSegments ----------------------------------------------------------

%!shared A, B, C, R2, R3, png
%! rand ("seed", 1);
%! A = rand (5, 30); B = rand (5, 30); C = rand (5, 30);
%! R2 = struct ("lo", {int16([3 10 5 12]), int16([15 20 16 26]), []}, ...
%!              "hi", {int16([3 10 5 12]), int16([17 22 16 28]), []}, ...
%!              "lb", {single(0.5), single(1), []});
%! R3 = struct ("lo", {int16([2 8 3 9 4 10])}, "hi", {int16([2 8 3 9 4 10])}, ...
%!              "lb", {single(0.1)});
%! png = [tempname() ".png"];

%!test
%! ## Two sequences: one rectangle per found result and sequence (the empty
%! ## third element is left out), around frames lo(2s-1)..lo(2s), or the
%! ## widest span lo(2s-1)..hi(2s), solid and thinner, for a result cut
%! ## short, with a legend entry saying what its '?' means.
%! unwind_protect
%!   h = plotSegments ({A, B}, R2, "file", png);
%!   fid = fopen (png, "r"); sig = fread (fid, 8, "uint8=>uint8").'; fclose (fid);
%!   assert (sig, uint8 ([137 80 78 71 13 10 26 10]));   # a PNG file
%!   r = findobj (h, "tag", "somriSegment");
%!   assert (numel (r), 4);
%!   pos = sortrows (cell2mat (get (r, "position")));
%!   assert (pos(:, [1 3]), [2.5 8; 4.5 8; 14.5 8; 15.5 13]);
%!   assert (all (strcmp (get (r, "linestyle"), "-")));
%!   widths = sortrows ([cell2mat(get (r, "position"))(:, 1), cell2mat(get (r, "linewidth"))]);
%!   assert (widths(:, 2).', [3 3 2 2]);    # result 1 begins first in both panels
%!   t = sort (get (findobj (h, "tag", "somriSegmentLabel"), "string"));
%!   assert (t(:).', {" 1", " 1", " 2?", " 2?"});
%!   leg = get (findobj (h, "tag", "somriLegend"), "string");
%!   assert (ischar (leg) && ! isempty (strfind (leg, "k? = cut short")));
%!   assert (! isempty (strfind (leg, "opt.search = 'exact' finishes it")));
%!   close (h);
%!   ## every result finished: no legend
%!   h = plotSegments ({A, B}, R2(1), "file", png);
%!   assert (isempty (findobj (h, "tag", "somriLegend")));
%!   close (h);
%! unwind_protect_cleanup
%!   unlink (png);
%! end_unwind_protect

%!test
%! ## Three sequences, time in seconds: frame j spans (j-1)/fps .. j/fps.
%! unwind_protect
%!   h = plotSegments ({A, B, C}, R3, "file", png, "frameRate", 10, ...
%!                     "names", {"a", "b", "c"}, "title", "three");
%!   assert (exist (png, "file") == 2);
%!   r = findobj (h, "tag", "somriSegment");
%!   assert (numel (r), 3);
%!   pos = sortrows (cell2mat (get (r, "position")));
%!   assert (pos(:, [1 3]), [0.1 0.7; 0.2 0.7; 0.3 0.7], 1e-12);
%!   close (h);
%!   ## a known answer: one box per sequence with a finite row
%!   h = plotSegments ({A, B, C}, R3, "file", png, "reference", [4 9; NaN NaN; 1 30]);
%!   ref = findobj (h, "tag", "somriReference");
%!   assert (numel (ref), 2);
%!   assert (sortrows (cell2mat (get (ref, "position")))(:, [1 3]), [0.5 30; 3.5 6]);
%!   assert (get (findobj (h, "tag", "somriLegend"), "string"), "ref = the known answer");
%!   close (h);
%! unwind_protect_cleanup
%!   unlink (png);
%! end_unwind_protect

%!test
%! ## Integral images are shown as their column differences.
%! warning ("off", "Octave:gnuplot-graphics");
%! h = figure ("visible", "off");
%! unwind_protect
%!   plotSegments ({prepFuzzy(A), prepFuzzy(B)}, R2(1), "integral", true, "figure", h);
%!   im = findobj (h, "type", "image");
%!   assert (numel (im), 2);
%!   assert (all (cellfun (@(c) isequal (size (c), [5 30]), get (im, "cdata"))));
%! unwind_protect_cleanup
%!   close (h);
%! end_unwind_protect

%!test
%! ## Bad inputs: {arguments, identifier}.
%! cases = {
%!   {A, R2},                     "somri:plotSegments:badFeatures"
%!   {{A}, R2},                   "somri:plotSegments:badFeatures"
%!   {{A, "x"}, R2},              "somri:plotSegments:badFeatures"
%!   {{A, B}, 5},                 "somri:plotSegments:badResults"
%!   {{A, B, C}, R2},             "somri:plotSegments:badResults"
%!   {{A, B}, R3},                "somri:plotSegments:badResults"
%!   {{A, B}, R2, "colour"},      "somri:plotSegments:badOption"
%!   {{A, B}, R2, "colour", 1},   "somri:plotSegments:badOption"
%!   {{A, B}, R2, "names", {"a"}},"somri:plotSegments:badOption"
%!   {{A, B}, R2, "frameRate", -1},"somri:plotSegments:badOption"
%!   {{A, B}, R2, "reference", [1 2]},"somri:plotSegments:badOption"
%! };
%! for i = 1:rows (cases)
%!   try
%!     plotSegments (cases{i, 1}{:});
%!     error ("case %d: no error", i);
%!   catch e
%!     assert (e.identifier, cases{i, 2}, sprintf ("case %d: %s", i, e.message));
%!     if columns (cases) > 2
%!       assert (! isempty (strfind (e.message, cases{i, 3})), e.message);
%!     endif
%!   end_try_catch
%! endfor
%! ## Transposed features (frames x bins) are refused with the hint the
%! ## Python package gives, before anything is drawn; results that reach
%! ## past the last frame too.
%! cases = {
%!   {{A.', B.'}, R2},            "somri:plotSegments:badFeatures", "probably transposed"
%!   {{A, B.'}, R2},              "somri:plotSegments:badFeatures", "pass F{2}.'"
%!   {{A(:, 1:4), B(:, 1:4)}, R2}, "somri:plotSegments:badFeatures", "'asIs', true"
%!   {{A(:, 1:20), B}, R2},       "somri:plotSegments:badResults", "are the features transposed?"
%! };
%! for i = 1:rows (cases)
%!   try
%!     plotSegments (cases{i, 1}{:});
%!     error ("case %d: no error", i);
%!   catch e
%!     assert (e.identifier, cases{i, 2}, sprintf ("case %d: %s", i, e.message));
%!     if columns (cases) > 2
%!       assert (! isempty (strfind (e.message, cases{i, 3})), e.message);
%!     endif
%!   end_try_catch
%! endfor
