#!/usr/bin/env bash
# Counts the instructions a program runs under Debian's qemu-user, for builds valgrind cannot run
# (the arm64 build on an x86-64 machine): qemu logs each block of guest code it translates with its
# instructions (-d in_asm) and each block it runs (-d exec, unchained so that every run is logged);
# the count is the sum, over the blocks run, of their instructions. Debian's qemu ships no TCG
# plugin (no libinsn.so), hence the logs, read as they are written (a pipe, not a file).
#   scripts/count-instructions.sh qemu-aarch64 PROGRAM [ARGS...]
#   scripts/count-instructions.sh qemu-x86_64 PROGRAM [ARGS...]
# Prints the count on the standard output (the program's own output goes to the standard error).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 QEMU PROGRAM [ARGS...]" >&2; exit 2; }
qemu="$1"
shift
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkfifo "$work/log"
awk '
  function key(hex) { sub(/^0x/, "", hex); sub(/:$/, "", hex); sub(/^0+/, "", hex); return hex }
  /^IN:/ { block = 1; first = ""; n = 0; next }
  block && /^0x[0-9a-f]+:/ { if (first == "") first = key($1); n++; next }
  block && /^$/ { if (first != "") size[first] = n; block = 0; next }
  /^Trace / { split($4, f, "/"); runs[key(f[2])]++; next }
  END {
    total = 0; unknown = 0
    for (pc in runs) { if (pc in size) total += runs[pc] * size[pc]; else unknown += runs[pc] }
    if (unknown > 0) printf "%d blocks run without their translation in the log\n", unknown > "/dev/stderr"
    printf "%.0f\n", total
  }' "$work/log" > "$work/count" &
counter=$!
status=0
"$qemu" -d in_asm,exec,nochain -D "$work/log" "$@" >&2 || status=$?
wait "$counter"
cat "$work/count"
exit "$status"
