## SPDX-License-Identifier: MIT
## Runs the in-Octave suite against one module:
##
##     octave-cli --norc --no-history octave/run_suite.m MODULE_FOLDER
##
## MODULE_FOLDER holds the sunvale.mex under test and its help file sunvale.m,
## which carries the suite: the same blocks that `pkg test sunvale` runs from an
## installed package. Exits 0 when every block ran and passed, 1 otherwise, when
## a block was skipped (none may be, here), or when nothing ran at all.
args = argv ();
if (numel (args) != 1)
  fprintf (stderr, "usage: octave-cli octave/run_suite.m MODULE_FOLDER\n");
  exit (2);
endif
folder = make_absolute_filename (args{1});
addpath (folder);
where = which ("sunvale");
if (! strcmp (where, fullfile (folder, "sunvale.mex")))
  fprintf (stderr, "run_suite: sunvale resolves to '%s', not to the module in %s\n", where, folder);
  exit (1);
endif
suite = fullfile (folder, "sunvale.m");
[passed, total, ~, ~, skipped, rtskipped] = test (suite, "quiet", stdout);
printf ("run_suite: %d of %d blocks passed, %d skipped\n", passed, total, skipped + rtskipped);
exit (! (passed == total && total > 0 && skipped + rtskipped == 0));
