## Tests of somri2 through Octave, run with Octave's test function
## (runOctaveTests('somri2')). Helpers: captureCall, bruteForceBest.

%!shared S1, S2, none, quiet, usage
%! rand ("seed", 11);
%! A = rand (5, 30) .^ 2; B = rand (5, 30) .^ 2;
%! B(:, 13:22) = A(:, 11:20);
%! S1 = prepFuzzy (A); S2 = prepFuzzy (B);
%! none = zeros (2, 0, "int16");
%! quiet = struct ("isVerbose", false, "maxIter", 1e6);
%! usage = ["  Usage: \n" ...
%!          "         [R,info] = kalvo(S1,S2,L,[opt]);\n" ...
%!          "  Inputs:\n" ...
%!          "    S1,S2: integral images of vid1 and vid2 respectively (can be generated\n" ...
%!          "           by provided matlab script prepCrisp.m or prepFuzzy.m)\n" ...
%!          "    L:     minimal length allowed in KALVO (\\ell in the paper)\n" ...
%!          "    opt:   options\n" ...
%!          "      .maxIter:   max #iter where KALVO terminates [default:1e4]\n" ...
%!          "      .nRes:      number of resulting commonalties [default:1]\n" ...
%!          "      .dist:      metrics of interest (\"l1\",\"l2\",\"X2\",\"int\") [default:\"l1\"]\n" ...
%!          "      .isVerbose: verbose or not [default:true]\n" ...
%!          "  Outputs:\n" ...
%!          "    R:     discovered rectangle sets in the temporal search space\n" ...
%!          "    info:  some info output from the KALVO algorithm\n\n"];

%!test
%! ## Five inputs or fewer: only the usage text, no outputs, no error.
%! args = {S1, S2, none, none, 6};
%! for k = 0:5
%!   [con, out, err, hasOut] = captureCall ("somri2", args(1:k));
%!   assert (strcmp (con, usage), sprintf ("%d inputs", k));
%!   assert (err, "");
%!   assert (hasOut, false);
%! endfor

%!test
%! ## Six inputs: the defaults, all progress lines, one result.
%! [con, out, err, hasOut] = captureCall ("somri2", {S1, S2, none, none, 6, 3});
%! assert (err, "");
%! want = ["+ Load parameters: L=6, T=3, maxIter=10000, nRes=1, " ...
%!                        "dist=\"l1\", isVerbose=1\n" ...
%!                        "===============================================\n" ...
%!                        "+ Running KALVO w/ l1 distance\n" ...
%!                        "===============================================\n" ...
%!                        "+ Initializing Q..\n+ Running SOMRI..\n"];
%! assert (strncmp (con, want, numel (want)));
%! assert (regexp (con, "1 synchronise are found.\n$", "once") > 0);
%! assert (size (out{1}), [1 1]);

