#!/usr/bin/env bash
# The sources for aarch64 (Debian's g++-aarch64-linux-gnu), with the x86 paths off: the engine is
# built and linked with a small renderer (tests/engine/render) and run under qemu-aarch64, where it
# must give the same samples to the bit as the baseline build here, and so must the I/O stage's
# loops (K-weighting, meter statistics, gain ramps, true peak: tests/family/render); the family's
# and the plug-in's own sources are compiled (with the compile commands of the native build in
# BUILD_DIR, for the framework's settings), and their stage loops checked for NEON's vector arithmetic
# (tests/build/neon-loops.sh). The whole arm64 product is not built here.
# Skipped, with the reason, where the cross compiler or qemu-aarch64 is missing.
# Usage: compile-aarch64.sh OUT_DIR (BUILD_DIR: the native build, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-aarch64}
BUILD_DIR="${BUILD_DIR:-build}"
cxx=aarch64-linux-gnu-g++
command -v "$cxx" >/dev/null || { echo "== aarch64 build skipped: $cxx is not installed (crossbuild-essential-arm64)"; exit 0; }
rm -rf "$out/engine" "$out/family"
mkdir -p "$out/engine" "$out/family"
out=$(cd "$out" && pwd)
jobs=${JOBS:-4}
flags=(-std=gnu++17 -O2 -ffp-contract=off -DFAMILY_BASELINE_ONLY=1 -Wall -Wextra -Werror -I.)

echo "== the engine for aarch64"
printf '%s\n' engine/*.cpp engine/fast/*.cpp | xargs -P "$jobs" -I{} sh -c "$cxx ${flags[*]} -c {} -o $out/engine/\$(basename {}).o"
"$cxx" "${flags[@]}" tests/engine/render/EngineRender.cpp "$out"/engine/*.o -o "$out/engine_render"

if command -v qemu-aarch64 >/dev/null && [ -x "$BUILD_DIR/tests/engine/engine_render" ]; then
  "$BUILD_DIR/tests/engine/engine_render" --write-input "$out/input.f32"
  "$BUILD_DIR/tests/engine/engine_render" "$out/input.f32" "$out/x86_64.f32"
  qemu-aarch64 -L /usr/aarch64-linux-gnu "$out/engine_render" "$out/input.f32" "$out/aarch64.f32"
  if cmp -s "$out/x86_64.f32" "$out/aarch64.f32"; then
    echo "== the engine on aarch64 (emulated): the same samples as the x86-64 baseline build"
  else
    echo "FAILED: the engine renders differently on aarch64" >&2
    exit 1
  fi
else
  echo "== aarch64 run skipped: qemu-aarch64 or $BUILD_DIR/tests/engine/engine_render is missing"
fi

echo "== the I/O stage's loops for aarch64"
"$cxx" "${flags[@]}" tests/family/render/LoopsRender.cpp family/TruePeak.cpp -o "$out/family_render"
if command -v qemu-aarch64 >/dev/null && [ -x "$BUILD_DIR/tests/family/family_render" ] && [ -f "$out/input.f32" ]; then
  "$BUILD_DIR/tests/family/family_render" "$out/input.f32" "$out/family-x86_64.bin"
  qemu-aarch64 -L /usr/aarch64-linux-gnu "$out/family_render" "$out/input.f32" "$out/family-aarch64.bin"
  if cmp -s "$out/family-x86_64.bin" "$out/family-aarch64.bin"; then
    echo "== the I/O stage's loops on aarch64 (emulated): the same results as the x86-64 baseline build"
  else
    echo "FAILED: the I/O stage's loops give different results on aarch64" >&2
    exit 1
  fi
else
  echo "== aarch64 run of the I/O stage's loops skipped: qemu-aarch64 or $BUILD_DIR/tests/family/family_render is missing"
fi

echo "== the family's and the plug-in's sources for aarch64"
[ -f "$BUILD_DIR/build.ninja" ] || { echo "no native build in $BUILD_DIR to take the compile commands from" >&2; exit 1; }
ninja -C "$BUILD_DIR" -t commands VA_Tarnel | grep -E " -c $PWD/(family|plugin)/[A-Za-z]+\.cpp\$" | grep -v 'Avx2\.cpp$' \
  | sed -E "s#^[^ ]*c\\+\\+ #$cxx -DFAMILY_BASELINE_ONLY=1 #; s# -MD -MT [^ ]+ -MF [^ ]+##; s# -o [^ ]+ -c ($PWD/[a-z]+/([A-Za-z]+)\\.cpp)\$# -o $out/family/\\2.o -c \\1#" \
  > "$out/commands"
[ -s "$out/commands" ] || { echo "no compile commands found in $BUILD_DIR" >&2; exit 1; }
(cd "$BUILD_DIR" && xargs -P "$jobs" -d '\n' -I{} bash -c '{}' < "$out/commands") 2>&1 | grep -v '^$' || true
count=$(ls "$out"/family/*.o 2>/dev/null | wc -l)
expected=$(wc -l < "$out/commands")
[ "$count" -eq "$expected" ] || { echo "FAILED: $count of $expected family and plug-in sources compiled for aarch64" >&2; exit 1; }
echo "== $count family and plug-in sources compiled for aarch64"

echo "== the stage loops on NEON (aarch64-linux-gnu-objdump)"
bash tests/build/neon-loops.sh "$out"
