#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the package tarball the way a new user would, in a scratch home so that
# nothing of this machine's Octave set-up is touched, then, in a fresh Octave,
# loads it, calls sunvale and reads its help.
#
#     octave/check_package.sh TARBALL
set -eu
[ $# -eq 1 ] || { echo "usage: octave/check_package.sh TARBALL" >&2; exit 2; }
tarball=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
octave=${OCTAVE_CLI:-octave-cli}
command -v "$octave" >/dev/null 2>&1 || {
    echo "check_package: $octave not found; install octave and liboctave-dev" >&2
    exit 1
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/home"
# A scratch home holds the user's package list and folder; -local keeps the install
# there even when this runs as root, where pkg would otherwise install globally.
run() {
    (cd "$scratch" && HOME="$scratch/home" LC_ALL=C "$octave" --norc --no-history --quiet \
        --eval "$1")
}
run "pkg install -local '$tarball'"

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
try
  sunvale (f);
  error ('a call with one input returned');
catch err
  if (! strcmp (err.message, 'sunvale: Too few input arguments'))
    error ('unexpected error text: %s', err.message);
  end
end
text = help ('sunvale');
need = {'sunvale (FILENAME, DATA)', 'uint8', 'appending', 'count byte', ...
        'Too few input arguments', 'Class of data array must be uint8', ...
        'null character', 'No space left on device', 'Example:'};
for k = 1:numel (need)
  if (isempty (strfind (text, need{k})))
    error ('help sunvale does not mention \"%s\"', need{k});
  end
end
help sunvale
pkg unload sunvale;
if (exist ('sunvale') != 0)
  error ('sunvale is still callable after pkg unload');
end
disp ('check_package: installed, loaded, called, unloaded; help read');
"
