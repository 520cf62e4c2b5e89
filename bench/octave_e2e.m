## SPDX-License-Identifier: MIT
## One call of the module inside Octave on a 256 MiB array, to a file on tmpfs,
## against the machine's floor measured in the same process: reading the array
## once, and writing the same code (read back from the call's file) in 1 MiB fwrite
## calls, both done by the bench tool sunvale_floor (bench/octave_floor.cpp) on the
## very array the call codes. Run by bench/octave_e2e.sh, which builds the module,
## the tool and the data files:
##
##     octave_e2e (DATADIR, OUTDIR, ROWS, PASSES, OTHER)
##
## DATADIR holds NAME.bin for every class; ROWS is a list of row counts; OTHER, when
## not empty, names a second build of the module on the path (such as an older
## one), timed in the same passes, in turn with the first. Each pass times the call
## and the floor side by side, in alternating order; each ratio is taken within its
## pass and the table shows medians.
function octave_e2e (datadir, outdir, rowlist, passes, other)
  classes = {"random-0-255", "bare-0-63", "image-like", "photo-like", "long-runs", "worst-case"};
  total = 2^28;
  out = fullfile (outdir, sprintf ("sunvale-octave-e2e-%d.bin", getpid ()));
  floorfile = [out ".floor"];
  printf ("\nsunvale inside Octave %s, 256 MiB array to %s, GB/s of input, medians of %d passes\n",
          version (), outdir, passes);
  printf ("CPU: %s\n\n", cpu_name ());
  printf ("%-13s %5s %8s | %6s %6s %6s %6s | %6s %-5s", "class", "rows", "code MiB",
          "call", "writes", "scan", "floor", "ratio", ">=.8");
  if (! isempty (other))
    printf (" | %6s %9s", other, "new/other");
  endif
  printf ("\n");
  misses = 0;
  for rows = rowlist
    for c = 1:numel (classes)
      fid = fopen (fullfile (datadir, [classes{c} ".bin"]), "r");
      d = fread (fid, [rows, total / rows], "uint8=>uint8");
      fclose (fid);
      remove_file (out);
      sunvale (out, d);
      fid = fopen (out, "r");
      code = fread (fid, Inf, "uint8=>uint8");
      fclose (fid);
      n = numel (code);
      tcall = tother = tscan = twrite = ratio = zeros (1, passes);
      for p = 1:passes
        for half = 0:1
          if (half == mod (p, 2))
            remove_file (out);
            tic; sunvale (out, d); tcall(p) = toc;
            if (! isempty (other))
              remove_file (out);
              tic; feval (other, out, d); tother(p) = toc;
            endif
          else
            t = sunvale_floor (d, code, floorfile);
            tscan(p) = t(1);
            twrite(p) = t(2);
          endif
        endfor
        ratio(p) = (tscan(p) + twrite(p)) / tcall(p);
      endfor
      clear code;
      remove_file (out);
      r = median (ratio);
      targeted = any (rows == [4096 512]);
      verdict = "info";
      if (targeted)
        verdict = "PASS";
        if (r < 0.8)
          verdict = "MISS";
          misses++;
        endif
      endif
      gbs = @(t) total / median (t) / 1e9;
      printf ("%-13s %5d %8.1f | %6.2f %6.2f %6.2f %6.2f | %6.2f %-5s", classes{c}, rows,
              n / 2^20, gbs (tcall), gbs (twrite), gbs (tscan), gbs (tscan + twrite), r, verdict);
      if (! isempty (other))
        printf (" | %6.2f %9.2f", gbs (tother), median (tother ./ tcall));
      endif
      printf ("\n");
      fflush (stdout);
    endfor
  endfor
  printf ("\nratio: the floor's time over the call's, within each pass; >= 0.8 to PASS with\n");
  printf ("columns of 4096 and 512 rows (16 rows: info). floor: a plain read of the array\n");
  printf ("and the writes (the call's code, 1 MiB an fwrite), one after the other, in C.\n");
  if (misses == 0)
    printf ("every call met its target\n");
  else
    printf ("%d call(s) missed the target\n", misses);
  endif
endfunction

function remove_file (f)
  if (exist (f, "file"))
    delete (f);
  endif
endfunction
