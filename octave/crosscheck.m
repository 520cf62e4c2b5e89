## SPDX-License-Identifier: MIT
## Calls the module through both hosts with the same inputs and compares what the
## calls did: Octave (with the module built against Octave's headers) and the
## bundled host's command-line program (with the module built against ours).
##
##     octave-cli --norc --no-history octave/crosscheck.m OCTAVE_MODULE_FOLDER \
##         SUNVALE_HOST BUNDLED_MODULE OCTAVE_PROBE_FOLDER BUNDLED_PROBE
##
## Each case must give byte-identical files, the same file names, and the same
## error text on both sides, and that text must be the one expected. What the
## bundled host assumes of a real host (a character matrix read column by column,
## zero characters kept, the column count of an N-D array, which arrays are
## empty) is shown to hold wherever these agree. Those answers are also compared
## directly: host_probe, a test-only module built for each host, reports what its
## host says of the same values. Exits 1 on any difference.
1;

function s = quote (text)
  s = ["'" strrep(text, "'", "'\\''") "'"];
endfunction

function s = dims (v)
  s = strjoin (arrayfun (@num2str, size (v), "uniformoutput", false), "x");
endfunction

## The bundled host's arguments for one Octave value.
function args = hostValue (v, scratch, k)
  if (ischar (v) && rows (v) == 1)
    args = {"--char-hex", sprintf("%02x", double (v))};
  elseif (ischar (v) && ndims (v) == 2)
    assert (all (v(:) != 0), "a character matrix with a zero cannot pass through a shell");
    args = {"--char-matrix", dims(v), v(:)'};
  elseif (isa (v, "uint8"))
    raw = fullfile (scratch, sprintf ("input%d.raw", k));
    fid = fopen (raw, "w");
    fwrite (fid, v(:), "uint8");
    fclose (fid);
    args = {"--uint8", dims(v), ["@" raw]};
  elseif (isa (v, "double") && all (v(:) == 0))
    args = {"--double", dims(v)};
  else
    error ("crosscheck: no bundled-host form for a %s value", class (v));
  endif
endfunction

## Runs one call in the bundled host; "" when it returned, else its error text.
function text = viaHost (host, module, inputs, nout, scratch)
  cmd = [quote(host) " --module " quote(module) sprintf(" --nargout %d", nout)];
  for k = 1:numel (inputs)
    cmd = [cmd sprintf(" %s", cellfun (@quote, hostValue (inputs{k}, scratch, k), "uniformoutput", false){:})];
  endfor
  if (isempty (inputs))
    cmd = [cmd " --no-inputs"];
  endif
  [status, out] = system ([cmd " 2>&1"]);
  if (status == 0)
    text = "";
  elseif (status == 1)
    line = regexp (out, '^error: ([^\n]*)', "tokens", "once", "lineanchors");
    assert (! isempty (line), "crosscheck: the bundled host failed without an error line: %s", out);
    text = line{1};
  else
    error ("crosscheck: the bundled host could not make the call (%d): %s", status, out);
  endif
endfunction

## Runs one call in Octave; "" when it returned, else the text after "sunvale: ".
function text = viaOctave (inputs, nout)
  text = "";
  try
    if (nout == 0)
      sunvale (inputs{:});
    else
      [out{1:nout}] = sunvale (inputs{:});
    endif
  catch err
    assert (strncmp (err.message, "sunvale: ", 9), "crosscheck: Octave raised '%s'", err.message);
    text = err.message(10:end);
  end_try_catch
endfunction

function b = slurp (f)
  fid = fopen (f, "r");
  if (fid < 0)
    b = [];
    return;
  endif
  b = fread (fid, Inf, "uint8=>uint8")';
  fclose (fid);
endfunction

function spill (f, b)
  fid = fopen (f, "w");
  fwrite (fid, b, "uint8");
  fclose (fid);
endfunction

## The folder's entries and their contents, for comparing two folders' results.
function listing = contents (d)
  names = setdiff (readdir (d)', {".", ".."});
  listing = cellfun (@(n) {n, slurp([d "/" n])}, names, "uniformoutput", false);
endfunction

## An R-row character matrix that spells D/NAME...rle column by column.
function m = spread (d, name, r)
  base = [d "/" name];
  m = reshape ([base repmat("x", 1, mod (-numel (base) - 4, r)) ".rle"], r, []);
endfunction

## A fresh, empty pair of folders of the same length, one for each host.
function [a, b] = pair (scratch, k)
  a = fullfile (scratch, sprintf ("case%03d", k), "o");
  b = fullfile (scratch, sprintf ("case%03d", k), "h");
  mkdir (a);
  mkdir (b);
endfunction

args = argv ();
if (numel (args) != 5)
  fprintf (stderr, "usage: octave-cli octave/crosscheck.m OCTAVE_MODULE_FOLDER SUNVALE_HOST BUNDLED_MODULE OCTAVE_PROBE_FOLDER BUNDLED_PROBE\n");
  exit (2);
endif
folder = make_absolute_filename (args{1});
host = make_absolute_filename (args{2});
module = make_absolute_filename (args{3});
probeFolder = make_absolute_filename (args{4});
probe = make_absolute_filename (args{5});
addpath (folder, probeFolder);
if (! strcmp (which ("sunvale"), fullfile (folder, "sunvale.mex"))
    || ! strcmp (which ("host_probe"), fullfile (probeFolder, "host_probe.mex")))
  fprintf (stderr, "crosscheck: sunvale resolves to '%s', host_probe to '%s'\n",
           which ("sunvale"), which ("host_probe"));
  exit (1);
endif
scratch = tempname ();
mkdir (scratch);
confirm_recursive_rmdir (false);
failures = {};
k = 0;

## Data: random and run-heavy bytes of several shapes, written twice after a
## header the caller wrote (so at least a byte per column each time); empty
## arrays of several shapes, written to no file.
rand ("seed", 11);
shapes = {[1 1], [1 100], [100 1], [17 9], [256 4], [3 4 5], [2 1 1 3], [5 2 3 2], [1 3 4], [70 1 2]};
data = {};
for i = 1:numel (shapes)
  count = prod (shapes{i});
  data{end+1} = uint8 (reshape (floor (rand (1, count) * 256), shapes{i}));
  runs = [];
  while (numel (runs) < count)
    runs = [runs repmat(floor(rand () * 4) * 85, 1, 1 + floor (rand () * 140))];
  endwhile
  data{end+1} = uint8 (reshape (runs(1:count), shapes{i}));
endfor
for i = 1:numel (data)
  k += 1;
  [a, b] = pair (scratch, k);
  spill (fullfile (a, "out.rle"), "HDR");
  spill (fullfile (b, "out.rle"), "HDR");
  for twice = 1:2
    ta = viaOctave ({fullfile(a, "out.rle"), data{i}}, 0);
    tb = viaHost (host, module, {fullfile(b, "out.rle"), data{i}}, 0, scratch);
    if (! isempty (ta) || ! isempty (tb))
      failures{end+1} = sprintf ("%s data: raised '%s' in Octave, '%s' in the bundled host", dims (data{i}), ta, tb);
    endif
  endfor
  got = slurp (fullfile (a, "out.rle"));
  if (! isequal (contents (a), contents (b)))
    failures{end+1} = sprintf ("%s data: the two files differ", dims (data{i}));
  elseif (numel (got) < 3 + 2 * numel (data{i}) / rows (data{i}) || ! strcmp (char (got(1:3)), "HDR"))
    failures{end+1} = sprintf ("%s data: the header went, or too little came after it", dims (data{i}));
  endif
endfor
for shape = {[0 0], [0 3], [3 0], [2 0 3], [2 3 0]}
  k += 1;
  [a, b] = pair (scratch, k);
  e = zeros (shape{1}, "uint8");
  ta = viaOctave ({fullfile(a, "empty.rle"), e}, 0);
  tb = viaHost (host, module, {fullfile(b, "empty.rle"), e}, 0, scratch);
  want = {{"empty.rle", zeros(1, 0, "uint8")}};
  if (! isempty ([ta tb]) || ! isequal (contents (a), want) || ! isequal (contents (b), want))
    failures{end+1} = sprintf ("%s empty: not one empty file on both sides", dims (e));
  endif
endfor

## Names and failures: each case gives inputs as a function of the case's folder,
## the number of outputs asked for, and the text expected ("" for none).
big = repmat (uint8 ([64; 65]), 8192, 2);
odd = char ([195 169 255 32]);
cases = {
  @(d) {},                                          0, "Too few input arguments";
  @(d) {fullfile(d, "x")},                          0, "Too few input arguments";
  @(d) {fullfile(d, "x"), uint8(1), 0},             1, "Too many input arguments";
  @(d) {fullfile(d, "x"), uint8(1)},                1, "Too many output arguments";
  @(d) {0, 0},                                      1, "Too many output arguments";
  @(d) {0, uint8(1)},                               0, "FILENAME must be a string";
  @(d) {fullfile(d, "x"), 0},                       0, "Class of data array must be uint8";
  @(d) {fullfile(d, "x"), zeros(0, 0)},             0, "Class of data array must be uint8";
  @(d) {fullfile(d, "x"), "ab"},                    0, "Class of data array must be uint8";
  @(d) {[fullfile(d, "x") char(0) "y"], uint8(1)},  0, "FILENAME must not contain a null character";
  @(d) {[fullfile(d, "x") char(0)], uint8(1)},      0, "FILENAME must not contain a null character";
  @(d) {[char(0) fullfile(d, "x")], uint8(1)},      0, "FILENAME must not contain a null character";
  @(d) {fullfile(d, "missing", "x"), uint8(1)},     0, "No such file or directory";
  @(d) {d, uint8(1)},                               0, "Is a directory";
  @(d) {"", uint8(1)},                              0, "No such file or directory";
  @(d) {"/dev/full", uint8(1)},                     0, "No space left on device";
  @(d) {"/dev/full", big},                          0, "No space left on device";
  @(d) {[d "/" odd ".rle"], uint8([1 200])},        0, "";
  @(d) {spread(d, "two", 2), uint8([3 3; 3 64])},  0, "";
  @(d) {spread(d, "three", 3), uint8(9)},           0, "";
};
for i = 1:rows (cases)
  k += 1;
  [a, b] = pair (scratch, k);
  ta = viaOctave (cases{i, 1}(a), cases{i, 2});
  tb = viaHost (host, module, cases{i, 1}(b), cases{i, 2}, scratch);
  what = sprintf ("case %d (%s)", i, regexprep (func2str (cases{i, 1}), '\s+', " "));
  if (! strcmp (ta, tb))
    failures{end+1} = sprintf ("%s: Octave raised '%s', the bundled host '%s'", what, ta, tb);
  elseif (! strcmp (ta, cases{i, 3}))
    failures{end+1} = sprintf ("%s: both raised '%s', not '%s'", what, ta, cases{i, 3});
  endif
  if (! isequal (contents (a), contents (b)))
    failures{end+1} = sprintf ("%s: the two folders differ afterwards", what);
  elseif (isempty (cases{i, 3}) != (numel (contents (a)) == 1))
    failures{end+1} = sprintf ("%s: %d files made", what, numel (contents (a)));
  endif
endfor

## What each host says of the same values: counts, emptiness, classes, the
## bytes, and mxGetString's output for buffers of several lengths.
values = {char(zeros(1, 0)), char(zeros(0, 0)), char(zeros(0, 2)), "a", "name.rle", ...
          ["ab"; "cd"], ["abc"; "def"; "ghi"], ["a" char(0) "b"], char([0 0]), ...
          char([200 255 1]), zeros(0, 0, "uint8"), zeros(0, 3, "uint8"), ...
          zeros(3, 0, "uint8"), zeros(2, 0, 3, "uint8"), uint8(7), ...
          uint8(reshape(0:11, 2, 3, 2)), uint8(reshape(1:4, 1, 1, 4)), zeros(2, 3), ...
          zeros(0, 0), zeros(2, 2, 2)};
k += 1;
[a, b] = pair (scratch, k);
host_probe (fullfile (a, "report"), values{:});
tb = viaHost (host, probe, [{fullfile(b, "report")} values], 0, scratch);
la = strsplit (char (slurp (fullfile (a, "report"))), "\n");
lb = strsplit (char (slurp (fullfile (b, "report"))), "\n");
if (! isempty (tb) || numel (la) != numel (values) + 1 || numel (lb) != numel (la))
  failures{end+1} = sprintf ("host_probe: %d lines from Octave, %d from the bundled host ('%s')",
                             numel (la) - 1, numel (lb) - 1, tb);
else
  for i = find (! strcmp (la, lb))
    failures{end+1} = sprintf ("host_probe, value %d (%s %s):\n  Octave:        %s\n  bundled host:  %s",
                               i, dims (values{i}), class (values{i}), la{i}, lb{i});
  endfor
endif

rmdir (scratch, "s");
for i = 1:numel (failures)
  fprintf (stderr, "crosscheck: %s\n", failures{i});
endfor
printf ("crosscheck: %d calls compared, %d differences\n", k, numel (failures));
exit (! isempty (failures));
