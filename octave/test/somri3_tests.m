## Tests of somri3 through Octave, run with Octave's test function
## (runOctaveTests('somri3')).

%!shared S1, S2, S3, none, quiet
%! rand ("seed", 5);
%! A = rand (4, 22) .^ 2; B = rand (4, 22) .^ 2; C = rand (4, 22) .^ 2;
%! B(:, 9:16) = A(:, 8:15); C(:, 7:14) = A(:, 8:15);
%! S1 = prepFuzzy (A); S2 = prepFuzzy (B); S3 = prepFuzzy (C);
%! none = zeros (2, 0, "int16");
%! quiet = struct ("isVerbose", false, "maxIter", 1e6);

%!test
%! ## Seven inputs or fewer: the pairwise usage text, nothing else.
%! want = captureCall ("somri2", {});
%! args = {S1, S2, S3, none, none, none, 5};
%! for k = [0 3 7]
%!   [con, out, err, hasOut] = captureCall ("somri3", args(1:k));
%!   assert (strcmp (con, want), sprintf ("%d inputs", k));
%!   assert (err, ""); assert (hasOut, false);
%! endfor

%!test
%! ## Eight inputs: the defaults; no count line.
%! [con, out, err, hasOut] = captureCall ("somri3", {S1, S2, S3, none, none, none, 5, 2});
%! assert (err, ""); assert (hasOut);
%! want = "+ Load parameters: L=5, T=2, maxIter=10000, nRes=1, dist=\"l1\", isVerbose=1\n";
%! assert (strncmp (con, want, numel (want)));
%! assert (isempty (strfind (con, "synchronise")));

