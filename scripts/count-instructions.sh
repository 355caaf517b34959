#!/usr/bin/env bash
# Counts the instructions a program runs under Debian's qemu-user, for builds valgrind cannot run
# (the arm64 build on an x86-64 machine): qemu logs each block of guest code it translates with its
# instructions (-d in_asm) and each block it runs (-d exec, unchained so that every run is logged);
# the count is the sum, over the blocks run, of their instructions. Debian's qemu ships no TCG
# plugin (no libinsn.so), hence the logs, read as they are written (a pipe, not a file).
#   scripts/count-instructions.sh [--toggled] QEMU [QEMU OPTIONS] PROGRAM [ARGS...]
# e.g. qemu-aarch64 PROGRAM, qemu-x86_64 -cpu Nehalem PROGRAM. With --toggled only what runs
# between valgrind's CALLGRIND_TOGGLE_COLLECT requests is counted, as callgrind counts it: the
# requests are marker instructions that do nothing on a processor (`orr x10, x10, x10` on aarch64,
# `xchg %rbx, %rbx` on x86-64), which the count switches at (build/bench/frame_cost --run).
# Prints the count on the standard output (the program's own output goes to the standard error).
set -euo pipefail
toggled=0
[ "${1:-}" = --toggled ] && { toggled=1; shift; }
[ $# -ge 2 ] || { echo "usage: $0 [--toggled] QEMU [QEMU OPTIONS] PROGRAM [ARGS...]" >&2; exit 2; }
qemu="$1"
shift
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkfifo "$work/log"
awk -v toggled="$toggled" '
  function key(hex) { sub(/^0x/, "", hex); sub(/:$/, "", hex); sub(/^0+/, "", hex); return hex }
  BEGIN { on = ! toggled }
  /^IN:/ { block = 1; first = ""; n = 0; marker = 0; next }
  block && /^0x[0-9a-f]+:/ {
    if (first == "") first = key($1)
    n++
    if (/orr +x10, x10, x10/ || /xchgq? +%rbx, ?%rbx/) marker = n
    next
  }
  block && /^$/ { if (first != "") { size[first] = n; mark[first] = marker }; block = 0; next }
  /^Trace / {
    split($4, f, "/"); pc = key(f[2])
    if (! (pc in size)) { unknown++; next }
    if (! toggled || mark[pc] == 0) { if (on) total += size[pc]; next }
    # a block holding the toggle: the part before it counts if the count was on, after it if off
    if (on) total += mark[pc]; else total += size[pc] - mark[pc]
    on = ! on; toggles++
    next
  }
  END {
    if (unknown > 0) printf "%d blocks run without their translation in the log\n", unknown > "/dev/stderr"
    if (toggled) printf "%d toggles\n", toggles > "/dev/stderr"
    printf "%.0f\n", total
  }' "$work/log" > "$work/count" &
counter=$!
status=0
"$qemu" -d in_asm,exec,nochain -D "$work/log" "$@" >&2 || status=$?
wait "$counter"
cat "$work/count"
exit "$status"
