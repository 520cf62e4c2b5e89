## sunvale (FILENAME, DATA)
##
##   Append the run-length code of every column of a uint8 array to a file.
##
##   FILENAME  a character array naming the output file. The file is opened for
##             binary appending: what is already in it stays, and the code goes
##             after its end. A missing file is created. A character matrix is
##             read column by column, as Octave stores it.
##   DATA      a uint8 array of any shape, taken as M rows by N columns, N being
##             the product of every dimension after the first. Each column is
##             coded on its own and written with one write, in column order.
##             An empty array writes nothing.
##
##   sunvale returns nothing and asks for no outputs.
##
##   The code of a column is a sequence of units:
##     a byte 0x00 to 0x3F         stands for itself, once;
##     a byte 0xC1 to 0xFF, then v stands for n copies of v, n being the count
##                                 byte's low six bits (1 to 63).
##   Runs are taken greedily, 63 long at most; a run of two or more, and every
##   byte of 0x40 or more, even alone, gets a count byte. No unit crosses a
##   column and nothing marks a column's end, so a reader must know M. A column
##   of M bytes never codes to more than 2*M bytes.
##
##   Errors, raised as "sunvale: TEXT", checked in this order:
##     Too few input arguments           fewer than two inputs
##     Too many input arguments          more than two inputs
##     Too many output arguments         any output asked for
##     FILENAME must be a string         FILENAME is not a character array
##     Class of data array must be uint8 DATA is not uint8
##     FILENAME is too long              twice its length plus one does not fit
##     Data array has too many rows      twice the row count does not fit
##     FILENAME could not be converted   Octave could not give the whole name
##     FILENAME must not contain a null character
##                                       FILENAME holds char (0); no file is made
##     the system's text, when the file cannot be opened, written or closed,
##     such as "No such file or directory" or "No space left on device".
##   Columns written before a failed write stay in the file.
##
##   Example:
##     fid = fopen ("frames.rle", "w"); fwrite (fid, "HDR1"); fclose (fid);
##     sunvale ("frames.rle", uint8 ([1 1; 2 64]));
##     ## frames.rle now holds "HDR1" and then the bytes 01 02 01 C1 40.

## This file carries the help text only: Octave reads the help of a compiled
## function from the .m file of the same name beside it, and runs the compiled
## sunvale.mex in preference to this file. It runs only when the module is gone.
function sunvale (varargin)
  error ("sunvale: the compiled module sunvale.mex is missing; reinstall the sunvale package");
endfunction
