function sunvale(varargin)
% Append the run-length code of every column of a uint8 array to a file.
%
%   sunvale(FILENAME, DATA)
%
%   FILENAME  a character array naming the output file. The file is opened for
%             binary appending: what is already in it stays, and the code goes
%             after its end. A missing file is created. The name goes to the C
%             library as it is, with no ~ expansion and no search of the path.
%             A character matrix is read column by column, as the host stores
%             it.
%   DATA      a uint8 array of any shape, taken as M rows by N columns, N being
%             the product of every dimension after the first. Each column is
%             coded on its own and written with one write, in column order.
%             A 1-by-N row vector is N columns of one byte each: pass DATA(:)
%             to code it as one column. An empty array writes nothing.
%
%   sunvale returns nothing and asks for no outputs.
%
%   Images. Octave holds an image as H by W by C (rows, columns, channels),
%   so each coded column is one image column of one channel (M = H): the W
%   columns of the first channel, then those of the next. Most image files
%   want rows; pass
%     permute(IMG, [2 3 1])                   rows, each channel's row in
%                                             turn (M = W, N = C*H)
%     reshape(permute(IMG, [3 2 1]), [], H)   rows, the channels interleaved
%                                             pixel by pixel (M = C*W, N = H)
%   sunvale_rows(FILENAME, IMG) and sunvale_rows(FILENAME, IMG, 'interleaved')
%   write the same bytes as these two without the permute or its copy.
%   Decoding back takes the inverse reshape and permute (help sunvale_decode).
%
%   Format. The code of a column is a sequence of units:
%     a byte 0x00 to 0x3F         stands for itself, once;
%     a byte 0xC1 to 0xFF, then v stands for n copies of v, n being the count
%                                 byte's low six bits (1 to 63).
%   Runs are taken greedily, 63 long at most; a run of two or more, and every
%   byte of 0x40 or more, even alone, gets a count byte. No unit crosses a
%   column and nothing marks a column's end, so a reader must know M. A column
%   of M bytes never codes to more than 2*M bytes.
%
%   Errors. A failed call raises an error with one of these texts (Octave puts
%   "sunvale: " before it). The checks run in this order:
%     Too few input arguments
%         fewer than two inputs
%     Too many input arguments
%         more than two inputs
%     Too many output arguments
%         any output asked for
%     FILENAME must be a string
%         FILENAME is not a character array
%     Class of data array must be uint8
%         DATA is not uint8
%     FILENAME is too long
%         twice its length plus one does not fit in a size
%     Data array has too many rows
%         twice the row count does not fit in a size
%     FILENAME could not be converted
%         the host could not give the whole name as text
%     FILENAME must not contain a null character
%         FILENAME holds char(0); no file is made
%   When the file cannot be opened, written or closed, the text is the
%   system's own, such as "No such file or directory" or
%   "No space left on device". The file is closed on every path. A failed
%   write or close leaves in the file the caller's bytes and a prefix of the
%   code: the stream keeps a buffer, so fewer whole columns may have reached
%   the file than were coded, and a full disk may show only at the close.
%
%   Example:
%     fid = fopen('frames.rle', 'w'); fwrite(fid, 'HDR1'); fclose(fid);
%     sunvale('frames.rle', uint8([1 1; 2 64]));
%     % frames.rle now holds 'HDR1' and then the bytes 01 02 01 C1 40.
%
%   This is sunvale 1.0.0; news sunvale shows what changed.
%
%   See also sunvale_decode, sunvale_rows.

% SPDX-License-Identifier: MIT
%
% This file carries the help text, and the suite that `test sunvale` and
% `pkg test sunvale` run. The host runs the compiled module of the same name
% beside it in preference to this file, so the body below runs only when the
% module is missing. Octave loads only modules named .mex: beside a prebuilt module
% for another host, it needs the package, which builds its own.
here = fileparts(mfilename('fullpath'));
if exist('OCTAVE_VERSION', 'builtin') ~= 0 && ~isempty(dir(fullfile(here, 'sunvale.mex?*')))
  error(['sunvale: GNU Octave loads only modules named sunvale.mex, and the one beside ' ...
         'sunvale.m is for another host; install the Octave package instead ' ...
         '(pkg install sunvale-1.0.0.tar.gz builds the module), then pkg load sunvale']);
end
error('sunvale: the compiled module is missing beside sunvale.m; reinstall sunvale');

