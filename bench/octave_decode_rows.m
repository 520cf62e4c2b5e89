## SPDX-License-Identifier: MIT
## sunvale_decode's "rows" form inside Octave on a 2048x2048x3 photograph-like
## image, against what a user writes without it, in one process:
##
##   planar       sunvale_decode (CODE, [H W 3], "rows")
##                against permute (reshape (sunvale_decode (CODE, W, 3*H), W, 3, H), [3 1 2])
##   interleaved  sunvale_decode (CODE, [H W 3], "rows", "interleaved")
##                against permute (reshape (sunvale_decode (CODE, 3*W, H), 3, W, H), [3 2 1])
##
## Each round times every form once, the order turned round from one round to the
## next; each ratio is taken within its round and the table shows medians. Run by
## bench/octave_rows.sh after sunvale_rows' own, which builds the modules:
##
##     octave_decode_rows (OUTDIR, ROUNDS)
function octave_decode_rows (outdir, rounds)
  h = 2048; w = 2048;
  img = photo_image (h, w);
  f = fullfile (outdir, sprintf ("sunvale-octave-decode-rows-%d.bin", getpid ()));
  codes = {};
  for layout = {{}, {"interleaved"}}
    [~, ~] = unlink (f);
    sunvale_rows (f, img, layout{1}{:});
    fid = fopen (f, "r");
    codes{end + 1} = fread (fid, Inf, "uint8=>uint8");
    fclose (fid);
  endfor
  [~, ~] = unlink (f);
  cp = codes{1}; ci = codes{2};
  forms = {
    "planar: decode, reshape, permute",       @() permute (reshape (sunvale_decode (cp, w, 3 * h), w, 3, h), [3 1 2]);
    "planar: decode \"rows\"",                 @() sunvale_decode (cp, [h w 3], "rows");
    "interleaved: decode, reshape, permute",  @() permute (reshape (sunvale_decode (ci, 3 * w, h), 3, w, h), [3 2 1]);
    "interleaved: decode \"rows\"",            @() sunvale_decode (ci, [h w 3], "rows", "interleaved");
  };
  ## Each form gives the image back first.
  for j = 1:rows (forms)
    if (! isequal (forms{j, 2} (), img))
      error ("octave_decode_rows: %s does not give the image back", forms{j, 1});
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
      tic; out = forms{j, 2} (); t(r, j) = toc;
      clear out;
    endfor
  endfor
  printf ("\nsunvale_decode \"rows\" inside Octave %s, a %dx%dx3 photograph-like image, medians of %d rounds\n",
          version (), h, w, rounds);
  printf ("CPU: %s\n\n", cpu_name ());
  for j = 1:n
    printf ("  %-40s %7.2f ms\n", forms{j, 1}, 1e3 * median (t(:, j)));
  endfor
  printf ("\n");
  for k = [1 3]
    printf ("  %-40s %5.2fx (goal 1.2x or more)\n", [strtok(forms{k, 1}, ":") ", pipeline / rows"],
            median (t(:, k) ./ t(:, k + 1)));
  endfor
endfunction
