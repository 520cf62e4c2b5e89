## SPDX-License-Identifier: MIT
## Runs the in-Octave suite against one module:
##
##     octave-cli --norc --no-history octave/run_suite.m MODULE_FOLDER
##
## MODULE_FOLDER holds the sunvale.mex, sunvale_decode.mex and sunvale_rows.mex under test and their
## help files, which carry the suites: the same blocks that `pkg test sunvale` runs
## from an installed package. Exits 0 when every block ran and passed, 1 otherwise, when
## a block was skipped (none may be, here), or when nothing ran at all.
args = argv ();
if (numel (args) != 1)
  fprintf (stderr, "usage: octave-cli octave/run_suite.m MODULE_FOLDER\n");
  exit (2);
endif
folder = make_absolute_filename (args{1});
addpath (folder);
ok = true;
for name = {"sunvale", "sunvale_decode", "sunvale_rows"}
  where = which (name{1});
  if (! strcmp (where, fullfile (folder, [name{1} ".mex"])))
    fprintf (stderr, "run_suite: %s resolves to '%s', not to the module in %s\n", name{1}, where,
             folder);
    exit (1);
  endif
  suite = fullfile (folder, [name{1} ".m"]);
  [passed, total, ~, ~, skipped, rtskipped] = test (suite, "quiet", stdout);
  printf ("run_suite: %s, %d of %d blocks passed, %d skipped\n", name{1}, passed, total,
          skipped + rtskipped);
  ok = ok && passed == total && total > 0 && skipped + rtskipped == 0;
endfor
exit (! ok);