% A caller's header, then the code of a small image, column by column.
%!demo
%! img = uint8 ([0   0   0
%!               0 200 200
%!               0 200 200
%!               7   7   7]);
%! f = [tempname() ".rle"];
%! fid = fopen (f, "w");
%! fwrite (fid, "IMG 4x3\n");
%! fclose (fid);
%! sunvale (f, img);
%! fid = fopen (f, "r");
%! bytes = fread (fid, Inf, "uint8=>uint8")';
%! fclose (fid);
%! delete (f);
%! printf ("header:       %s", char (bytes(1:8)));
%! printf ("code:         %s\n", sprintf ("%02X ", bytes(9:end)));
%! printf ("%d bytes of image, %d of code\n", numel (img), numel (bytes) - 8);

% The argument checks, in their order: inputs, then outputs, then the classes.
% The names point into a folder that does not exist, so that a check which let a
% call through would show as an open failure, not as a stray file.
%!error <^sunvale: Too few input arguments$> sunvale ()
%!error <^sunvale: Too few input arguments$> sunvale ("/nonexistent-sunvale/a")
%!error <^sunvale: Too few input arguments$> x = sunvale ("/nonexistent-sunvale/a")
%!error <^sunvale: Too many input arguments$> sunvale ("/nonexistent-sunvale/a", uint8 (1), 3)
%!error <^sunvale: Too many input arguments$> x = sunvale (1, 2, 3)
%!error <^sunvale: Too many output arguments$> x = sunvale ("/nonexistent-sunvale/a", uint8 (1))
%!error <^sunvale: Too many output arguments$> x = sunvale (1, 2)
%!error <^sunvale: Too many output arguments$> [x, y] = sunvale ("/nonexistent-sunvale/a", 2)
%!error <^sunvale: FILENAME must be a string$> sunvale (1, 2)
%!error <^sunvale: FILENAME must be a string$> sunvale (uint8 ("/nonexistent-sunvale/a"), uint8 (1))
%!error <^sunvale: FILENAME must be a string$> sunvale ({"/nonexistent-sunvale/a"}, uint8 (1))
%!error <^sunvale: Class of data array must be uint8$> sunvale ("/nonexistent-sunvale/a", 1)
%!error <^sunvale: Class of data array must be uint8$> sunvale ("/nonexistent-sunvale/a", int8 (1))
%!error <^sunvale: Class of data array must be uint8$> sunvale ("/nonexistent-sunvale/a", uint16 (1))
%!error <^sunvale: Class of data array must be uint8$> sunvale ("/nonexistent-sunvale/a", "ab")
%!error <^sunvale: Class of data array must be uint8$> sunvale ("/nonexistent-sunvale/a", true)
%!error <^sunvale: Class of data array must be uint8$> sunvale ("/nonexistent-sunvale/a", zeros (0, 0))

% Test-only helpers: a scratch folder, file bytes, hex, a call that must raise a
% given text, and a decoder of the code.
%!function d = scratch ()
%!  d = tempname ();
%!  [ok, msg] = mkdir (d);
%!  assert (ok, msg);
%!endfunction

%!function discard (d)
%!  confirm_recursive_rmdir (false, "local");
%!  rmdir (d, "s");
%!endfunction

%!function b = slurp (f)
%!  [fid, msg] = fopen (f, "r");
%!  assert (fid >= 0, msg);
%!  b = fread (fid, Inf, "uint8=>uint8")';
%!  fclose (fid);
%!endfunction

%!function spill (f, b)
%!  [fid, msg] = fopen (f, "w");
%!  assert (fid >= 0, msg);
%!  fwrite (fid, b, "uint8");
%!  fclose (fid);
%!endfunction

