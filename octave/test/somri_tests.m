## Tests of somri (the four-argument build) through Octave, run with
## Octave's test function (runOctaveTests('somri')).

%!shared S1, S2, none, quiet
%! rand ("seed", 11);
%! A = rand (5, 30) .^ 2; B = rand (5, 30) .^ 2;
%! B(:, 13:22) = A(:, 11:20);
%! S1 = prepFuzzy (A); S2 = prepFuzzy (B);
%! none = zeros (2, 0, "int16");
%! quiet = struct ("isVerbose", false, "maxIter", 1e6);

%!test
%! ## Three inputs or fewer: the same usage text as somri2, nothing else.
%! want = captureCall ("somri2", {});
%! args = {S1, S2, 6};
%! for k = 0:3
%!   [con, out, err, hasOut] = captureCall ("somri", args(1:k));
%!   assert (strcmp (con, want), sprintf ("%d inputs", k));
%!   assert (err, ""); assert (hasOut, false);
%! endfor

%!test
%! ## Four inputs: the defaults; no count line at the end.
%! [con, out, err, hasOut] = captureCall ("somri", {S1, S2, 6, 3});
%! assert (err, ""); assert (hasOut);
%! want = "+ Load parameters: L=6, T=3, maxIter=10000, nRes=1, dist=\"l1\", isVerbose=1\n";
%! assert (strncmp (con, want, numel (want)));
%! assert (isempty (strfind (con, "synchronise")));

