## SPDX-License-Identifier: MIT
## Reading a file of sunvale's code back inside Octave, end to end: fread of the
## code plus sunvale_decode against fread of the code alone, and the call against
## its floor, sunvale_decode_floor (bench/octave_decode_floor.cpp: the host's
## M-by-N uint8 array created and filled, the least a decoding call does), on
## 64 MiB of every data class in columns of 4096 rows, the code on tmpfs. Run by
## bench/octave_e2e.sh, after the encoder's tables:
##
##     octave_decode_e2e (DATADIR, OUTDIR, PASSES)
##
## Each pass times the three, in rotating order; each ratio is taken within its
## pass and the table shows medians. GB/s are of DATA, the output; "floor/decode"
## is the floor's time over the call's (1: the call costs no more than its floor).
function octave_decode_e2e (datadir, outdir, passes)
  classes = {"random-0-255", "bare-0-63", "image-like", "photo-like", "long-runs", "worst-case"};
  rows = 4096;
  total = 2^26;
  file = fullfile (outdir, sprintf ("sunvale-octave-decode-%d.bin", getpid ()));
  printf ("\nsunvale_decode inside Octave %s, 64 MiB of output in columns of %d rows, code read from %s\n",
          version (), rows, outdir);
  printf ("GB/s of output, medians of %d passes\n", passes);
  printf ("CPU: %s\n\n", cpu_name ());
  printf ("%-13s %8s | %8s %8s %8s %8s | %10s %12s\n", "class", "code MiB", "fread", "+decode",
          "decode", "floor", "fread/all", "floor/decode");
  for c = 1:numel (classes)
    fid = fopen (fullfile (datadir, [classes{c} ".bin"]), "r");
    d = fread (fid, [rows, total / rows], "uint8=>uint8");
    fclose (fid);
    if (exist (file, "file"))
      delete (file);
    endif
    sunvale (file, d);
    t = zeros (passes, 4);
    for p = 1:passes
      for k = circshift (1:3, p - 1)
        if (k == 3)
          tic;
          back = sunvale_decode_floor (rows, total / rows, 1);
          t(p, 4) = toc;
          clear back;
          continue;
        endif
        tic;
        fid = fopen (file, "r");
        code = fread (fid, Inf, "uint8=>uint8");
        fclose (fid);
        tread = toc;
        if (k == 2)
          tic;
          back = sunvale_decode (code, rows);
          t(p, 3) = toc;
          t(p, 2) = tread + t(p, 3);
          assert (isequal (back, d), "sunvale_decode did not give %s back", classes{c});
          clear back;
        else
          t(p, 1) = tread;
        endif
      endfor
    endfor
    gb = total / 1e9;
    printf ("%-13s %8.1f | %8.2f %8.2f %8.2f %8.2f | %10.2f %12.2f\n", classes{c},
            numel (code) / 2^20, median (gb ./ t(:, 1)), median (gb ./ t(:, 2)),
            median (gb ./ t(:, 3)), median (gb ./ t(:, 4)), median (t(:, 1) ./ t(:, 2)),
            median (t(:, 4) ./ t(:, 3)));
  endfor
  delete (file);
endfunction
