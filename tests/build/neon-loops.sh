#!/usr/bin/env bash
# The engine's stage loops built for aarch64 run on NEON's 128-bit registers: each function named
# below (the paired loops of the channel path, the block loop, the gain computer's targets) holds
# vector additions and multiplications (`fadd v0.4s, ...`, `fmul v1.2s, ...`), not scalar ones only,
# so no loop that is vectorised on x86-64 falls back to one sample at a time on ARM. Reads the
# engine library of an arm64 build with the cross binutils' objdump and prints, per function, its
# vector and scalar float additions and multiplications. Usage: neon-loops.sh BUILD_DIR
set -euo pipefail
build="$1"
library="$build/engine/libtarnel_engine.a"
objdump="${OBJDUMP:-aarch64-linux-gnu-objdump}"
command -v "$objdump" > /dev/null || { echo "$objdump is not installed (crossbuild-essential-arm64)"; exit 1; }
[ -f "$library" ] || { echo "no engine library in $build"; exit 1; }
if ! "$objdump" -f "$library" | grep -q "architecture: aarch64"; then
  echo "$library is not an aarch64 build: nothing to check"
  exit 0
fi

# Demangled names, as extended regular expressions matched against the whole function name.
loops=(
  '^thrack::channel_loops::runStretch\('
  '^void thrack::block_loops::.*runBlock<'
  '^thrack::block_loops::.*gainTargets\('
)

listing="$(mktemp)"
trap 'rm -f "$listing"' EXIT
# One line per function: vector count, scalar count, name.
"$objdump" -d --no-show-raw-insn -C "$library" | awk '
  /^[0-9a-f]+ <.*>:$/ { if (name != "") print vec + 0, sc + 0, name; name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name); vec = 0; sc = 0; next }
  /\tf(add|mul)\tv[0-9]+\./ { vec++ }
  /\tf(add|mul)\t[sd][0-9]+, / { sc++ }
  END { if (name != "") print vec + 0, sc + 0, name }' > "$listing"

failed=0
for loop in "${loops[@]}"; do
  found=0
  while read -r vec sc name; do
    found=1
    if [ "$vec" -gt 0 ]; then
      echo "ok    $vec vector and $sc scalar float additions and multiplications: $name"
    else
      echo "FAIL  no vector float arithmetic ($sc scalar): $name"
      failed=1
    fi
  done < <(awk '{ n = $0; sub(/^[0-9]+ [0-9]+ /, "", n); if (n ~ pattern) print }' pattern="$loop" "$listing")
  if [ "$found" -eq 0 ]; then
    echo "FAIL  no function matching $loop in $library (renamed? update the list in $0)"
    failed=1
  fi
done
exit "$failed"