%!test
%! ## The three distances: 1x6 results from the candidate set, the first the
%! ## best triple by brute force; results share no frame in any sequence.
%! L = 5; T = 2; n = 22;
%! for d = {"l1", "l2", "int"}
%!   opt = quiet; opt.dist = d{1}; opt.nRes = 2;
%!   [R, info] = somri3 (S1, S2, S3, none, none, none, L, T, opt);
%!   assert (fieldnames (R).', {"lo", "hi", "lb"});
%!   assert (fieldnames (info).', {"nIter"});
%!   assert (size (R), [1 2]);
%!   assert (class (R(1).lo), "int16"); assert (size (R(1).lo), [1 6]);
%!   assert (class (R(1).hi), "int16"); assert (isequal (R(1).lo, R(1).hi), d{1});
%!   assert (class (R(1).lb), "single"); assert (class (info(1).nIter), "int32");
%!   [best, cand, vals] = bruteForceBest ({S1, S2, S3}, L, T, d{1});
%!   assert (abs (double (R(1).lb) - best) <= 1e-5, d{1});
%!   own = vals(ismember (cand, double (R(1).lo), "rows"));
%!   assert (numel (own) == 1 && abs (own - double (R(1).lb)) <= 1e-5, d{1});
%!   c = double (R(1).lo);
%!   len = c(2:2:6) - c(1:2:5) + 1;
%!   assert (all (len >= L & len <= L + T) && max (c(1:2:5)) - min (c(1:2:5)) <= T, d{1});
%!   if (isequal (R(2).lo, R(2).hi))
%!     a = double (R(1).lo); b = double (R(2).lo);
%!     for s = 1:3
%!       assert (b(2*s) < a(2*s-1) || b(2*s-1) > a(2*s), sprintf ("%s: overlap in %d", d{1}, s));
%!     endfor
%!   endif
%! endfor

%!test
%! ## Exclusion lists: the interval's own first and last frames are excluded.
%! R0 = somri3 (S1, S2, S3, none, none, none, 5, 2, quiet);
%! c0 = double (R0.lo);
%! Ex = int16 ([c0(2); c0(2) + 2]);      # starts at the best triple's last frame
%! opt = quiet; opt.nRes = 2;
%! R = somri3 (S1, S2, S3, Ex, none, none, 5, 2, opt);
%! for k = 1:numel (R)
%!   if (isempty (R(k).lo)) continue; endif
%!   c = double (R(k).lo);
%!   assert (c(2) < Ex(1) || c(1) > Ex(2));
%!   assert (R(k).lb >= R0.lb);
%! endfor

%!test
%! ## Unsupported distances, 'X2' included: two '!!! ' lines, no outputs.
%! for d = {"X2", "kl", "L1"}
%!   [con, out, err, hasOut] = captureCall ("somri3", {S1, S2, S3, none, none, none, 5, 2, struct("dist", d{1})});
%!   assert (! isempty (strfind (con, sprintf ("!!! We do not support \"%s\" distance.", d{1}))));
%!   assert (! isempty (strfind (con, "!!! Please select from these distance options: [\"l1\",\"l2\",\"int\"]\n")));
%!   assert (err, ""); assert (hasOut, false);
%! endfor

%!test
%! ## n + 1 - L - T <= 0: nothing found, no error; nRes 0: 1x0 outputs.
%! [con, out] = captureCall ("somri3", {S1, S2, S3, none, none, none, 18, 5, quiet});
%! assert (size (out{1}), [1 1]); assert (isequal (out{1}.lo, []));
%! [con, out] = captureCall ("somri3", {S1, S2, S3, none, none, none, 5, 2, struct("nRes", 0)});
%! assert (size (out{1}), [1 0]); assert (size (out{2}), [1 0]);

%!error <^somri3: S1 must be a real 2D matrix\.$> somri3 (complex (S1), S2, S3, none, none, none, 5, 2)
%!error <^somri3: S3 must be a real 2D matrix\.$> somri3 (S1, S2, complex (S3), none, none, none, 5, 2)
%!error <^somri3: The input sequences must have the same length$> somri3 (S1, S2, S3(:, 2:end), none, none, none, 5, 2)

%!test
%! ## help somri3 shows the help file; its example gives what it states.
%! t = help ("somri3");
%! assert (! isempty (strfind (t, "Most alike segment triples")));
%! ex = t(regexp (t, "Example\n", "end", "once") + 1 : strfind (t, "See also") - 1);
%! ex = ex(1 : strfind (ex, "plotSegments") - 1);
%! evalc (ex);
%! assert (R(1).lo, int16 ([26 41 31 46 28 43]));

%!test
%! ## A best-first round cut short at maxIter (lo ~= hi): the warning
%! ## somri3:unfinished names the rounds, the limit and search = 'exact'; off
%! ## by its identifier, the call shows only the module's console lines, and
%! ## the outputs are the same either way. A round that finishes warns nothing.
%! opt = quiet; opt.maxIter = 3; opt.nRes = 2;
%! lastwarn ("");
%! [R, info] = somri3 (S1, S2, S3, none, none, none, 5, 2, opt);
%! [msg, id] = lastwarn ();
%! assert (id, "somri3:unfinished");
%! assert (any (R(1).lo != R(1).hi));
%! assert (! isempty (strfind (msg, "at opt.maxIter = 3")));
%! assert (! isempty (strfind (msg, "opt.search = 'exact'")));
%! state = warning ("off", "somri3:unfinished");
%! lastwarn ("");
%! [con, out, err] = captureCall ("somri3", {S1, S2, S3, none, none, none, 5, 2, opt});
%! warning (state);
%! assert (lastwarn (), "");
%! assert (err, "");
%! assert (isempty (strfind (con, "unfinished")));
%! assert (isequal (out, {R, info}));
%! lastwarn ("");
%! [R, info] = somri3 (S1, S2, S3, none, none, none, 5, 2, quiet);
%! assert (lastwarn (), "");
%! assert (isequal (R(1).lo, R(1).hi));

%!test
%! ## opt.maxDist: inclusive at the first result's value; just below it
%! ## nothing is left.
%! opt = quiet; opt.search = "exact";
%! R0 = somri3 (S1, S2, S3, none, none, none, 5, 2, opt);
%! opt.maxDist = double (R0(1).lb);
%! R = somri3 (S1, S2, S3, none, none, none, 5, 2, opt);
%! assert (R(1).lo, R0(1).lo);
%! opt.maxDist = double (R0(1).lb) * (1 - 1e-6) - 1e-6;
%! R = somri3 (S1, S2, S3, none, none, none, 5, 2, opt);
%! assert (isempty (R(1).lo));

%!test
%! ## opt.offset: three sequences of their own lengths with a stretch in
%! ## common far apart; without offset the lengths must agree.
%! rand ("seed", 8);
%! A = rand (4, 30) .^ 4; B = rand (4, 18) .^ 4; C = rand (4, 24) .^ 4;
%! B(:, 2:9) = A(:, 20:27); C(:, 12:19) = A(:, 20:27);
%! P = {prepFuzzy(A), prepFuzzy(B), prepFuzzy(C)};
%! [con, out, err] = captureCall ("somri3", [P, {none, none, none, 6, 1, quiet}]);
%! assert (! isempty (strfind (err, "The input sequences must have the same length")));
%! opt = quiet; opt.search = "exact"; opt.offset = Inf; opt.slack = 2;
%! R = somri3 (P{:}, none, none, none, 6, 1, opt);
%! lo = double (R(1).lo);
%! assert (lo(1) - 20, lo(3) - 2);
%! assert (lo(1) - 20, lo(5) - 12);
%! assert (lo(1) >= 20 && lo(2) <= 27);

%!test
%! ## Longer sequences than 16 bits count, with opt.search = 'exact': the
%! ## result of a long triple is that of its last 40 frames (columns copied
%! ## as they are), which bruteForceBest checks; lo and hi are int16 up to
%! ## 32767 frames and int32 beyond, and lists may be int32. The best-first
%! ## search refuses the long triple, naming the exact search.
%! o = struct ("isVerbose", false, "search", "exact", "threads", 2);
%! for n = [32767 32770]
%!   S = plantedLong (3, n, 6);
%!   P = cellfun (@(s) s(:, n-39:n+1), S, "UniformOutput", false);
%!   R = somri3 (S{:}, none, none, none, 6, 1, o);
%!   Rp = somri3 (P{:}, none, none, none, 6, 1, o);
%!   assert (class (R.lo), merge (n > 32767, "int32", "int16"));
%!   assert (double (R.lo), double (Rp.lo) + n - 40);
%!   assert (R.lb, Rp.lb);
%!   best = bruteForceBest (P, 6, 1, "l1");
%!   assert (abs (double (Rp.lb) - best) <= 1e-5);
%!   ## An int32 list over the copy in S3 (both end frames excluded).
%!   ex = int32 ([R.lo(5); R.lo(6)]);
%!   R2 = somri3 (S{:}, none, none, ex, 6, 1, o);
%!   assert (R2.lo(6) < ex(1) || R2.lo(5) > ex(2));
%! endfor
%! [~, ~, err] = captureCall ("somri3", {S{:}, none, none, none, 6, 1, quiet});
%! assert (! isempty (strfind (err, "opt.search = 'exact'")), err);
