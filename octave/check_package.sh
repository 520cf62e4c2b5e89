#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the package tarball the way a new user would, in a scratch home so that
# nothing of this machine's Octave set-up is touched, then, each step in a fresh
# Octave: describes it, runs its shipped suite with `pkg test` and `test`, finds it
# with lookfor, shows its news, loads it, calls sunvale and sunvale_decode, reads
# their help, and uninstalls it again.
#
#     octave/check_package.sh TARBALL
set -eu
[ $# -eq 1 ] || { echo "usage: octave/check_package.sh TARBALL" >&2; exit 2; }
tarball=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
version=$(basename "$tarball" .tar.gz)
version=${version#sunvale-}
octave=${OCTAVE_CLI:-octave-cli}
command -v "$octave" >/dev/null 2>&1 || {
    echo "check_package: $octave not found; install octave and liboctave-dev" >&2
    exit 1
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/home"
# Everything pkg reads or writes is in the scratch folder: its home, both package
# lists and the install prefix. A machine whose own lists already hold a sunvale
# (a plain `pkg install` as root puts it in the global list) is neither seen nor
# touched. -local keeps the install in the local list even when this runs as root,
# where pkg would otherwise install globally.
lists="pkg local_list '$scratch/local_packages'; pkg global_list '$scratch/global_packages';
pkg prefix '$scratch/packages' '$scratch/packages';"
run() {
    (cd "$scratch" && HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
        XDG_DATA_HOME="$scratch/home/.local/share" LC_ALL=C "$octave" --norc --no-history \
        --quiet --eval "$lists $1")
}
# The machine's own lists, as they were before: compared again at the end.
. "$(dirname "$0")/machine_lists.sh"
before=$(machine_lists)

# Nothing is installed as far as this run can see, whatever the machine has.
run "
[mine, shared] = pkg ('list');
if (! isempty (mine) || ! isempty (shared))
  error ('check_package: packages listed before the install: %d local, %d global', numel (mine), numel (shared));
end
"
run "pkg install -local '$tarball'"

# What pkg says of it: DESCRIPTION read whole, its dependency included.
run "
text = evalc ('pkg describe sunvale');
need = {sprintf('Package name:\n\tsunvale'), sprintf('Version:\n\t$version'), ...
        sprintf('Depends on:\n\toctave >= '), 'sunvale_decode (CODE, M, N)'};
for k = 1:numel (need)
  if (isempty (strfind (text, need{k})))
    error ('pkg describe sunvale does not say \"%s\":\n%s', need{k}, text);
  end
end
if (! isempty (strfind (text, '  ')))
  error ('pkg describe sunvale has double spaces:\n%s', text);
end
disp ('check_package: pkg describe sunvale');
"

# The suite that ships in the package, run from where it is installed. pkg test
# reports and returns; it fails nothing itself, so its summary is read here.
run "
text = evalc ('pkg test sunvale');
disp (text);
passed = regexp (text, '^ *PASS +(\\d+)\$', 'tokens', 'once', 'lineanchors');
failed = regexp (text, '^ *FAIL +(\\d+)\$', 'tokens', 'once', 'lineanchors');
if (isempty (passed) || isempty (failed) || str2double (passed{1}) == 0)
  error ('pkg test sunvale ran no tests');
end
if (str2double (failed{1}) != 0 || ! isempty (regexp (text, 'SKIP|XFAIL|REGRESSION', 'once')))
  error ('pkg test sunvale: not every test ran and passed');
end
pkg load sunvale;
[n, total, ~, ~, skipped, rtskipped] = test ('sunvale', 'quiet', stdout);
if (total == 0 || n != total || skipped + rtskipped != 0)
  error ('test sunvale: %d of %d passed, %d skipped', n, total, skipped + rtskipped);
end
printf ('check_package: pkg test sunvale, %s passed; test sunvale, %d passed\n', passed{1}, n);
"

# lookfor searches the first sentence of each help text, and news reads NEWS.
run "
pkg load sunvale;
[names, firsts] = lookfor ('run-length');
k = find (strcmp (names, 'sunvale'));
if (isempty (k))
  error ('lookfor run-length does not find sunvale');
end
want = 'Append the run-length code of every column of a uint8 array to a file.';
if (! strcmp (strtrim (firsts{k}), want))
  error ('help sunvale starts with \"%s\"', firsts{k});
end
% What lookfor shows: the name once, then the summary.
shown = evalc ('lookfor run-length');
if (isempty (regexp (shown, '^sunvale +Append the run-length code', 'once', 'lineanchors')) ...
    || ! isempty (regexp (shown, 'sunvale +sunvale', 'once')))
  error ('lookfor run-length shows:\n%s', shown);
end
text = evalc ('news sunvale');
if (isempty (strfind (text, 'changes for sunvale $version')) || isempty (strfind (text, 'sunvale_decode (CODE, M, N)')))
  error ('news sunvale shows no notes of $version with the decoder:\n%s', text);
end
if (! any (strcmp (names, 'sunvale_decode')))
  error ('lookfor run-length does not find sunvale_decode');
end
disp ('check_package: lookfor run-length finds sunvale and sunvale_decode; news sunvale');
"

# A new session: load the package, call the module, check the bytes it appended.
run "
pkg load sunvale;
where = which ('sunvale');
if (isempty (regexp (where, '\\.mex\$', 'once')))
  error ('sunvale resolves to %s, not to the compiled module', where);
end
f = fullfile (pwd, 'out.rle');
fid = fopen (f, 'w'); fwrite (fid, 'HDR1'); fclose (fid);
sunvale (f, uint8 ([1 1; 2 64]));
fid = fopen (f, 'r'); got = fread (fid, Inf, 'uint8=>uint8')'; fclose (fid);
want = uint8 ([double('HDR1') 1 2 1 hex2dec('C1') hex2dec('40')]);
if (! isequal (got, want))
  error ('the installed module appended %s, not %s', mat2str (got), mat2str (want));
end
[back, used] = sunvale_decode (got(5:end), 2);
if (! isequal (back, uint8 ([1 1; 2 64])) || used != 5)
  error ('the installed decoder gave %s and %d back', mat2str (back), used);
end
if (isempty (regexp (which ('sunvale_decode'), '\.mex\$', 'once')))
  error ('sunvale_decode resolves to %s, not to the compiled module', which ('sunvale_decode'));
end
text = help ('sunvale_decode');
need = {'[DATA, USED] = sunvale_decode(...)', 'lenient', 'CODE ends inside column %u', ...
        'Example:', 'permute(reshape(sunvale_decode(CODE, W, C*H), W, C, H), [3 1 2])', 'See also sunvale, sunvale_rows.'};
for k = 1:numel (need)
  if (isempty (strfind (text, need{k})))
    error ('help sunvale_decode does not mention "%s"', need{k});
  end
end
if (isempty (regexp (which ('sunvale_rows'), '\.mex\$', 'once')))
  error ('sunvale_rows resolves to %s, not to the compiled module', which ('sunvale_rows'));
end
g = fullfile (pwd, 'rows.rle');
sunvale_rows (g, uint8 (cat (3, [1 1; 2 64], [3 3; 4 4])), 'interleaved');
fid = fopen (g, 'r'); coded = fread (fid, Inf, 'uint8=>uint8')'; fclose (fid);
if (! isequal (coded, uint8 ([1 3 1 3 2 4 hex2dec('C1') hex2dec('40') 4])))
  error ('the installed sunvale_rows wrote %s', mat2str (coded));
end
try
  sunvale (f);
  error ('a call with one input returned');
catch err
  if (! strcmp (err.message, 'sunvale: Too few input arguments'))
    error ('unexpected error text: %s', err.message);
  end
end
text = help ('sunvale');
need = {'sunvale(FILENAME, DATA)', 'uint8', 'appending', 'count byte', ...
        'Too few input arguments', 'Class of data array must be uint8', ...
        'null character', 'No space left on device', 'Example:', 'DATA(:)', ...
        'permute(IMG, [2 3 1])', 'See also sunvale_decode, sunvale_rows.'};
for k = 1:numel (need)
  if (isempty (strfind (text, need{k})))
    error ('help sunvale does not mention \"%s\"', need{k});
  end
end
% The licence line and the suite come after the help block, not in it.
if (! isempty (regexp (text, 'SPDX|%!', 'once')))
  error ('help sunvale shows what follows the help block:\n%s', text);
end
help sunvale
pkg unload sunvale;
if (exist ('sunvale') != 0 || exist ('sunvale_decode') != 0 || exist ('sunvale_rows') != 0)
  error ('sunvale, sunvale_decode or sunvale_rows is still callable after pkg unload');
end
disp ('check_package: installed, loaded, called, unloaded; help read');
"

# demo sunvale writes its header and image and shows the bytes that came out.
run "
pkg load sunvale;
text = evalc ('demo sunvale');
disp (text);
need = {'header:       IMG 4x3', 'code:         C3 00 07 00 C2 C8 07 00 C2 C8 07', ...
        '12 bytes of image, 11 of code'};
for k = 1:numel (need)
  if (isempty (strfind (text, need{k})))
    error ('demo sunvale does not show \"%s\"', need{k});
  end
end
disp ('check_package: demo sunvale');
"

# A package installed with -local is removed with -local.
run "
pkg uninstall -local sunvale;
if (! isempty (pkg ('list', 'sunvale')))
  error ('sunvale is still listed after pkg uninstall -local');
end
disp ('check_package: pkg uninstall -local sunvale');
"

after=$(machine_lists)
[ "$after" = "$before" ] || {
    echo "check_package: the machine's package lists changed:" >&2
    printf 'before:\n%s\nafter:\n%s\n' "$before" "$after" >&2
    exit 1
}
echo "check_package: the machine's package lists untouched"
