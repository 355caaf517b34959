#!/usr/bin/env bash
# Instructions per stereo frame of tarnel-render on 64-sample blocks of the 48 kHz demo drum loop,
# counted under qemu-user (scripts/count-instructions.sh), for the arm64 build and for the x86-64
# build on an emulated processor without AVX (the baseline loops) and with AVX2: the same count for
# every build, where valgrind (build/bench/frame_cost) runs only the native one. Two renders per
# build and setting, of 1 s and of 3 s of the loop; their difference over the 96000 frames between
# leaves out the start and the end. It includes what tarnel-render does per frame besides
# processBlock (reading and writing 24-bit samples), so its figures are a little above frame_cost's.
# For the record, not a test: a few minutes.
#   scripts/count-frame-cost.sh [BUILD_DIR [BUILD_DIR_ARM64]]      (default build, build-arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
native="${1:-build}/tools/tarnel-render"
arm="${2:-build-arm64}/tools/tarnel-render"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME/.config"

# The demo loop as it goes in (bypassed, without the look-ahead's delay), cut to 1 s and 3 s.
"$native" --demo --bypass --raw --bits 24 -o "$work/loop.wav" > /dev/null
python3 - "$work" <<'PY'
import sys, wave
work = sys.argv[1]
with wave.open(f"{work}/loop.wav") as w:
    params, frames = w.getparams(), w.readframes(w.getnframes())
step = params.sampwidth * params.nchannels
for seconds in (1, 3):
    n = int(seconds * params.framerate)
    assert n * step <= len(frames), "the demo loop is shorter than 3 s"
    with wave.open(f"{work}/loop{seconds}.wav", "wb") as o:
        o.setparams(params)
        o.writeframes(frames[: n * step])
PY

settings=("neutral|" "thrack-100|--thrack -100"
          "everything|--thrack -100 --amount 100 --air --gain-match --in-gain 3 --out-gain -2")
builds=("aarch64|qemu-aarch64|$arm" "x86-64 baseline|qemu-x86_64 -cpu Nehalem|$native" "x86-64 AVX2|qemu-x86_64 -cpu max|$native")
printf '%-16s' "" ; for s in "${settings[@]}"; do printf '%14s' "${s%%|*}"; done; echo
for b in "${builds[@]}"; do
  IFS='|' read -r name qemu program <<< "$b"
  printf '%-16s' "$name"
  for s in "${settings[@]}"; do
    # shellcheck disable=SC2086 # the options are words
    counts=()
    for seconds in 1 3; do
      counts+=("$(scripts/count-instructions.sh $qemu "$program" "$work/loop$seconds.wav" -o "$work/out.wav" \
                  --block 64 ${s#*|} 2> "$work/log")") || { cat "$work/log" >&2; exit 1; }
    done
    awk -v a="${counts[0]}" -v b="${counts[1]}" 'BEGIN { printf "%14.1f", (b - a) / 96000 }'
  done
  echo
done
