#!/usr/bin/env bash
# The Standalone as a JACK client: starts a JACK server of its own with the dummy backend (no sound
# card), starts the Standalone (from BUILD_DIR, default build) under a virtual display with JACK
# chosen in its settings and Thrack up, and checks
#   - that its ports are on the server (jack_lsp: VA Tarnel:in_1, in_2, out_1, out_2),
#   - that a click track (jack_metro) sent into its inputs comes out of its outputs shaped as
#     tarnel-render shapes the same recorded clicks with the same settings (jack_rec records the
#     clicks and the Standalone's outputs in the same cycles; jack_check compares),
#   - that on its very first start (no settings at all) it chooses the running JACK server by
#     itself and plays its input: the clicks come out of it, not muted.
# Skipped, with the reason, where Debian's jackd2 is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
for tool in jackd jack_lsp jack_wait jack_metro jack_connect jack_rec; do
  command -v "$tool" >/dev/null || { echo "== JACK test skipped: $tool is not installed (Debian's jackd2)"; exit 0; }
done
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a bash "$0" "$@"
fi
standalone="$PWD/$BUILD_DIR/VA_Tarnel_artefacts/Release/Standalone/VA Tarnel"
render="$PWD/$BUILD_DIR/tools/tarnel-render"
check="$PWD/$BUILD_DIR/tests/jack/jack_check"
[ -x "$check" ] || cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target jack_check

work="$(mktemp -d "${TMPDIR:-/tmp}/va-tarnel-jack.XXXXXX")"
pids=()
cleanUp() {
  local pid
  for pid in ${pids[@]+"${pids[@]}"}; do kill "$pid" 2>/dev/null || true; done
  for pid in ${pids[@]+"${pids[@]}"}; do wait "$pid" 2>/dev/null || true; done
  # The server leaves a semaphore file per client behind, named after the server.
  rm -f /dev/shm/jack_sem.*_"$JACK_DEFAULT_SERVER"_*
  rm -rf "$work"
}
# A home of its own for the Standalone's settings, and a server of its own that meets no other.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_CONFIG_HOME"
export JACK_DEFAULT_SERVER="va-tarnel-test-$$"
trap cleanUp EXIT
export JACK_NO_AUDIO_RESERVATION=1

# The Standalone opens the JACK library at run time: it does not link it, and it starts where the
# library cannot be loaded (hidden here in a mount namespace of its own, where one can be made).
"$check" settings "$HOME/.config/VA Tarnel.settings" thrack=80 amount=30
if readelf -d "$standalone" | grep 'NEEDED.*libjack'; then
  echo "FAIL: the Standalone links libjack"
  exit 1
fi
echo "ok    the Standalone does not link libjack"
library="$(ldconfig -p | awk '$1 == "libjack.so.0" && found == "" { found = $NF } END { print found }')"
if [ -n "$library" ] && unshare -m true 2>/dev/null; then
  status=0
  unshare -m bash -c 'mount --bind /dev/null "$(realpath "$1")" && exec timeout 5 "$2"' _ "$library" "$standalone" \
    > "$work/nojack.log" 2>&1 || status=$?
  if [ "$status" -ne 124 ]; then
    echo "FAIL: without a loadable libjack the Standalone ended after less than 5 s (status $status)"
    cat "$work/nojack.log"
    exit 1
  fi
  echo "ok    without a loadable libjack the Standalone starts and runs (5 s, JACK chosen in its settings)"
else
  echo "skip  the Standalone without libjack: no mount namespace can be made here to hide the library"
fi

jackd --no-realtime -d dummy -r 48000 -p 1024 > "$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait --wait --timeout 20 > /dev/null 2>&1 || { cat "$work/jackd.log"; echo "FAIL: the JACK server did not start"; exit 1; }

# Written afresh: the run above may have stored the device it fell back to.
"$check" settings "$HOME/.config/VA Tarnel.settings" thrack=80 amount=30
# Starts the Standalone and waits for its four ports on the server.
startStandalone() {
  "$standalone" > "$work/standalone.log" 2>&1 &
  standalonePid=$!
  pids+=($standalonePid)
  ports=""
  for _ in $(seq 100); do
    ports="$(jack_lsp 2>/dev/null | grep '^VA Tarnel:')" || true
    [ "$(echo "$ports" | grep -c .)" -ge 4 ] && break
    sleep 0.2
  done
  echo "The Standalone's ports on the server:"
  echo "$ports" | sed 's/^/  /'
  expected=$'VA Tarnel:in_1\nVA Tarnel:in_2\nVA Tarnel:out_1\nVA Tarnel:out_2'
  if [ "$(echo "$ports" | sort)" != "$expected" ]; then
    echo "FAIL: expected the ports in_1, in_2, out_1 and out_2 of VA Tarnel"
    cat "$work/standalone.log"
    exit 1
  fi
}
startStandalone

jack_metro --name clicks --bpm 240 --frequency 110 --duration 60 --amplitude 0.5 > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do jack_lsp | grep '^clicks:' > /dev/null && break; sleep 0.2; done
jack_connect clicks:240_bpm "VA Tarnel:in_1"
jack_connect clicks:240_bpm "VA Tarnel:in_2"
jack_rec -f "$work/recording.wav" -d 6 -b 32 -B 1048576 clicks:240_bpm "VA Tarnel:out_1" "VA Tarnel:out_2" > /dev/null

"$check" dry "$work/recording.wav" "$work/dry.wav"
"$render" "$work/dry.wav" -o "$work/rendered.wav" --float --thrack 80 --amount 30 > /dev/null
"$check" compare "$work/recording.wav" "$work/rendered.wav"
echo "The Standalone played through JACK as tarnel-render renders"

# The first start: a home without any settings. The Standalone finds the running server, plays
# through it and leaves its input unmuted there (the person routes the ports).
kill "$standalonePid"
wait "$standalonePid" 2>/dev/null || true
for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q '^VA Tarnel' || break; sleep 0.2; done
export HOME="$work/first-home" XDG_CONFIG_HOME="$work/first-home/.config"
mkdir -p "$XDG_CONFIG_HOME"
startStandalone
jack_connect clicks:240_bpm "VA Tarnel:in_1"
jack_connect clicks:240_bpm "VA Tarnel:in_2"
jack_rec -f "$work/first.wav" -d 3 -b 32 -B 1048576 clicks:240_bpm "VA Tarnel:out_1" "VA Tarnel:out_2" > /dev/null
"$check" plays "$work/first.wav"
echo "On its first start the Standalone chose the JACK server and played its input"
