# SPDX-License-Identifier: MIT
# Sourced by the scripts that run pkg in a scratch folder: machine_lists prints
# the machine's own package lists (a checksum of each, or that it is missing),
# those in $scratch left out, so that a run can show it left them as they were.
# Needs $octave (the octave-cli to run) and $scratch.
machine_lists() {
    HOME="$scratch/home" LC_ALL=C "$octave" --norc --no-history --quiet --eval \
        "printf ('%s\n', pkg ('global_list'), pkg ('local_list'))" | while read -r f; do
        case "$f" in "$scratch"/*) continue ;; esac
        if [ -e "$f" ]; then cksum "$f"; else echo "no $f"; fi
    done
}
