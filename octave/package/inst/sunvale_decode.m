function varargout = sunvale_decode(varargin)
% Decode the run-length code that sunvale writes back into a uint8 array.
%
%   DATA = sunvale_decode(CODE, M)
%   DATA = sunvale_decode(CODE, M, N)
%   [DATA, USED] = sunvale_decode(...)
%   ... = sunvale_decode(..., 'lenient')
%   [IMAGE, USED] = sunvale_decode(CODE, [H W P], 'rows')
%   ... = sunvale_decode(CODE, [H W P], 'rows', 'interleaved')
%
%   CODE   a uint8 array of any shape, read as its bytes in storage order, as
%          fread(fid, Inf, 'uint8=>uint8') gives them.
%   M      the rows of each column: a real numeric scalar that is a
%          non-negative whole number.
%   N      the number of columns to decode. Given, exactly N columns are
%          decoded and the bytes after them are left for the caller. Without
%          it, whole columns are decoded until CODE ends, and a CODE that ends
%          inside a column is refused. M = 0 needs N.
%   DATA   a uint8 array of M rows and N columns.
%   USED   the number of CODE bytes the columns took, as a double: the next
%          record of the caller's file starts at CODE(USED + 1).
%
%   Images. sunvale codes an H by W by C image, as Octave holds it, column by
%   column: each coded column is one image column of one channel. Each way of
%   coding an image IMG, and the inverse reshape and permute that reads it back:
%     sunvale(F, IMG)                                     by columns
%       IMG = reshape(sunvale_decode(CODE, H, W*C), H, W, C)
%     sunvale(F, permute(IMG, [2 3 1]))                   rows, each channel's
%       IMG = permute(reshape(sunvale_decode(CODE, W, C*H), W, C, H), [3 1 2])
%     sunvale(F, reshape(permute(IMG, [3 2 1]), [], H))   rows, interleaved
%       IMG = permute(reshape(sunvale_decode(CODE, C*W, H), C, W, H), [3 2 1])
%   sunvale_rows(F, IMG) and sunvale_rows(F, IMG, 'interleaved') write the code
%   of the second and the third. The 'rows' form reads them back with no reshape
%   or permute, decoding a few rows at a time straight into the image:
%     IMG = sunvale_decode(CODE, [H W C], 'rows')                  rows, each channel's
%     IMG = sunvale_decode(CODE, [H W C], 'rows', 'interleaved')   rows, interleaved
%   The size is a double vector [H W P] or [H W] (P = 1) of non-negative whole
%   numbers; IMAGE is uint8, H by W by P (H by W when P is 1). 'rows',
%   'interleaved' and 'lenient' may come in any order, each once.
%
%   Format. The code of a column is a sequence of units, none crossing the
%   column's end:
%     a byte 0x00 to 0x3F         stands for itself, once;
%     a byte 0xC1 to 0xFF, then v stands for n copies of v, n being the count
%                                 byte's low six bits (1 to 63).
%   sunvale never starts a unit with 0x40 to 0xC0, and such a byte is refused.
%   With 'lenient', a byte from 0x40 to 0xBF is taken as itself, once, as some
%   other writers produce; 0xC0 is still refused.
%
%   Errors. A failed call raises an error with one of these texts (Octave puts
%   "sunvale_decode: " before it) and returns nothing. Offsets count CODE's
%   bytes from 0, columns from 1. The checks run in this order:
%     Too few input arguments
%         fewer than two inputs
%     Too many input arguments
%         more than CODE, M, N and the option (with 'rows', CODE, the size and
%         three options)
%     Too many output arguments
%         more than two outputs
%     CODE must be a uint8 array
%         CODE is of another class
%     M must be a non-negative whole number
%         M is not a real numeric scalar, or negative, fractional, NaN or Inf
%     M is too large
%         M does not fit in the host's sizes
%     N must be a non-negative whole number
%         as for M
%     N is too large
%         as for M
%     The only option is "lenient"
%         a last text input other than 'lenient'
%     M of 0 needs N
%         M is 0 and N is not given
%     M times N is too large
%         DATA would not fit in the host's sizes
%     Byte 0x%02X at offset %u cannot start a unit (column %u)
%         a byte from 0x40 to 0xC0 (with 'lenient', 0xC0) where a unit starts
%     Count byte at offset %u has no value after it (column %u)
%         CODE ends after a count byte
%     Unit at offset %u crosses the end of column %u
%         a run longer than what is left of its column
%     CODE ends inside column %u
%         without N: CODE ends before the column is whole
%     CODE is too short for N columns: it ends in column %u
%         with N: CODE ends before the N columns are whole
%   With 'rows', after CODE's class, these instead of the texts from M's on;
%   rows and pages count from 1:
%     The size must be [H W] or [H W P], non-negative whole numbers
%         the size is no real double vector of 2 or 3 such numbers
%     H times W times P is too large
%         IMAGE would not fit in the host's sizes
%     With "rows", the options are "interleaved" and "lenient", once each
%         another text or value after the size, or a text twice
%     Byte 0x%02X at offset %u cannot start a unit (row %u, page %u)
%         as above, in that row's page (planar)
%     Count byte at offset %u has no value after it (row %u, page %u)
%         as above (planar)
%     Unit at offset %u crosses the end of row %u, page %u
%         a run longer than what is left of that row's page (planar)
%     CODE is too short for H rows: it ends in row %u, page %u
%         CODE ends before the image is whole (planar)
%     Byte 0x%02X at offset %u cannot start a unit (row %u)
%         as above, in that row (interleaved)
%     Count byte at offset %u has no value after it (row %u)
%         as above (interleaved)
%     Unit at offset %u crosses the end of row %u
%         a run longer than what is left of that row (interleaved)
%     CODE is too short for H rows: it ends in row %u
%         CODE ends before the image is whole (interleaved)
%   In the texts, %02X stands for the byte in two hex digits and %u for a
%   number, as in "Byte 0x80 at offset 5 cannot start a unit (column 2)".
%
%   Example:
%     fid = fopen('frames.rle', 'w'); fwrite(fid, 'HDR1'); fclose(fid);
%     sunvale('frames.rle', uint8([1 1; 2 64]));
%     fid = fopen('frames.rle', 'r'); fread(fid, 4);
%     code = fread(fid, Inf, 'uint8=>uint8'); fclose(fid);
%     [data, used] = sunvale_decode(code, 2);
%     % data is uint8([1 1; 2 64]) and used is 5: all of the code.
%
%   Example, an image by rows:
%     img = uint8(randi([0 255], 48, 64, 3));
%     fid = fopen('img.rle', 'w'); fclose(fid);
%     sunvale_rows('img.rle', img, 'interleaved');
%     fid = fopen('img.rle', 'r'); code = fread(fid, Inf, 'uint8=>uint8'); fclose(fid);
%     back = sunvale_decode(code, size(img), 'rows', 'interleaved');
%     % back is img.
%
%   See also sunvale, sunvale_rows.

