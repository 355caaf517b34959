#!/usr/bin/env bash
# Times tarnel-render on a batch of 240 short stereo files (half a second each, 48 kHz, 16-bit
# WAV) one file at a time (-j 1), two at a time (-j 2) and one per core (-j $(nproc)), with
# hyperfine (Debian's package).
# Usage: [RUNS=5] [ARGS="--format mp3"] scripts/bench-render-jobs.sh [path/to/tarnel-render]
#        (default build/tools/tarnel-render; ARGS are added to both commands)
set -euo pipefail
cd "$(dirname "$0")/.."
tool="$(realpath "${1:-build/tools/tarnel-render}")"
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/home"
python3 - "$work/in" <<'PY'
import math, random, struct, sys, wave
random.seed(3)
fs, n = 48000, 24000
for k in range(240):
    frames = bytearray()
    for i in range(n):
        t = (i % 12000) / fs
        e = math.exp(-t / 0.04)
        v = e * (0.3 * math.sin(2 * math.pi * (60 + k) * t * (1 + 2 * e)) + 0.2 * (random.random() - 0.5))
        s = int(v * 32767)
        frames += struct.pack('<hh', s, s)
    with wave.open(f"{sys.argv[1]}/hit{k:03d}.wav", 'wb') as w:
        w.setnchannels(2); w.setsampwidth(2); w.setframerate(fs); w.writeframes(bytes(frames))
PY
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
jobs="1,2"
[ "$(nproc)" -gt 2 ] && jobs="$jobs,$(nproc)"
hyperfine --warmup 1 --runs "${RUNS:-5}" -L j "$jobs" \
  "'$tool' '$work'/in/*.wav -o '$work/out-{j}' -j {j} --thrack 60 --mode snare ${ARGS:-}"
