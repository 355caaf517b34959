#!/usr/bin/env bash
# The build on a processor without AVX (an emulated Nehalem, through Debian's qemu-user): the loops
# built for AVX2 must never run there, nor any copy of a shared function the compiler made while
# building them. Runs the engine, family and processor tests under the emulator (the AVX2 cases
# skip themselves there; the presets' sound test, minutes under the emulator, runs natively only), then renders the demo loop with every stage on natively and emulated:
# the two files must be the same to the byte, as the two builds give the same results.
# Skipped, with the reason, where qemu-x86_64 is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
command -v qemu-x86_64 >/dev/null || { echo "== baseline-CPU test skipped: qemu-x86_64 is not installed (Debian's qemu-user)"; exit 0; }
cpu=(qemu-x86_64 -cpu Nehalem)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Never the real user's preference files.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"

failed=0
for t in engine/engine_tests family/family_tests "plugin/plugin_tests --gtest_filter=-ConcurrentStress.*:FactoryPresetSound.*"; do
  echo "== $t on an emulated processor without AVX"
  # shellcheck disable=SC2086 # the filter is a separate word
  if ! "${cpu[@]}" "$BUILD_DIR"/tests/$t --gtest_brief=1; then
    echo "FAILED: $t" >&2
    failed=1
  fi
done

render="$BUILD_DIR/tools/tarnel-render"
settings=(--demo --mode snare --thrack -60 --amount 80 --air --gain-match --in-gain 3 --out-gain -2 --float)
"$render" "${settings[@]}" -o "$work/native.wav" > /dev/null
"${cpu[@]}" "$render" "${settings[@]}" -o "$work/emulated.wav" > /dev/null
if cmp -s "$work/native.wav" "$work/emulated.wav"; then
  echo "== the demo loop, every stage on: the same bytes natively and without AVX"
else
  echo "FAILED: the demo loop renders differently without AVX" >&2
  failed=1
fi
exit "$failed"
