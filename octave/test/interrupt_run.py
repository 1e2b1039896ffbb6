"""Ctrl-C during a long search in Octave: the module stops and Octave goes on.

Run by CTest as the test octave_interrupt:
    /usr/bin/python3 interrupt_run.py OCTAVE_CLI MODULE_DIR

Starts octave-cli on a script that, for each module, prints a marker, runs a
search that would take many seconds (best-first, up to 2e7 iterations),
catches its error and prints the identifier, then makes a small call and
prints a last marker. This driver sends SIGINT to Octave one second after
each start marker, as a terminal does on Ctrl-C, and expects every module to
end with "<module>:interrupted" and Octave to finish the script.

What Octave does with the signal: during a module call, Octave 7 only notes
it (its handler sets octave_signal_caught; octave_interrupt_state stays 0
until the interpreter handles pending signals), in an interactive session
(a terminal, or --interactive with --no-line-editing on a pty) as in a
script run without a terminal as here. The module polls the flag every few
thousand iterations and ends through its error path; Octave then discards
the noted signal. A Ctrl-C that arrives while Octave itself is running a
script (outside a module call) ends a non-interactive octave-cli, so the
signal is only sent once the search has surely begun.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

SCRIPT = r"""
addpath('%(dir)s');
rand('seed', 3);
M = 32; n = 1500;
S = @() single(cumsum([zeros(M, 1) floor(4 * rand(M, n))], 2));
S1 = S(); S2 = S(); S3 = S();
none = zeros(2, 0, 'int16');
opt = struct('maxIter', 2e7, 'isVerbose', 0);
calls = {
  'somri2', @() somri2(S1, S2, none, none, 40, 40, opt)
  'somri',  @() somri(S1, S2, 40, 40, opt)
  'somri3', @() somri3(S1, S2, S3, none, none, none, 40, 40, opt)
};
for k = 1:rows(calls)
  printf('STARTED %%s\n', calls{k, 1}); fflush(stdout);
  try
    evalc('calls{k, 2}();');
    printf('NOT STOPPED %%s\n', calls{k, 1});
  catch err
    printf('CAUGHT %%s %%s\n', calls{k, 1}, err.identifier);
  end
  fflush(stdout);
end
small = struct('isVerbose', 0);
[R, info] = somri2(S1(:, 1:60), S2(:, 1:60), none, none, 10, 2, small);
printf('ALIVE %%d\n', numel(R)); fflush(stdout);
"""


def main():
    octave, moddir = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "interrupt_script.m")
        with open(path, "w") as f:
            f.write(SCRIPT % {"dir": moddir})
        p = subprocess.Popen([octave, "--norc", "--no-history", "--no-window-system", path],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines, problems, sent = [], [], {}
        for line in p.stdout:
            line = line.rstrip("\n")
            lines.append(line)
            words = line.split()
            if words[:1] == ["STARTED"]:
                time.sleep(1.0)
                sent[words[1]] = time.monotonic()
                p.send_signal(signal.SIGINT)
            elif words[:1] == ["CAUGHT"]:
                took = time.monotonic() - sent.get(words[1], time.monotonic())
                print(f"{words[1]}: stopped {took:.2f} s after SIGINT")
                if words[2:] != [words[1] + ":interrupted"]:
                    problems.append(f"{words[1]} ended with {words[2:]} instead of interrupted")
            elif words[:2] == ["NOT", "STOPPED"]:
                problems.append(f"{words[2]} ran to its end: the interrupt was not seen")
        err = p.stderr.read()
        rc = p.wait()
    caught = [l for l in lines if l.startswith("CAUGHT")]
    if len(caught) != 3:
        problems.append(f"{len(caught)} of 3 searches were stopped")
    if not any(l == "ALIVE 1" for l in lines):
        problems.append("Octave did not go on after the interrupts")
    if rc != 0:
        problems.append(f"octave-cli exited with {rc}")
    if problems:
        print("\n".join(problems))
        print("--- stdout\n" + "\n".join(lines) + "\n--- stderr\n" + err)
        return 1
    print("every search stopped on SIGINT with <module>:interrupted; Octave went on")
    return 0


if __name__ == "__main__":
    sys.exit(main())
