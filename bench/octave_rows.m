## SPDX-License-Identifier: MIT
## sunvale_rows inside Octave on a 2048x2048x3 photograph-like image (smooth
## gradients and fine noise in each channel, as a camera gives them), to a file on
## tmpfs, against what a user writes without it, in one process:
##
##   planar       sunvale_rows (F, IMG)    against sunvale (F, permute (IMG, [2 3 1]))
##   interleaved  sunvale_rows (F, IMG, "interleaved")
##                against sunvale (F, reshape (permute (IMG, [3 2 1]), [], H))
##   and each against the plain call on the image already permuted.
##
## Each round times every form once, the order turned round from one round to the
## next; each ratio is taken within its round and the table shows medians. Run by
## bench/octave_rows.sh, which builds the modules:
##
##     octave_rows (OUTDIR, ROUNDS)
function octave_rows (outdir, rounds)
  h = 2048; w = 2048;
  img = photo_image (h, w);
  f = fullfile (outdir, sprintf ("sunvale-octave-rows-%d.bin", getpid ()));
  planar = permute (img, [2 3 1]);
  pixels = reshape (permute (img, [3 2 1]), [], h);
  forms = {
    "planar: permute, then sunvale",        @() sunvale (f, permute (img, [2 3 1]));
    "planar: sunvale_rows",                 @() sunvale_rows (f, img);
    "planar: sunvale on it permuted",       @() sunvale (f, planar);
    "interleaved: reshape, permute, call",  @() sunvale (f, reshape (permute (img, [3 2 1]), [], h));
    "interleaved: sunvale_rows",            @() sunvale_rows (f, img, "interleaved");
    "interleaved: sunvale on it permuted",  @() sunvale (f, pixels);
  };
  ## The bytes first: each form writes the same file as its pipeline.
  for k = [1 4]
    got = {};
    for j = k:k + 2
      [~, ~] = unlink (f);
      forms{j, 2} ();
      fid = fopen (f, "r");
      got{end + 1} = fread (fid, Inf, "uint8=>uint8");
      fclose (fid);
    endfor
    if (! isequal (got{1}, got{2}) || ! isequal (got{1}, got{3}))
      error ("octave_rows: %s writes other bytes than its pipeline", forms{k + 1, 1});
    endif
  endfor
  n = rows (forms);
  t = zeros (rounds, n);
  for r = 1:rounds
    order = 1:n;
    if (mod (r, 2) == 0)
      order = n:-1:1;
    endif
    for j = order
      [~, ~] = unlink (f);
      tic; forms{j, 2} (); t(r, j) = toc;
    endfor
  endfor
  [~, ~] = unlink (f);
  printf ("\nsunvale_rows inside Octave %s, a %dx%dx3 photograph-like image to %s, medians of %d rounds\n",
          version (), h, w, outdir, rounds);
  printf ("CPU: %s\n\n", cpu_name ());
  for j = 1:n
    printf ("  %-38s %7.2f ms\n", forms{j, 1}, 1e3 * median (t(:, j)));
  endfor
  printf ("\n");
  goal ("planar, pipeline / sunvale_rows", t(:, 1) ./ t(:, 2), 1.5, ">=");
  goal ("planar, sunvale_rows / plain call", t(:, 2) ./ t(:, 3), 1.3, "<=");
  goal ("interleaved, pipeline / sunvale_rows", t(:, 4) ./ t(:, 5), 3, ">=");
  goal ("interleaved, sunvale_rows / plain call", t(:, 5) ./ t(:, 6), 1.3, "<=");
endfunction

function goal (what, ratios, target, sense)
  r = median (ratios);
  met = (strcmp (sense, ">=") && r >= target) || (strcmp (sense, "<=") && r <= target);
  verdict = "MISS";
  if (met)
    verdict = "PASS";
  endif
  printf ("  %-40s %5.2f (goal %s %.1f) %s\n", what, r, sense, target, verdict);
endfunction