%!test
%! ## The six distances: documented outputs; the first result is the best
%! ## candidate by brute force where that can be computed here.
%! L = 6; T = 3;
%! for d = {"l1", "l2", "X2", "int", "kl", "inner"}
%!   opt = quiet; opt.dist = d{1}; opt.nRes = 2;
%!   [R, info] = somri (S1, S2, L, T, opt);
%!   assert (fieldnames (R).', {"lo", "hi", "lb"});
%!   assert (size (R), [1 2]); assert (size (info), [1 2]);
%!   assert (class (R(1).lo), "int16"); assert (size (R(1).lo), [1 4]);
%!   assert (class (R(1).lb), "single"); assert (class (info(1).nIter), "int32");
%!   assert (isequal (R(1).lo, R(1).hi), d{1});
%!   if (any (strcmp (d{1}, {"l1", "l2", "X2", "int"})))
%!     best = bruteForceBest ({S1, S2}, L, T, d{1});
%!     assert (abs (double (R(1).lb) - best) <= 1e-5, d{1});
%!   endif
%!   ## a later result never overlaps an earlier one in both sequences
%!   a = double (R(1).lo); b = double (R(2).lo);
%!   if (isequal (R(2).lo, R(2).hi))
%!     clear1 = b(2) < a(1) || b(1) > a(2);
%!     clear2 = b(4) < a(3) || b(3) > a(4);
%!     assert (clear1 || clear2, d{1});
%!   endif
%! endfor

%!test
%! ## somri and somri2 agree on the best pair where both search the same
%! ## candidates (no exclusions, n >= L + T): same pair, same bits of lb.
%! for d = {"l1", "int", "inner"}
%!   opt = quiet; opt.dist = d{1};
%!   Ra = somri (S1, S2, 7, 2, opt);
%!   Rb = somri2 (S1, S2, none, none, 7, 2, opt);
%!   assert (isequal (Ra.lo, Rb.lo), d{1});
%!   assert (typecast (Ra.lb, "uint32") == typecast (Rb.lb, "uint32"), d{1});
%! endfor

%!test
%! ## n - L - T = -1: nothing is searched (somri2 searches a fallback set).
%! [con, out] = captureCall ("somri", {S1, S2, 20, 11, quiet});
%! assert (size (out{1}), [1 1]);
%! assert (isequal (out{1}.lo, []) && isequal (out{2}.nIter, []));
%! R2 = somri2 (S1, S2, none, none, 20, 11, quiet);
%! assert (! isempty (R2.lo));

%!test
%! ## 'cross', 'cos' and unknown names: two '!!! ' lines, no outputs.
%! for d = {"cross", "cos", "L1", ""}
%!   [con, out, err, hasOut] = captureCall ("somri", {S1, S2, 6, 3, struct("dist", d{1})});
%!   assert (! isempty (strfind (con, sprintf ("!!! We do not support \"%s\" distance.", d{1}))));
%!   assert (! isempty (strfind (con, "!!! Please select from these distance options: [\"l1\",\"l2\",\"X2\",\"int\"]\n")));
%!   assert (isempty (strfind (con, "=====")));
%!   assert (err, ""); assert (hasOut, false);
%! endfor

%!test
%! ## Options: verbose progress every 1000 iterations; maxIter; nRes 0.
%! [con, out] = captureCall ("somri", {S1, S2, 6, 3, struct("maxIter", 1e6)});
%! it = double (out{2}.nIter);
%! assert (numel (strfind (con, "  # Iter")), floor ((it - 1) / 1000) + 1);
%! [con, out] = captureCall ("somri", {S1, S2, 6, 3, struct("maxIter", 1, "isVerbose", 0)});
%! assert (! isempty (strfind (con, "  # MaxIter1 reached: ")));
%! assert (out{2}.nIter, int32 (1));
%! [con, out] = captureCall ("somri", {S1, S2, 6, 3, struct("nRes", 0)});
%! assert (size (out{1}), [1 0]); assert (size (out{2}), [1 0]);

%!error <^somri: S1 must be a real 2D matrix\.$> somri (complex (S1), S2, 6, 3)
%!error <^somri: S2 must be a real 2D matrix\.$> somri (S1, cat (3, S2, S2), 6, 3)
%!error <^somri: The input sequences must have the same length$> somri (S1, S2(:, 2:end), 6, 3)
%!error id=somri:badImage somri (double (S1), S2, 6, 3)
%!error id=somri:badInput somri (S1, S2, 0, 3)

%!test
%! ## help somri shows the help file; its example gives what it states.
%! t = help ("somri");
%! assert (! isempty (strfind (t, "four-argument build")));
%! ex = t(regexp (t, "Example\n", "end", "once") + 1 : strfind (t, "See also") - 1);
%! evalc (ex);
%! assert (R(1).lo, int16 ([27 41 32 46]));

%!test
%! ## A best-first round cut short at maxIter (lo ~= hi): the warning
%! ## somri:unfinished names the rounds, the limit and search = 'exact'; off
%! ## by its identifier, the call shows only the module's console lines, and
%! ## the outputs are the same either way. A round that finishes warns nothing.
%! opt = quiet; opt.maxIter = 3; opt.nRes = 2;
%! lastwarn ("");
%! [R, info] = somri (S1, S2, 6, 3, opt);
%! [msg, id] = lastwarn ();
%! assert (id, "somri:unfinished");
%! assert (any (R(1).lo != R(1).hi));
%! assert (! isempty (strfind (msg, "at opt.maxIter = 3")));
%! assert (! isempty (strfind (msg, "opt.search = 'exact'")));
%! state = warning ("off", "somri:unfinished");
%! lastwarn ("");
%! [con, out, err] = captureCall ("somri", {S1, S2, 6, 3, opt});
%! warning (state);
%! assert (lastwarn (), "");
%! assert (err, "");
%! assert (isempty (strfind (con, "unfinished")));
%! assert (isequal (out, {R, info}));
%! lastwarn ("");
%! [R, info] = somri (S1, S2, 6, 3, quiet);
%! assert (lastwarn (), "");
%! assert (isequal (R(1).lo, R(1).hi));

%!test
%! ## Longer sequences than 16 bits count, with opt.search = 'exact': the
%! ## result of a long pair is that of its last 60 frames (columns copied as
%! ## they are), which bruteForceBest checks; lo and hi are int16 up to
%! ## 32767 frames and int32 beyond. The best-first search refuses the long
%! ## pair, naming the exact search.
%! o = struct ("isVerbose", false, "search", "exact", "threads", 2, "dist", "l2");
%! for n = [32767 32770]
%!   S = plantedLong (2, n, 8);
%!   P = cellfun (@(s) s(:, n-59:n+1), S, "UniformOutput", false);
%!   [R, info] = somri (S{1}, S{2}, 8, 1, o);
%!   Rp = somri (P{1}, P{2}, 8, 1, o);
%!   assert (class (R.lo), merge (n > 32767, "int32", "int16"));
%!   assert (class (info.nIter), "int32");
%!   assert (double (R.lo), double (Rp.lo) + n - 60);
%!   assert (R.lb, Rp.lb);
%!   best = bruteForceBest (P, 8, 1, "l2");
%!   assert (abs (double (Rp.lb) - best) <= 1e-5);
%! endfor
%! [~, ~, err] = captureCall ("somri", {S{1}, S{2}, 8, 1, struct("isVerbose", false)});
%! assert (! isempty (strfind (err, "opt.search = 'exact'")), err);