%!function b = hex (s)
%!  b = uint8 (sscanf (s, "%x")');
%!endfunction

%!function names = entries (d)
%!  names = setdiff ({dir(d).name}, {".", ".."});
%!endfunction

%!function raises (name, data, message)
%!  try
%!    sunvale (name, data);
%!  catch err
%!    assert (err.message, message);
%!    return;
%!  end_try_catch
%!  error ("the call raised no error; expected '%s'", message);
%!endfunction

% Decodes the code of an M-by-N array, refusing anything the encoder must never
% write: a byte from 0x40 to 0xC0 where a unit starts, a unit that crosses into
% the next column, a lone byte up to 0x3F given a count, a run split short of 63,
% code cut short inside a column, or bytes left after the last column.
%!function data = decode (code, m, n)
%!  code = double (code(:)');
%!  data = zeros (m, n, "uint8");
%!  p = 1;
%!  for c = 1:n
%!    k = 0;
%!    prev = -1;
%!    prevFull = false;
%!    while (k < m)
%!      assert (p <= numel (code), "code ends inside column %d", c);
%!      b = code(p);
%!      if (b <= 63)
%!        count = 1;
%!        v = b;
%!        p += 1;
%!      else
%!        assert (b >= 193, "byte %02X at %d starts no unit", b, p);
%!        assert (p + 1 <= numel (code), "count byte %02X ends the code", b);
%!        count = b - 192;
%!        v = code(p + 1);
%!        assert (count > 1 || v > 63, "lone byte %02X given a count", v);
%!        p += 2;
%!      endif
%!      assert (k + count <= m, "a unit crosses the end of column %d", c);
%!      assert (v != prev || prevFull, "a run of %02X split short of 63", v);
%!      data(k+1:k+count, c) = v;
%!      k += count;
%!      prev = v;
%!      prevFull = count == 63;
%!    endwhile
%!  endfor
%!  assert (p == numel (code) + 1, "bytes left after the last column");
%!endfunction

% The plain greedy loop, written out once more here: the code of every column of
% A, in column order, as one row of bytes.
%!function code = greedy (a)
%!  a = reshape (double (a), rows (a), []);
%!  [m, n] = size (a);
%!  code = zeros (1, 2 * m * n);
%!  p = 0;
%!  for c = 1:n
%!    k = 1;
%!    while (k <= m)
%!      v = a(k, c);
%!      run = 1;
%!      while (k + run <= m && run < 63 && a(k + run, c) == v)
%!        run += 1;
%!      endwhile
%!      if (run == 1 && v <= 63)
%!        code(p + 1) = v;
%!        p += 1;
%!      else
%!        code(p + 1:p + 2) = [192 + run, v];
%!        p += 2;
%!      endif
%!      k += run;
%!    endwhile
%!  endfor
%!  code = uint8 (code(1:p));
%!endfunction

% Known codes, one call per column, every call appending to the same file.
%!test
%! cases = {hex("00"),        hex("00");
%!          hex("3F"),        hex("3F");
%!          hex("40"),        hex("C1 40");
%!          hex("BF"),        hex("C1 BF");
%!          hex("C0"),        hex("C1 C0");
%!          hex("FF"),        hex("C1 FF");
%!          hex("01 01"),     hex("C2 01");
%!          hex("10 11 10 11"), hex("10 11 10 11");
%!          hex("C5 C6"),     hex("C1 C5 C1 C6");
%!          hex("03 02 02 02"), hex("03 C3 02");
%!          repmat(uint8(5), 1, 63),    hex("FF 05");
%!          repmat(uint8(5), 1, 64),    hex("FF 05 05");
%!          repmat(uint8(128), 1, 64),  hex("FF 80 C1 80");
%!          repmat(uint8(63), 1, 126),  hex("FF 3F FF 3F");
%!          repmat(uint8(0), 1, 127),   hex("FF 00 FF 00 00");
%!          repmat(uint8(255), 1, 130), hex("FF FF FF FF C4 FF")};
%! d = scratch ();
%! unwind_protect
%!   f = fullfile (d, "known.rle");
%!   want = uint8 ([]);
%!   for i = 1:rows (cases)
%!     assert (greedy (cases{i, 1}(:)), cases{i, 2});
%!     sunvale (f, cases{i, 1}(:));
%!     want = [want cases{i, 2}];
%!     assert (slurp (f), want);
%!   endfor
%! unwind_protect_cleanup
%!   discard (d);
%! end_unwind_protect

% The code goes after what the caller wrote, and a second call after the first;
% runs stop at a column's end.
%!test
%! d = scratch ();
%! unwind_protect
%!   f = fullfile (d, "out.rle");
%!   spill (f, "HDR1");
%!   sunvale (f, uint8 ([1 1; 2 64]));
%!   assert (slurp (f), [uint8("HDR1") hex("01 02 01 C1 40")]);
%!   sunvale (f, uint8 ([7 7 7; 7 7 1]'));
%!   assert (slurp (f), [uint8("HDR1") hex("01 02 01 C1 40 C3 07 C2 07 01")]);
%! unwind_protect_cleanup
%!   discard (d);
%! end_unwind_protect

% An empty array writes nothing: a missing file is made empty, an existing one is
% left as it was.
%!test
%! d = scratch ();
%! unwind_protect
%!   shapes = {[0 0], [0 3], [3 0], [2 0 3], [2 3 0]};
%!   for i = 1:numel (shapes)
%!     fresh = fullfile (d, sprintf ("fresh%d.rle", i));
%!     sunvale (fresh, zeros (shapes{i}, "uint8"));
%!     assert (exist (fresh, "file"), 2);
%!     assert (slurp (fresh), zeros (1, 0, "uint8"));
%!     kept = fullfile (d, sprintf ("kept%d.rle", i));
%!     spill (kept, "abc");
%!     sunvale (kept, zeros (shapes{i}, "uint8"));
%!     assert (slurp (kept), uint8 ("abc"));
%!   endfor
%! unwind_protect_cleanup
%!   discard (d);
%! end_unwind_protect

% An N-D array is M rows by the product of the other dimensions: its code is that
% of the same bytes as an M-by-N matrix.
%!test
%! d = scratch ();
%! unwind_protect
%!   f = fullfile (d, "nd.rle");
%!   sunvale (f, cat (3, uint8 ([1; 1]), uint8 ([2; 70])));
%!   assert (slurp (f), hex("C2 01 02 C1 46"));
%!   rand ("seed", 7);
%!   for shape = {[3 4 2], [2 1 1 3], [5 2 3 2], [1 3 4]}
%!     a = uint8 (floor (rand (shape{1}) * 3) * 60);
%!     nd = fullfile (d, "nd-shaped.rle");
%!     flat = fullfile (d, "nd-flat.rle");
%!     sunvale (nd, a);
%!     sunvale (flat, reshape (a, rows (a), []));
%!     assert (slurp (nd), slurp (flat));
%!     assert (decode (slurp (nd), rows (a), numel (a) / rows (a)), reshape (a, rows (a), []));
%!     delete (nd);
%!     delete (flat);
%!   endfor
%! unwind_protect_cleanup
%!   discard (d);
%! end_unwind_protect

% An RGB image by rows, each channel's row in turn: the code is that of each
% image row of each channel, one after the other.
%!test
%! d = scratch ();
%! unwind_protect
%!   img = uint8 (reshape (mod ((0:4 * 6 * 3 - 1) * 37, 256), 4, 6, 3));
%!   img(2, :, :) = 9;
%!   f = fullfile (d, "rows.rle");
%!   sunvale (f, permute (img, [2 3 1]));
%!   want = uint8 ([]);
%!   for r = 1:4
%!     for k = 1:3
%!       want = [want greedy(img(r, :, k)')];
%!     endfor
%!   endfor
%!   assert (slurp (f), want);
%! unwind_protect_cleanup
%!   discard (d);
%! end_unwind_protect

% A character array names the file its characters spell column by column, the
% order in which Octave stores them, whatever its shape.
%!test
%! d = scratch ();
%! unwind_protect
%!   for shape = {{2, []}, {3, []}, {2, 2, []}}
%!     r = prod ([shape{1}{:}]);
%!     base = fullfile (d, "n");
%!     path = [base repmat("x", 1, mod (-numel (base) - 4, r)) ".rle"];
%!     sunvale (reshape (path, shape{1}{:}), uint8 (5));
%!     assert (entries (d), {path(numel (d) + 2:end)});
%!     assert (slurp (path), hex("05"));
%!     delete (path);
%!   endfor
%! unwind_protect_cleanup
%!   discard (d);
%! end_unwind_protect

% A zero character would cut the name short; it is refused before any file is made.
%!test
%! d = scratch ();
%! unwind_protect
%!   p = fullfile (d, "x");
%!   twoRows = reshape ([p char(0) repmat("y", 1, 1 + mod (numel (p), 2))], 2, []);
%!   names = {[p char(0) "y"], [p char(0)], [char(0) p], twoRows};
%!   for i = 1:numel (names)
%!     raises (names{i}, uint8 (1), "sunvale: FILENAME must not contain a null character");
%!     assert (entries (d), cell (1, 0));
%!   endfor
%! unwind_protect_cleanup
%!   discard (d);
%! end_unwind_protect

% A file that cannot be opened raises the system's text alone and makes no file.
%!test
%! d = scratch ();
%! unwind_protect
%!   cases = {fullfile(d, "missing", "x.rle"), "sunvale: No such file or directory";
%!            d,                               "sunvale: Is a directory";
%!            "",                              "sunvale: No such file or directory"};
%!   for i = 1:rows (cases)
%!     raises (cases{i, 1}, uint8 (1), cases{i, 2});
%!     assert (entries (d), cell (1, 0));
%!   endfor
%! unwind_protect_cleanup
%!   discard (d);
%! end_unwind_protect

% A full device, whether the failure shows at a write or only when the stream is
% flushed at the close, raises the system's text. /dev/full is Linux's; the
% block is skipped on other systems.
%!testif ; ! isempty (strfind (computer (), "linux"))
%! assert (exist ("/dev/full", "file") != 0, "this system has no /dev/full");
%! small = uint8 (1);
%! large = repmat (uint8 ([64; 65]), 8192, 2);
%! for data = {small, large}
%!   raises ("/dev/full", data{1}, "sunvale: No space left on device");
%! endfor

% Whole calls whose columns hold one long run each, starting at every offset
% from 0 to 19 and, in the last column, ending at the column's end, for lengths
% about the 63-byte cap and the 16-byte steps of the vector paths. The column
% count varies too, so that the columns themselves start at every alignment.
% The file must be what the plain loop makes of the same array.
%!test
%! rand ("seed", 11);
%! lengths = [15 16 17 31 32 33 62 63 64 65 79 80 81 126 127 128 129 130 189 190 191 200];
%! values = [0 1 63 64 128 192 255];
%! d = scratch ();
%! unwind_protect
%!   f = fullfile (d, "runs.rle");
%!   for i = 1:numel (lengths)
%!     len = lengths(i);
%!     v = values(1 + mod (i - 1, numel (values)));
%!     offsets = 0:19;
%!     m = max (offsets) + len + 1 + mod (i, 3);
%!     offsets(end + 1) = m - len;
%!     a = floor (rand (m, numel (offsets)) * 256);
%!     for c = 1:numel (offsets)
%!       o = offsets(c);
%!       a(o + 1:o + len, c) = v;
%!       % the bytes either side differ from the run, so that it is LEN long
%!       near = [o, o + len + 1];
%!       a(near(near >= 1 & near <= m), c) = 255 - v;
%!     endfor
%!     a = uint8 (a);
%!     spill (f, "HDR");
%!     sunvale (f, a);
%!     assert (slurp (f), [uint8("HDR") greedy(a)]);
%!   endfor
%! unwind_protect_cleanup
%!   discard (d);
%! end_unwind_protect

% Round trip: what the module appends decodes to the array, for random and for
% run-heavy bytes of several shapes. The runs are laid over the array's storage
% as a whole, so that many of them reach across a column's end.
%!test
%! rand ("seed", 42);
%! shapes = {[1 1], [1 40], [40 1], [7 13], [64 3], [127 2], [200 3], [20 5 3], [3 4 5 2]};
%! d = scratch ();
%! unwind_protect
%!   f = fullfile (d, "trip.rle");
%!   for i = 1:numel (shapes)
%!     count = prod (shapes{i});
%!     randomBytes = uint8 (floor (rand (1, count) * 256));
%!     values = [0 1 63 64 128 192 255];
%!     runs = [];
%!     while (numel (runs) < count)
%!       runs = [runs repmat(values(1 + floor (rand () * numel (values))), 1, 1 + floor (rand () * 150))];
%!     endwhile
%!     for bytes = {randomBytes, uint8(runs(1:count))}
%!       a = reshape (bytes{1}, shapes{i});
%!       m = rows (a);
%!       n = count / m;
%!       sunvale (f, a);
%!       code = slurp (f);
%!       assert (numel (code) <= 2 * count);
%!       assert (decode (code, m, n), reshape (a, m, n));
%!       delete (f);
%!     endfor
%!   endfor
%! unwind_protect_cleanup
%!   discard (d);
%! end_unwind_protect

% The decoder itself refuses what the encoder must never write.
%!error <starts no unit> decode (hex("40"), 1, 1)
%!error <starts no unit> decode (hex("C0 05"), 1, 1)
%!error <crosses the end> decode (hex("C3 07"), 2, 1)
%!error <given a count> decode (hex("C1 05"), 1, 1)
%!error <split short> decode (hex("C2 47 C1 47"), 3, 1)
%!error <ends inside column> decode (hex("C2 07"), 3, 1)
%!error <left after> decode (hex("00 00"), 1, 1)
