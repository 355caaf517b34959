#!/usr/bin/env bash
# Checks of the builds that the main build does not show:
#  - the objects built for AVX2 keep their code to themselves in an unoptimised build too, where
#    the compiler leaves a copy of every inline function of a shared header in each object
#    (tests/build/avx2-objects.sh; only those objects are compiled here);
#  - the sources for aarch64 with the x86 paths off: the engine's output there the same to the bit
#    (under qemu), the family and the plug-in compiled, the stage loops on NEON's vector arithmetic
#    (scripts/compile-aarch64.sh, which takes the native build in BUILD_DIR, default build).
# Usage: check-builds.sh [BUILD_DIR_PREFIX] (default build-check)
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:-build-check}
jobs=${JOBS:-4}
for type in Debug; do
  dir="$prefix-$type"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DTARNEL_TESTS=OFF -DTARNEL_BENCH=OFF > "$dir.log" 2>&1 \
    || { cat "$dir.log"; exit 1; }
  cmake --build "$dir" --parallel "$jobs" --target tarnel_engine_avx2 tarnel_family_avx2
  echo "== $type build:"
  bash tests/build/avx2-objects.sh "$dir"
done
bash scripts/compile-aarch64.sh "$prefix-aarch64"