%!test
%! ## Every distance: outputs of the documented classes and shapes, and two
%! ## results from the candidate set that share no frame in either sequence.
%! L = 6; T = 3; n = 30;
%! for d = {"l1", "l2", "X2", "int", "kl", "inner", "cross", "cos"}
%!   opt = quiet; opt.dist = d{1}; opt.nRes = 2;
%!   [con, out, err, hasOut] = captureCall ("somri2", {S1, S2, none, none, L, T, opt});
%!   assert (err, "", d{1});
%!   [R, info] = out{:};
%!   assert (fieldnames (R).', {"lo", "hi", "lb"});
%!   assert (fieldnames (info).', {"nIter"});
%!   assert (size (R), [1 2]); assert (size (info), [1 2]);
%!   for k = 1:2
%!     assert (class (R(k).lo), "int16"); assert (size (R(k).lo), [1 4]);
%!     assert (class (R(k).hi), "int16"); assert (isequal (R(k).hi, R(k).lo), d{1});
%!     assert (class (R(k).lb), "single"); assert (size (R(k).lb), [1 1]);
%!     assert (class (info(k).nIter), "int32"); assert (info(k).nIter >= 1);
%!     c = double (R(k).lo);
%!     len = c([2 4]) - c([1 3]) + 1;
%!     assert (all (len >= L & len <= L + T), d{1});
%!     assert (abs (c(1) - c(3)) <= T && abs (c(2) - c(4)) <= T, d{1});
%!     assert (all (c >= 1 & c <= n), d{1});
%!   endfor
%!   a = double (R(1).lo); b = double (R(2).lo);
%!   assert (b(2) < a(1) || b(1) > a(2), [d{1} ": overlap in sequence 1"]);
%!   assert (b(4) < a(3) || b(3) > a(4), [d{1} ": overlap in sequence 2"]);
%!   assert (R(1).lb <= R(2).lb, d{1});
%! endfor

%!test
%! ## The first result is the best candidate of all, by brute force.
%! for d = {"l1", "l2", "X2", "int"}
%!   for LT = [6 3; 8 0; 5 5]'
%!     opt = quiet; opt.dist = d{1};
%!     [R, info] = somri2 (S1, S2, none, none, LT(1), LT(2), opt);
%!     [best, cand, vals] = bruteForceBest ({S1, S2}, LT(1), LT(2), d{1});
%!     tag = sprintf ("%s L=%d T=%d", d{1}, LT);
%!     assert (abs (double (R.lb) - best) <= 1e-5, tag);
%!     own = vals(ismember (cand, double (R.lo), "rows"));
%!     assert (numel (own) == 1, tag);
%!     assert (abs (own - double (R.lb)) <= 1e-5, tag);
%!     if (LT(2) == 0)
%!       assert (info.nIter == 1, tag);
%!     endif
%!   endfor
%! endfor

%!test
%! ## Exclusion lists: the found segments touch an excluded interval at most
%! ## at its first or last frame, and results are no better than without.
%! [R0] = somri2 (S1, S2, none, none, 6, 3, quiet);
%! lo0 = double (R0.lo);
%! Ex1 = int16 ([lo0(1) + 1; lo0(1) + 3]);
%! Ex2 = int16 ([1 25; 4 27]);
%! opt = quiet; opt.nRes = 3;
%! R = somri2 (S1, S2, Ex1, Ex2, 6, 3, opt);
%! for k = 1:numel (R)
%!   if (isempty (R(k).lo)) continue; endif
%!   c = double (R(k).lo);
%!   for iv = double (Ex1)
%!     assert (c(2) <= iv(1) || c(1) >= iv(2));
%!   endfor
%!   for iv = double (Ex2)
%!     assert (c(4) <= iv(1) || c(3) >= iv(2));
%!   endfor
%!   assert (R(k).lb >= R0.lb);
%! endfor
%! assert (! isequal (double (R(1).lo), lo0));

%!test
%! ## Options, each against the console and outputs it governs.
%! [con, out] = captureCall ("somri2", {S1, S2, none, none, 6, 3, struct("isVerbose", 2)});
%! assert (! isempty (strfind (con, "isVerbose=0\n")));
%! assert (isempty (strfind (con, "+ Initializing Q..")));
%! assert (isempty (strfind (con, "+ Running SOMRI..")));
%! [con2] = captureCall ("somri2", {S1, S2, none, none, 6, 3, struct("isVerbose", true)});
%! assert (! isempty (strfind (con2, "+ Initializing Q..\n")));
%! ## maxIter 1: the limit line, one iteration, a set of candidates
%! [con, out] = captureCall ("somri2", {S1, S2, none, none, 6, 3, struct("maxIter", 1, "isVerbose", 0)});
%! assert (! isempty (strfind (con, "  # MaxIter1 reached: lb=")));
%! assert (out{2}.nIter, int32 (1));
%! assert (any (out{1}.lo != out{1}.hi));
%! ## maxIter -1 wraps to 4294967295 and prints as -1
%! con = captureCall ("somri2", {S1, S2, none, none, 6, 3, struct("maxIter", -1, "isVerbose", 0)});
%! assert (! isempty (strfind (con, "maxIter=-1, ")));
%! ## nRes 0: empty 1x0 outputs with their fields, count line 0
%! [con, out, err, hasOut] = captureCall ("somri2", {S1, S2, none, none, 6, 3, struct("nRes", 0)});
%! assert (hasOut);
%! assert (size (out{1}), [1 0]); assert (fieldnames (out{1}).', {"lo", "hi", "lb"});
%! assert (size (out{2}), [1 0]); assert (fieldnames (out{2}).', {"nIter"});
%! assert (regexp (con, "\n0 synchronise are found.\n$", "once") > 0);
%! ## more results asked for than there are: the rest stay empty
%! [con, out] = captureCall ("somri2", {S1, S2, none, none, 10, 2, struct("nRes", 8, "isVerbose", 0)});
%! found = sum (arrayfun (@(r) ! isempty (r.lo), out{1}));
%! assert (found < 8);
%! assert (all (arrayfun (@(r) isequal (r.lo, []) && isequal (r.lb, []), out{1}(found+1:end))));
%! assert (all (arrayfun (@(r) isequal (r.nIter, []), out{2}(found+1:end))));
%! assert (regexp (con, sprintf ("\n%d synchronise are found.\n$", found), "once") > 0);

%!test
%! ## Unsupported distances: two '!!! ' lines, no outputs and no error.
%! for d = {"L1", "l1 ", "", "chi2", "Int"}
%!   [con, out, err, hasOut] = captureCall ("somri2", {S1, S2, none, none, 6, 3, struct("dist", d{1})});
%!   want = sprintf (["+ Load parameters: L=6, T=3, maxIter=10000, nRes=1, dist=\"%s\", isVerbose=1\n" ...
%!                    "!!! We do not support \"%s\" distance. Please read the usage carefully!\n" ...
%!                    "!!! Please select from these distance options: [\"l1\",\"l2\",\"X2\",\"int\"]\n"], ...
%!                   d{1}, d{1});
%!   assert (con, want);
%!   assert (err, "");
%!   assert (hasOut, false);
%! endfor

%!test
%! ## Fewer outputs requested: the same results (both are always made).
%! opt = quiet; opt.nRes = 2;
%! [R2, info2] = somri2 (S1, S2, none, none, 6, 3, opt);
%! R1 = somri2 (S1, S2, none, none, 6, 3, opt);
%! assert (R1, R2);
%! [con, out, err] = captureCall ("somri2", {S1, S2, none, none, 6, 3, opt}, 0);
%! assert (err, "");
%! ## the same call twice: identical console and outputs
%! [c1, o1] = captureCall ("somri2", {S1, S2, none, none, 6, 3, opt});
%! [c2, o2] = captureCall ("somri2", {S1, S2, none, none, 6, 3, opt});
%! assert (c1, c2); assert (o1, o2);

## Errors as Octave shows them: the module's message after "somri2: ".
%!error <^somri2: S1 must be a real 2D matrix\.$> somri2 (complex (S1), S2, none, none, 6, 3)
%!error <^somri2: S2 must be a real 2D matrix\.$> somri2 (S1, complex (S2), none, none, 6, 3)
%!error <^somri2: S2 must be a real 2D matrix\.$> somri2 (S1, cat (3, S2, S2), none, none, 6, 3)
%!error <^somri2: The input sequences must have the same length$> somri2 (S1, S2(:, 1:end-1), none, none, 6, 3)

%!test
%! ## Inputs outside the contract: an identifier and a message that names
%! ## the argument. {arguments, identifier, argument named}.
%! cases = {
%!   {double(S1), S2, none, none, 6, 3},              "somri2:badImage",  "S1"
%!   {S1, single(rand(4, 31)), none, none, 6, 3},     "somri2:badImage",  "S2"
%!   {S1, -S2, none, none, 6, 3},                     "somri2:badImage",  "S2"
%!   {S1, S2, int32([1; 2]), none, 6, 3},             "somri2:badList",   "Ex1"
%!   {S1, S2, none, int16([1 2 3]), 6, 3},            "somri2:badList",   "Ex2"
%!   {S1, S2, none, none, 0, 3},                      "somri2:badInput",  "L"
%!   {S1, S2, none, none, 6, -1},                     "somri2:badInput",  "T"
%!   {S1, S2, none, none, 6, 3, struct("dist", 5)},   "somri2:badOption", "dist"
%! };
%! for i = 1:rows (cases)
%!   try
%!     somri2 (cases{i, 1}{:});
%!     error ("case %d: no error", i);
%!   catch e
%!     assert (e.identifier, cases{i, 2}, sprintf ("case %d: %s", i, e.message));
%!     assert (strncmp (e.message, "somri2: ", 8), e.message);
%!     assert (! isempty (strfind (e.message, cases{i, 3})), e.message);
%!   end_try_catch
%! endfor

%!test
%! ## help somri2 shows the help file beside the module, and its example
%! ## runs and gives the value it states.
%! t = help ("somri2");
%! assert (! isempty (strfind (t, "Most alike segment pairs")));
%! ex = t(regexp (t, "Example\n", "end", "once") + 1 : strfind (t, "See also") - 1);
%! ex = ex(1 : strfind (ex, "plotSegments") - 1);
%! evalc (ex);
%! assert (R(1).lo, int16 ([27 41 32 46]));

%!test
%! ## A field that is no option (a misspelt nRes): the warning
%! ## somri2:unknownOption names it and the option meant; the call runs as
%! ## without it. Turned off by its identifier, it is silent.
%! opt = quiet; opt.nres = 2;
%! lastwarn ("");
%! [R, info] = somri2 (S1, S2, none, none, 6, 3, opt);
%! [msg, id] = lastwarn ();
%! assert (id, "somri2:unknownOption");
%! assert (! isempty (strfind (msg, "opt.nres is not an option of somri2")));
%! assert (! isempty (strfind (msg, "did you mean opt.nRes?")));
%! [R0, info0] = somri2 (S1, S2, none, none, 6, 3, quiet);
%! assert (isequal (R, R0) && isequal (info, info0));
%! state = warning ("off", "somri2:unknownOption");
%! lastwarn ("");
%! [con, out, err] = captureCall ("somri2", {S1, S2, none, none, 6, 3, opt});
%! warning (state);
%! assert (lastwarn (), "");
%! assert (err, "");
%! assert (isempty (strfind (con, "nres")));

%!test
%! ## search = 'exact': info has the fields nIter, exact and bound; an
%! ## unknown search name is refused.
%! opt = quiet; opt.search = "exact"; opt.nRes = 2;
%! [R, info] = somri2 (S1, S2, none, none, 6, 3, opt);
%! assert (fieldnames (R).', {"lo", "hi", "lb"});
%! assert (fieldnames (info).', {"nIter", "exact", "bound"});
%! assert (size (R), [1 2]);
%! opt.search = "depthfirst";
%! try
%!   somri2 (S1, S2, none, none, 6, 3, opt);
%!   error ("not refused");
%! catch e
%!   assert (e.identifier, "somri2:badOption");
%! end_try_catch

%!test
%! ## A best-first round cut short at maxIter (lo ~= hi): the warning
%! ## somri2:unfinished names the rounds, the limit and search = 'exact'; off
%! ## by its identifier, the call shows only the module's console lines, and
%! ## the outputs are the same either way. A round that finishes warns nothing.
%! opt = quiet; opt.maxIter = 3; opt.nRes = 2;
%! lastwarn ("");
%! [R, info] = somri2 (S1, S2, none, none, 6, 3, opt);
%! [msg, id] = lastwarn ();
%! assert (id, "somri2:unfinished");
%! assert (any (R(1).lo != R(1).hi));
%! assert (! isempty (strfind (msg, "at opt.maxIter = 3")));
%! assert (! isempty (strfind (msg, "opt.search = 'exact'")));
%! state = warning ("off", "somri2:unfinished");
%! lastwarn ("");
%! [con, out, err] = captureCall ("somri2", {S1, S2, none, none, 6, 3, opt});
%! warning (state);
%! assert (lastwarn (), "");
%! assert (err, "");
%! assert (isempty (strfind (con, "unfinished")));
%! assert (isequal (out, {R, info}));
%! lastwarn ("");
%! [R, info] = somri2 (S1, S2, none, none, 6, 3, quiet);
%! assert (lastwarn (), "");
%! assert (isequal (R(1).lo, R(1).hi));

%!test
%! ## opt.maxDist: a limit at the first result's value keeps it (the limit
%! ## is inclusive); one just below it leaves nothing, and the console says
%! ## so; with the best-first search the option is refused. somri2 and the
%! ## four-argument somri alike.
%! for m = {"somri2", "somri"}
%!   args = {S1, S2, none, none, 6, 3};
%!   if (strcmp (m{1}, "somri")) args = {S1, S2, 6, 3}; endif
%!   opt = quiet; opt.search = "exact"; opt.nRes = 2;
%!   [R0, info0] = feval (m{1}, args{:}, opt);
%!   opt.maxDist = double (R0(1).lb);
%!   [R, info] = feval (m{1}, args{:}, opt);
%!   assert (isequal (R(1).lo, R0(1).lo) && isequal (R(1).lb, R0(1).lb), m{1});
%!   opt.maxDist = double (R0(1).lb) * (1 - 1e-6) - 1e-6;
%!   [con, out] = captureCall (m{1}, [args, {opt}]);
%!   assert (isempty (out{1}(1).lo), m{1});
%!   assert (! isempty (strfind (con, "  # No candidate at most maxDist=")), m{1});
%!   opt = quiet; opt.maxDist = 1;
%!   try
%!     feval (m{1}, args{:}, opt);
%!     error ("not refused");
%!   catch e
%!     assert (e.identifier, [m{1} ":badOption"]);
%!     assert (! isempty (strfind (e.message, "maxDist")), e.message);
%!   end_try_catch
%! endfor

%!test
%! ## opt.offset: sequences of their own lengths, a copy far from where it
%! ## was. Without offset the lengths must agree (the fixed message); with
%! ## it the copy is found, for somri2 and the four-argument somri alike,
%! ## and opt.longest under a limit returns at least as long a pair within
%! ## it. The options of the offset rule are refused elsewhere.
%! rand ("seed", 5);
%! A = rand (4, 40) .^ 4; B = rand (4, 25) .^ 4;
%! B(:, 3:12) = A(:, 26:35) + 0.01;
%! P = prepFuzzy (A); Q = prepFuzzy (B);
%! for m = {"somri2", "somri"}
%!   args = {P, Q, none, none, 8, 2};
%!   if (strcmp (m{1}, "somri")) args = {P, Q, 8, 2}; endif
%!   [con, out, err] = captureCall (m{1}, [args, {quiet}]);
%!   assert (! isempty (strfind (err, "The input sequences must have the same length")), m{1});
%!   opt = quiet; opt.search = "exact"; opt.offset = Inf;
%!   R = feval (m{1}, args{:}, opt);
%!   lo = double (R(1).lo);
%!   ## On the copy (frames 26..35 of A are 3..12 of B), in its alignment.
%!   assert (lo(1) <= 35 && lo(2) >= 26 && lo(3) <= 12 && lo(4) >= 3, m{1});
%!   assert (lo(1) - 26, lo(3) - 3);
%!   opt.slack = 4; opt.longest = true; opt.maxDist = 3 * double (R(1).lb);
%!   W = feval (m{1}, args{:}, opt);
%!   w = double (W(1).lo);
%!   assert (w(2) - w(1) + w(4) - w(3) >= lo(2) - lo(1) + lo(4) - lo(3), m{1});
%!   assert (W(1).lb <= opt.maxDist, m{1});
%!   bad = {struct("offset", 3), struct("search", "exact", "slack", 3), ...
%!          struct("search", "exact", "longest", true), ...
%!          struct("search", "exact", "offset", -1)};
%!   same = args; same{2} = P;   # one length: only the options are wrong
%!   for k = 1:numel (bad)
%!     try
%!       feval (m{1}, same{:}, setfield (bad{k}, "isVerbose", false));
%!       error ("not refused");
%!     catch e
%!       assert (e.identifier, [m{1} ":badOption"]);
%!     end_try_catch
%!   endfor
%! endfor

%!test
%! ## opt.self: repeats within one sequence. Frames 6..15 of A come back at
%! ## 31..40: the first result is that repeat, in its alignment, its first
%! ## segment ending more than the gap before the second begins; the next
%! ## result shares no frame with either segment. Refused without the exact
%! ## search, without offset,
%! ## with S2 other than S1, and by somri and somri3.
%! rand ("seed", 11);
%! A = rand (4, 50) .^ 4;
%! A(:, 31:40) = A(:, 6:15);
%! P = prepFuzzy (A);
%! for gap = [0 4]
%!   opt = struct ("isVerbose", false, "search", "exact", "offset", Inf, "self", gap, "nRes", 2);
%!   R = somri2 (P, P, none, none, 8, 2, opt);
%!   lo = double (R(1).lo);
%!   assert (lo(1) >= 6 && lo(2) <= 15 && lo(3) - lo(1) == 25);
%!   assert (R(1).lb < 1e-5);
%!   for k = 1:2
%!     t = double (R(k).lo);
%!     assert (t(2) + gap < t(3));
%!   endfor
%!   t = double (R(2).lo);
%!   for s = [1 3]
%!     assert (t(s + 1) < lo(1) || t(s) > lo(2));
%!     assert (t(s + 1) < lo(3) || t(s) > lo(4));
%!   endfor
%! endfor
%! bad = {struct("search", "bestfirst", "self", 0), struct("search", "exact", "self", 0), ...
%!        struct("search", "exact", "offset", Inf, "self", -1)};
%! for k = 1:numel (bad)
%!   try
%!     somri2 (P, P, none, none, 8, 2, setfield (bad{k}, "isVerbose", false));
%!     error ("not refused");
%!   catch e
%!     assert (e.identifier, "somri2:badOption");
%!     assert (! isempty (strfind (e.message, "opt.self")), e.message);
%!   end_try_catch
%! endfor
%! opt = struct ("isVerbose", false, "search", "exact", "offset", Inf, "self", 0);
%! Q = prepFuzzy (A(:, end:-1:1));
%! calls = {{"somri2", {P, Q, none, none, 8, 2, opt}, "somri2:badImage"}, ...
%!          {"somri", {P, P, 8, 2, opt}, "somri:badOption"}, ...
%!          {"somri3", {P, P, P, none, none, none, 8, 2, opt}, "somri3:badOption"}};
%! for k = 1:numel (calls)
%!   try
%!     feval (calls{k}{1}, calls{k}{2}{:});
%!     error ("not refused");
%!   catch e
%!     assert (e.identifier, calls{k}{3});
%!   end_try_catch
%! endfor

%!test
%! ## Longer sequences than 16 bits count, with opt.search = 'exact': the
%! ## result of a long pair is that of its last 60 frames (columns copied as
%! ## they are), which bruteForceBest checks; lo and hi are int16 up to
%! ## 32767 frames and int32 beyond, and lists may be int32. The best-first
%! ## search refuses the long pair, naming the exact search.
%! o = struct ("isVerbose", false, "search", "exact", "threads", 2);
%! for n = [32767 32770]
%!   S = plantedLong (2, n, 8);
%!   P = cellfun (@(s) s(:, n-59:n+1), S, "UniformOutput", false);
%!   R = somri2 (S{1}, S{2}, none, none, 8, 1, o);
%!   Rp = somri2 (P{1}, P{2}, none, none, 8, 1, o);
%!   assert (class (R.lo), merge (n > 32767, "int32", "int16"));
%!   assert (class (R.hi), class (R.lo));
%!   assert (double (R.lo), double (Rp.lo) + n - 60);
%!   assert (R.lb, Rp.lb);
%!   best = bruteForceBest (P, 8, 1, "l1");
%!   assert (abs (double (Rp.lb) - best) <= 1e-5);
%!   ## An int32 list over the copy in S1: the result keeps clear of it.
%!   ex = int32 ([R.lo(1); R.lo(2)]);
%!   R2 = somri2 (S{1}, S{2}, ex, none, 8, 1, o);
%!   assert (R2.lo(2) <= ex(1) || R2.lo(1) >= ex(2));
%!   assert (R2.lb > R.lb);
%! endfor
%! [~, ~, err] = captureCall ("somri2", {S{1}, S{2}, none, none, 8, 1, quiet});
%! assert (! isempty (strfind (err, "opt.search = 'exact'")), err);
