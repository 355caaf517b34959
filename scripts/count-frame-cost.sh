#!/usr/bin/env bash
# Instructions per stereo frame inside the processor's processBlock, as build/bench/frame_cost
# counts them under callgrind (48 kHz drum loop, 64-sample blocks, neutral / thrack -100 / every
# stage on), counted instead under qemu-user (scripts/count-instructions.sh --toggled, between the
# benchmark's own callgrind toggles), so that builds valgrind cannot run are counted the same way:
# the arm64 build, and the x86-64 build on an emulated processor without AVX (its baseline loops)
# and with AVX2. For the record, not a test (a few minutes); the x86-64 figures can be set beside
# frame_cost's own. Needs frame_cost in both builds (the arm64 one configured with TARNEL_BENCH=ON).
#   scripts/count-frame-cost.sh [BUILD_DIR [BUILD_DIR_ARM64]]      (default build, build-arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
native="${1:-build}/bench/frame_cost"
arm="${2:-build-arm64}/bench/frame_cost"
for f in "$native" "$arm"; do
  [ -x "$f" ] || { echo "no $f: build the frame_cost target there" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME/.config"
frames=96000 # the counted blocks: 2 s at 48 kHz

settings=(neutral thrack-100 everything)
builds=("aarch64 (NEON)|qemu-aarch64|$arm" "x86-64 baseline|qemu-x86_64 -cpu Nehalem|$native"
        "x86-64 AVX2|qemu-x86_64 -cpu max|$native")
printf '%-16s' ""; for s in "${settings[@]}"; do printf '%12s' "$s"; done; echo
for b in "${builds[@]}"; do
  IFS='|' read -r name qemu program <<< "$b"
  printf '%-16s' "$name"
  for s in "${settings[@]}"; do
    # shellcheck disable=SC2086 # the emulator's options are words
    count="$(scripts/count-instructions.sh --toggled $qemu "$program" --run "$s" 2> "$work/log")" || { cat "$work/log" >&2; exit 1; }
    grep -q "^3000 toggles" "$work/log" || { echo; echo "unexpected toggles:" >&2; cat "$work/log" >&2; exit 1; }
    awk -v n="$count" -v f="$frames" 'BEGIN { printf "%12.1f", n / f }'
  done
  echo
done
