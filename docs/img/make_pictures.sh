#!/bin/bash
# Draws the pictures of README.md (docs/img/*.png) from the built tree:
#   bash docs/img/make_pictures.sh [build]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
# Octave: plotSegments with a round cut short (maxIter) and a known answer.
octave-cli --norc --no-history --eval "
addpath('$build/octave');
warning('off', 'somri2:unfinished');
rand('seed', 4);
A = rand(8, 120) .^ 2; B = rand(8, 120) .^ 2;
B(:, 61:90) = A(:, 41:70);                   % a stretch both share, 20 frames apart
S1 = prepFuzzy(A); S2 = prepFuzzy(B);
none = zeros(2, 0, 'int16');
R = somri2(S1, S2, none, none, 25, 20, struct('search', 'exact', 'isVerbose', false));
Rc = somri2(S1, S2, none, none, 25, 20, struct('maxIter', 300, 'isVerbose', false));
R(2) = Rc(1);
plotSegments({A, B}, R, 'file', '$here/plotSegments.png', 'resolution', 100, ...
             'reference', [41 70; 61 90], 'title', 'somri2, L=25, T=20: 1 exact, 2 cut short at maxIter=300');
"
# Python / the command line: the figure with each result's distance.
/usr/bin/python3 - "$here" <<'PY'
import sys, warnings
import numpy as np
import somri
here = sys.argv[1]
rng = np.random.default_rng(4)
a, b = rng.random((120, 8)) ** 2, rng.random((120, 8)) ** 2
b[61:91] = a[41:71]
warnings.simplefilter("ignore")
ms = somri.find_segments(a, b, L=25, T=20, n_results=2)
cut = somri.find_segments(a, b, L=25, T=20, n_results=1, search="bestfirst", max_iter=300)
ms.append(cut[0])
fig = ms.plot([a, b], names=["a.npy", "b.npy"], title="find_segments, L=25, T=20 (3: best-first cut short)")
fig.set_size_inches(9, 4.2)
fig.savefig(f"{here}/plot_matches.png", dpi=80)
PY
