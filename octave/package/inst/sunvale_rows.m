function sunvale_rows(varargin)
% Append the run-length code of an image's rows to a file, with no permute.
%
%   sunvale_rows(FILENAME, IMAGE)
%   sunvale_rows(FILENAME, IMAGE, 'interleaved')
%
%   FILENAME  a character array naming the output file, opened for binary
%             appending as sunvale opens it: what is already in it stays.
%   IMAGE     a uint8 array H by W by P, P being the product of every
%             dimension after the second (1 for a matrix, 3 for RGB). An
%             empty IMAGE writes nothing.
%
%   Planar, the default: for each row y, and for each page p in turn, the W
%   bytes IMAGE(y, :, p) are coded as one column. The file gets exactly the
%   bytes of sunvale(FILENAME, permute(IMAGE, [2 3 1])).
%
%   'interleaved': for each row y, the W*P bytes IMAGE(y, 1, 1:P),
%   IMAGE(y, 2, 1:P), ... are one column, pixel by pixel. The file gets
%   exactly the bytes of sunvale(FILENAME, reshape(permute(IMAGE, [3 2 1]), [], H)).
%
%   The image is neither permuted nor copied: a few rows at a time are
%   gathered into a small block and coded from there, as sunvale codes a
%   column, one write per column. sunvale_rows returns nothing.
%
%   Errors. A failed call raises an error with one of these texts (Octave puts
%   "sunvale_rows: " before it). The checks run in this order:
%     Too few input arguments
%         fewer than two inputs
%     Too many input arguments
%         more than three inputs
%     Too many output arguments
%         any output asked for
%     FILENAME must be a string
%         FILENAME is not a character array
%     Class of data array must be uint8
%         IMAGE is not uint8
%     The only option is "interleaved"
%         a third input other than 'interleaved'
%     Image array is too large
%         a row, or the block of rows gathered, does not fit in a size
%     FILENAME is too long
%         twice its length plus one does not fit in a size
%     FILENAME could not be converted
%         the host could not give the whole name as text
%     FILENAME must not contain a null character
%         FILENAME holds char(0); no file is made
%   When the file cannot be opened, written or closed, the text is the
%   system's own, as for sunvale. The file is closed on every path.
%
%   Example:
%     img = uint8(cat(3, [1 2; 3 4], [5 6; 7 8]));
%     sunvale_rows('planar.rle', img);
%     % planar.rle holds the code of the columns [1 2], [5 6], [3 4], [7 8].
%     sunvale_rows('pixels.rle', img, 'interleaved');
%     % pixels.rle holds the code of the columns [1 5 2 6] and [3 7 4 8].
%
%   See also sunvale, sunvale_decode.
%
%   This is sunvale 1.0.0; news sunvale shows what changed.

% SPDX-License-Identifier: MIT
%
% This file carries the help text, and the suite that `test sunvale_rows` and
% `pkg test sunvale` run. The host runs the compiled module of the same name
% beside it in preference to this file, so the body below runs only when the
% module is missing. Octave loads only modules named .mex: beside a prebuilt module
% for another host, it needs the package, which builds its own.
here = fileparts(mfilename('fullpath'));
if exist('OCTAVE_VERSION', 'builtin') ~= 0 && ~isempty(dir(fullfile(here, 'sunvale_rows.mex?*')))
  error(['sunvale_rows: GNU Octave loads only modules named sunvale_rows.mex, and the ' ...
         'one beside sunvale_rows.m is for another host; install the Octave package ' ...
         'instead (pkg install sunvale-1.0.0.tar.gz builds the module), then pkg load sunvale']);
end
error('sunvale_rows: the compiled module is missing beside sunvale_rows.m; reinstall sunvale');

% An RGB image coded row by row, both layouts, against the permuted image.
%!demo
%! img = uint8 (cat (3, [0 0 9; 0 0 9], [1 1 1; 2 2 2], [60 60 60; 60 60 60]));
%! f = [tempname() ".rle"];
%! sunvale_rows (f, img);
%! sunvale_rows (f, img, "interleaved");
%! fid = fopen (f, "r");
%! bytes = fread (fid, Inf, "uint8=>uint8")';
%! fclose (fid);
%! delete (f);
%! printf ("planar, then interleaved: %s\n", sprintf ("%02X ", bytes));

%!function b = filecode (write, varargin)
%!  f = tempname ();
%!  unwind_protect
%!    write (f, varargin{:});
%!    fid = fopen (f, "r");
%!    b = fread (fid, Inf, "uint8=>uint8")';
%!    fclose (fid);
%!  unwind_protect_cleanup
%!    if (exist (f, "file"))
%!      delete (f);
%!    endif
%!  end_unwind_protect
%!endfunction

% Both layouts are the permuted image's code, on shapes on and off the tiles.
%!test
%! rand ("seed", 26);
%! shapes = {[1 300 3], [300 1 3], [37 53 4], [65 17 3], [19 21 2 3], [40 33], [0 5 3]};
%! for k = 1:numel (shapes)
%!   img = uint8 (floor (rand (shapes{k}) * 4) * 60);
%!   h = size (img, 1);
%!   pages = reshape (img, h, size (img, 2), []);
%!   assert (filecode (@sunvale_rows, img), filecode (@sunvale, permute (pages, [2 3 1])));
%!   assert (filecode (@sunvale_rows, img, "interleaved"), ...
%!           filecode (@sunvale, reshape (permute (pages, [3 2 1]), [], h)));
%! endfor

% A real image, Octave's own sombrero, as RGB and with its alpha as RGBA.
%!test
%! p = fullfile (OCTAVE_HOME (), "share", "octave", version (), "imagelib", "octave-sombrero.png");
%! [rgb, ~, alpha] = imread (p);
%! for img = {rgb, cat(3, rgb, alpha)}
%!   h = rows (img{1});
%!   assert (filecode (@sunvale_rows, img{1}), filecode (@sunvale, permute (img{1}, [2 3 1])));
%!   assert (filecode (@sunvale_rows, img{1}, "interleaved"), ...
%!           filecode (@sunvale, reshape (permute (img{1}, [3 2 1]), [], h)));
%! endfor

%!error <^sunvale_rows: Too few input arguments$> sunvale_rows ("/nonexistent-sunvale/a")
%!error <^sunvale_rows: Too many input arguments$> sunvale_rows ("/nonexistent-sunvale/a", uint8 (1), "interleaved", 4)
%!error <^sunvale_rows: Too many output arguments$> x = sunvale_rows ("/nonexistent-sunvale/a", uint8 (1))
%!error <^sunvale_rows: FILENAME must be a string$> sunvale_rows (1, uint8 (1))
%!error <^sunvale_rows: Class of data array must be uint8$> sunvale_rows ("/nonexistent-sunvale/a", 1)
%!error <^sunvale_rows: The only option is "interleaved"$> sunvale_rows ("/nonexistent-sunvale/a", uint8 (1), "planar")
