#!/usr/bin/env bash
# Builds the tests against a JUCE source tree instead of Debian's JUCE package and runs every test.
#   scripts/test-with-juce.sh /path/to/JUCE            (a JUCE checkout or unpacked release)
#   scripts/test-with-juce.sh /path/to/JUCE-8.0.12.tar.gz
# A tarball is unpacked inside the build folder (BUILD_DIR, default build-juce), nowhere else.
set -euo pipefail
source="$(realpath "$1")"
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR="${BUILD_DIR:-build-juce}"
mkdir -p "$BUILD_DIR"
if [ -f "$source" ]; then
  tree="$PWD/$BUILD_DIR/juce-source"
  if [ ! -f "$tree/.unpacked-from" ] || [ "$(cat "$tree/.unpacked-from")" != "$source" ]; then
    rm -rf "$tree" && mkdir -p "$tree"
    tar -xzf "$source" -C "$tree" --strip-components=1
    echo "$source" > "$tree/.unpacked-from"
  fi
  source="$tree"
fi
# The benchmarks are left out: the tests do not need them.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJUCE_SOURCE_DIR="$source" -DTARNEL_BENCH=OFF
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
export HOME="$PWD/$BUILD_DIR/test-home" XDG_CONFIG_HOME="$PWD/$BUILD_DIR/test-home/.config"
mkdir -p "$HOME"
xvfb-run -a ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
