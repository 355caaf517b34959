#!/usr/bin/env bash
# Builds VA Tarnel, installs the VST3 bundle into ~/.vst3 (and the LV2 bundle into ~/.lv2) with the
# factory presets for both, the Standalone and the tools into ~/.local, then loads the installed VST3
# bundle as a host would and shows it at work.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR="${BUILD_DIR:-build}"
# The install folders follow the HOME of this run, not that of whoever configured the build first.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTARNEL_VST3_DIR="$HOME/.vst3" -DTARNEL_LV2_DIR="$HOME/.lv2" -DCMAKE_INSTALL_PREFIX="$HOME/.local" \
      -DTARNEL_VST3_PRESET_DIR="$HOME/.vst3/presets/Velmora Audio/VA Tarnel"
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target VA_Tarnel_VST3 VA_Tarnel_LV2 VA_Tarnel_Standalone tarnel-probe tarnel-render tarnel-snapshot \
      tarnel_factory_presets tarnel-icons tarnel-man
cmake --install "$BUILD_DIR"
echo
echo "== What a VST3 host sees of the installed bundle"
"$BUILD_DIR/tools/tarnel-probe" "$HOME/.vst3/VA Tarnel.vst3"
echo
echo "== A generated drum loop through the plug-in's audio path (tarnel-render --demo)"
"$BUILD_DIR/tools/tarnel-render" --demo -o "$BUILD_DIR/demo.wav"
echo
echo "Installed: $HOME/.vst3/VA Tarnel.vst3 and $HOME/.lv2/VA Tarnel.lv2"
echo "Factory presets: $HOME/.vst3/presets/Velmora Audio/VA Tarnel (VST3) and $HOME/.lv2/VA Tarnel Presets.lv2 (LV2);"
echo "  your host lists them in its preset menu, and \"$BUILD_DIR/tools/tarnel-render --list-presets\" prints them"
echo "Standalone app: $HOME/.local/bin/va-tarnel (and in the desktop's menu); tools: $HOME/.local/bin"
