#!/usr/bin/env bash
# Builds VA Tarnel, installs the VST3 bundle into ~/.vst3 (and the LV2 bundle into ~/.lv2), then
# loads the installed VST3 bundle as a host would and shows it at work.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target VA_Tarnel_VST3 VA_Tarnel_LV2 VA_Tarnel_Standalone tarnel-probe
cmake --install "$BUILD_DIR"
"$BUILD_DIR/tools/tarnel-probe" "$HOME/.vst3/VA Tarnel.vst3"
