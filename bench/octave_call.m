## SPDX-License-Identifier: MIT
## One small call inside Octave: the module as built against a build of the same
## source forced to SSE2 (FORCED, on the path), which never asks the CPU anything.
## Run by bench/octave_e2e.sh:
##
##     octave_call (OUTDIR, FORCED)
##
## The two are timed in turn, the order changing each round; each ratio is taken
## within its round and the table shows medians.
function octave_call (outdir, forced)
  calls = 5000;
  rounds = 15;
  out = fullfile (outdir, sprintf ("sunvale-octave-call-%d.bin", getpid ()));
  printf ("\nOne call inside Octave %s, the module as built against %s, %d calls a round, medians of %d rounds\n\n",
          version (), forced, calls, rounds);
  printf ("%-14s | %9s %9s | %7s %s\n", "array", "built us", "forced us", "ratio", "<=1.05");
  d = uint8 (7);
  tb = tf = ratio = zeros (1, rounds);
  for r = 1:rounds
    for half = 0:1
      if (half == mod (r, 2))
        tb(r) = per_call (@sunvale, out, d, calls);
      else
        tf(r) = per_call (str2func (forced), out, d, calls);
      endif
    endfor
    ratio(r) = tb(r) / tf(r);
  endfor
  verdict = "PASS";
  if (median (ratio) > 1.05)
    verdict = "MISS";
  endif
  printf ("%-14s | %9.2f %9.2f | %7.3f %s\n", "1 byte", median (tb), median (tf),
          median (ratio), verdict);
endfunction

function us = per_call (f, out, d, calls)
  if (exist (out, "file"))
    delete (out);
  endif
  tic;
  for k = 1:calls
    f (out, d);
  endfor
  us = toc / calls * 1e6;
  delete (out);
endfunction
