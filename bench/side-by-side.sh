#!/usr/bin/env bash
# Our LV2 plug-in beside Debian's open transient shapers in one host (build/bench/lv2_cost):
# instructions per stereo frame at block sizes 1 to 4096 with the fixed cost per block, then CPU
# time per second of audio, pinned to one CPU, the plug-ins alternating, three rounds.
#
#   bench/side-by-side.sh [BUILD_DIR] [CPU]
#
# Needs Debian's calf-plugins and mda-lv2 (and liblilv-dev for the host). TARNEL_LV2_DIR names the
# folder holding our bundle (default: the build's LV2 artefacts), TARNEL_URI its URI.
set -euo pipefail
build="${1:-build}"
cpu="${2:-$(( $(nproc) - 1 ))}"
host="$build/bench/lv2_cost"
[ -x "$host" ] || { echo "no $host: build the lv2_cost target (needs liblilv-dev)" >&2; exit 1; }
ours="$(realpath "${TARNEL_LV2_DIR:-$(ls -d "$build"/VA_Tarnel_artefacts/*/LV2 | head -1)}")"
uri="${TARNEL_URI:-https://velmora.audio/plugins/tarnel}"
export LV2_PATH="$ours:/usr/lib/lv2"
# The plug-ins never see the user's own files, nor a display (nothing here draws).
HOME="$(mktemp -d)"; XDG_CONFIG_HOME="$HOME/.config"; export HOME XDG_CONFIG_HOME
unset DISPLAY WAYLAND_DISPLAY
trap 'rm -rf "$HOME"' EXIT
exec "$host" --cpu "$cpu" --blocks 1,2,4,8,16,32,64,128,256,512,1024,2048,4096 \
  "ours-neutral@$uri" \
  "ours-typical@$uri,mode=1,amount=50,thrack=60,air=1" \
  "ours-every-stage@$uri,thrack=-100,amount=100,air=1,gainMatch=1,inGain=3,outGain=-2" \
  "calf-defaults@http://calf.sourceforge.net/plugins/TransientDesigner" \
  "mda-defaults@http://drobilla.net/plugins/mda/Transient"