% SPDX-License-Identifier: MIT
%
% This file carries the help text, and the suite that `test sunvale_decode` and
% `pkg test sunvale` run. The host runs the compiled module of the same name
% beside it in preference to this file, so the body below runs only when the
% module is missing. Octave loads only modules named .mex: beside a prebuilt module
% for another host, it needs the package, which builds its own.
here = fileparts(mfilename('fullpath'));
if exist('OCTAVE_VERSION', 'builtin') ~= 0 && ~isempty(dir(fullfile(here, 'sunvale_decode.mex?*')))
  error(['sunvale_decode: GNU Octave loads only modules named sunvale_decode.mex, and the ' ...
         'one beside sunvale_decode.m is for another host; install the Octave package ' ...
         'instead (pkg install sunvale-1.0.0.tar.gz builds the module), then pkg load sunvale']);
end
error('sunvale_decode: the compiled module is missing beside sunvale_decode.m; reinstall sunvale');

%!demo
%! % A caller's header, two frames from sunvale, and reading them back.
%! f = [tempname() ".rle"];
%! fid = fopen (f, "w"); fwrite (fid, "HDR1"); fclose (fid);
%! a = uint8 (magic (4));
%! b = uint8 (repmat ([0 200], 100, 1));
%! sunvale (f, a);
%! sunvale (f, b);
%! fid = fopen (f, "r"); header = char (fread (fid, 4)'); code = fread (fid, Inf, "uint8=>uint8"); fclose (fid);
%! delete (f);
%! [first, used] = sunvale_decode (code, 4, 4);
%! second = sunvale_decode (code(used + 1:end), 100);
%! printf ("header %s; first frame %s, %d bytes of code; second frame %dx%d, equal: %d\n", ...
%!         header, mat2str (first), used, rows (second), columns (second), isequal (second, b));

% Round trips through sunvale, for columns of every length from 1 to 200 and
% for long runs, with and without N.
%!test
%! f = tempname ();
%! unwind_protect
%!   for m = [1:200 4096 10000]
%!     x = uint8 (mod (floor ((1:3 * m) / 7) * 37, 256));
%!     x = reshape (x, m, 3);
%!     fid = fopen (f, "w"); fclose (fid);
%!     sunvale (f, x);
%!     fid = fopen (f, "r"); code = fread (fid, Inf, "uint8=>uint8"); fclose (fid);
%!     [d, used] = sunvale_decode (code, m);
%!     assert (d, x);
%!     assert (used, numel (code));
%!     assert (sunvale_decode (code, m, 3), x);
%!   endfor
%! unwind_protect_cleanup
%!   delete (f);
%! end_unwind_protect

%!test
%! f = tempname ();
%! unwind_protect
%!   x = uint8 ([repmat(85, 100000, 1), mod((1:100000)', 256)]);
%!   sunvale (f, x);
%!   fid = fopen (f, "r"); code = fread (fid, Inf, "uint8=>uint8"); fclose (fid);
%!   assert (sunvale_decode (code, 100000), x);
%! unwind_protect_cleanup
%!   delete (f);
%! end_unwind_protect

% What follows N columns is the caller's; USED says where it starts. CODE may
% have any shape, M and N any real numeric class.
%!test
%! code = uint8 ([0xC2 5 0xC1 0x80 9 0x40 0xC0]);
%! [d, used] = sunvale_decode (code, int32 (2), single (2));
%! assert (d, uint8 ([5 128; 5 9]));
%! assert (used, 5);
%! assert (class (used), "double");
%! assert (sunvale_decode (reshape (code(1:5), [], 1), 2), uint8 ([5 128; 5 9]));
%! assert (size (sunvale_decode (uint8 ([]), 3)), [3 0]);
%! assert (size (sunvale_decode (uint8 ([]), 0, 4)), [0 4]);
%! assert (sunvale_decode (uint8 ([0xC1 7 3]), 1, "lenient"), uint8 ([7 3]));
%! assert (sunvale_decode (uint8 ([0x80 0x41 0xFF 1]), 65, "lenient"), uint8 ([128; 65; ones(63, 1)]));
%! assert (sunvale_decode (uint8 ([5 0x80]), 1, 1), uint8 (5));

% An RGB image, H by W by 3 as Octave holds it, coded as it is, by rows with each
% channel's row in turn, and by rows with the channels interleaved: the first
% decoded columns are what the help says they are, and the inverse reshape and
% permute give the image back.
%!test
%! h = 5; w = 7; c = 3;
%! img = uint8 (reshape (mod ((0:h * w * c - 1) * 37, 256), h, w, c));
%! img(2, :, :) = 9;
%! img(:, 3, 2) = 200;
%! layouts = {img,                                    h,     w * c, ...
%!            @(d) reshape (d, h, w, c),              [img(:, 1, 1), img(:, 2, 1)];
%!            permute(img, [2 3 1]),                  w,     c * h, ...
%!            @(d) permute (reshape (d, w, c, h), [3 1 2]), [img(1, :, 1)', img(1, :, 2)'];
%!            reshape(permute(img, [3 2 1]), [], h),  c * w, h, ...
%!            @(d) permute (reshape (d, c, w, h), [3 2 1]), ...
%!            [reshape(squeeze (img(1, :, :))', [], 1), reshape(squeeze (img(2, :, :))', [], 1)]};
%! f = tempname ();
%! unwind_protect
%!   for i = 1:rows (layouts)
%!     [coded, m, n, back, firsts] = layouts{i, :};
%!     fid = fopen (f, "w"); fclose (fid);
%!     sunvale (f, coded);
%!     fid = fopen (f, "r"); code = fread (fid, Inf, "uint8=>uint8"); fclose (fid);
%!     data = sunvale_decode (code, m);
%!     assert (size (data), [m n]);
%!     assert (data(:, 1:2), firsts);
%!     assert (back (data), img);
%!   endfor
%! unwind_protect_cleanup
%!   delete (f);
%! end_unwind_protect

% The "rows" form reads back what sunvale_rows writes, in both layouts, for
% shapes of one row, one column, one page, several blocks of rows and none;
% the options in any order, and what follows the image is the caller's.
%!test
%! f = tempname ();
%! unwind_protect
%!   for s = {[1 300 3], [300 1 3], [40 33 1], [37 53 4], [65 17 3], [200 70 3], [0 5 3], [4 0 3]}
%!     img = uint8 (mod (floor ((0:prod (s{1}) - 1) / 3) * 29, 256));
%!     img = reshape (img, s{1});
%!     img(1:2:end) = 7;
%!     for layout = {{}, {"interleaved"}}
%!       fid = fopen (f, "w"); fclose (fid);
%!       sunvale_rows (f, img, layout{1}{:});
%!       fid = fopen (f, "r"); code = fread (fid, Inf, "uint8=>uint8"); fclose (fid);
%!       [back, used] = sunvale_decode ([code; 0x80], s{1}, "rows", layout{1}{:});
%!       assert (back, img);
%!       assert (used, numel (code));
%!       assert (sunvale_decode (code, s{1}, layout{1}{:}, "lenient", "rows"), img);
%!     endfor
%!   endfor
%! unwind_protect_cleanup
%!   delete (f);
%! end_unwind_protect
%!assert (sunvale_decode (uint8 ([1 2 3 4]), [2 2], "rows"), uint8 ([1 2; 3 4]))
%!assert (size (sunvale_decode (uint8 ([]), [0 4 3], "rows")), [0 4 3])

% The argument checks, in their order.
%!error <^sunvale_decode: Too few input arguments$> sunvale_decode ()
%!error <^sunvale_decode: Too few input arguments$> sunvale_decode (uint8 (1))
%!error <^sunvale_decode: Too many input arguments$> sunvale_decode (uint8 (1), 1, 1, 1)
%!error <^sunvale_decode: Too many input arguments$> sunvale_decode (uint8 (1), 1, 1, 1, "lenient")
%!error <^sunvale_decode: Too many output arguments$> [a, b, c] = sunvale_decode (uint8 (1), 1)
%!error <^sunvale_decode: CODE must be a uint8 array$> sunvale_decode (1, 1)
%!error <^sunvale_decode: CODE must be a uint8 array$> sunvale_decode (int8 (1), 1)
%!error <^sunvale_decode: CODE must be a uint8 array$> sunvale_decode ("a", 1)
%!error <^sunvale_decode: M must be a non-negative whole number$> sunvale_decode (uint8 (1), -1)
%!error <^sunvale_decode: M must be a non-negative whole number$> sunvale_decode (uint8 (1), 1.5)
%!error <^sunvale_decode: M must be a non-negative whole number$> sunvale_decode (uint8 (1), NaN)
%!error <^sunvale_decode: M must be a non-negative whole number$> sunvale_decode (uint8 (1), Inf)
%!error <^sunvale_decode: M must be a non-negative whole number$> sunvale_decode (uint8 (1), [1 1])
%!error <^sunvale_decode: M must be a non-negative whole number$> sunvale_decode (uint8 (1), 1i)
%!error <^sunvale_decode: M must be a non-negative whole number$> sunvale_decode (uint8 (1), true)
%!error <^sunvale_decode: M must be a non-negative whole number$> sunvale_decode (uint8 (1), {1})
%!error <^sunvale_decode: M is too large$> sunvale_decode (uint8 (1), 2^64)
%!error <^sunvale_decode: N must be a non-negative whole number$> sunvale_decode (uint8 (1), 1, -2)
%!error <^sunvale_decode: N is too large$> sunvale_decode (uint8 (1), 1, 1e30)
%!error <^sunvale_decode: The only option is "lenient"$> sunvale_decode (uint8 (1), 1, "strict")
%!error <^sunvale_decode: M of 0 needs N$> sunvale_decode (uint8 (1), 0)
%!error <^sunvale_decode: M times N is too large$> sunvale_decode (uint8 (1), 2^40, 2^40)

% Malformed codes, with their offsets and columns.
%!error <^sunvale_decode: Byte 0x40 at offset 0 cannot start a unit \(column 1\)$> sunvale_decode (uint8 ([0x40 1]), 2)
%!error <^sunvale_decode: Byte 0xC0 at offset 3 cannot start a unit \(column 2\)$> sunvale_decode (uint8 ([1 2 3 0xC0 4]), 3)
%!error <^sunvale_decode: Byte 0xC0 at offset 1 cannot start a unit \(column 1\)$> sunvale_decode (uint8 ([0x80 0xC0]), 2, "lenient")
%!error <^sunvale_decode: Count byte at offset 2 has no value after it \(column 2\)$> sunvale_decode (uint8 ([1 2 0xC2]), 2)
%!error <^sunvale_decode: Unit at offset 1 crosses the end of column 1$> sunvale_decode (uint8 ([1 0xC3 5]), 3)
%!error <^sunvale_decode: CODE ends inside column 2$> sunvale_decode (uint8 ([1 2 3]), 2)
%!error <^sunvale_decode: CODE is too short for N columns: it ends in column 3$> sunvale_decode (uint8 ([1 2 3 4]), 2, 3)

% The "rows" form's checks and malformed codes, with rows and pages.
%!error <^sunvale_decode: The size must be \[H W\] or \[H W P\], non-negative whole numbers$> sunvale_decode (uint8 (1), [2 2 2 2], "rows")
%!error <^sunvale_decode: The size must be \[H W\] or \[H W P\], non-negative whole numbers$> sunvale_decode (uint8 (1), [2 -1], "rows")
%!error <^sunvale_decode: H times W times P is too large$> sunvale_decode (uint8 (1), [2^40 2^40 1], "rows")
%!error <^sunvale_decode: With "rows", the options are "interleaved" and "lenient", once each$> sunvale_decode (uint8 (1), [1 1], "rows", "rows")
%!error <^sunvale_decode: Byte 0x80 at offset 4 cannot start a unit \(row 2, page 1\)$> sunvale_decode (uint8 ([1 2 3 4 0x80]), [2 2 2], "rows")
%!error <^sunvale_decode: Byte 0x80 at offset 4 cannot start a unit \(row 1\)$> sunvale_decode (uint8 ([1 2 3 4 0x80]), [2 4 2], "rows", "interleaved")
%!error <^sunvale_decode: Count byte at offset 2 has no value after it \(row 1, page 2\)$> sunvale_decode (uint8 ([1 2 0xC2]), [1 2 2], "rows")
%!error <^sunvale_decode: Unit at offset 1 crosses the end of row 1, page 1$> sunvale_decode (uint8 ([1 0xC2 5 1 1 1 1 1]), [2 2 2], "rows")
%!error <^sunvale_decode: Unit at offset 3 crosses the end of row 1$> sunvale_decode (uint8 ([1 2 3 0xC2 5 1 1 1 1 1]), [2 2 2], "rows", "interleaved")
%!error <^sunvale_decode: CODE is too short for H rows: it ends in row 2, page 2$> sunvale_decode (uint8 ([1 2 3 4 5 6 7]), [2 2 2], "rows")
%!error <^sunvale_decode: CODE is too short for H rows: it ends in row 2$> sunvale_decode (uint8 ([1 2 3 4 5 6 7]), [2 2 2], "interleaved", "rows")
