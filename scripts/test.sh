#!/usr/bin/env bash
# Builds everything and runs every test (under a virtual display, for the tests that need one).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
# ctest gives every test a HOME inside the build tree; this keeps the runner itself off the real one too.
export HOME="$PWD/$BUILD_DIR/test-home" XDG_CONFIG_HOME="$PWD/$BUILD_DIR/test-home/.config"
mkdir -p "$HOME"
xvfb-run -a ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
