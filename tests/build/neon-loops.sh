#!/usr/bin/env bash
# The stage loops built for aarch64 run on NEON's 128-bit registers: each loop named below holds
# vector additions and multiplications (`fadd v0.4s, ...`, `fmul v1.2d, ...`), not scalar ones
# only, so no loop that is vectorised on x86-64 falls back to one sample at a time on ARM. The
# engine's: the paired loop of the channel path (engine/fast/ChannelLoops.h; the wide loops of
# ChannelLoopsWide.h and ChannelShapersWide.h are the AVX2 build's arrangement of the same stages
# and are not built for aarch64), the block loop with the detector's and the pitch finder's
# followers (BlockRun.h, Followers.h, inlined there), the gain computer's targets with their
# logarithms and powers, and the pitch finder's correlation; the family's: the I/O stage's
# K-weighting, meter and gain loops and the true-peak kernel. Reads the objects of an arm64 build
# with the cross binutils' objdump and prints, per function, its vector and scalar float additions
# and multiplications.
# Usage: neon-loops.sh BUILD_DIR  (a CMake build for aarch64, or scripts/compile-aarch64.sh's output)
set -euo pipefail
build="$1"
objdump="${OBJDUMP:-aarch64-linux-gnu-objdump}"
command -v "$objdump" > /dev/null || { echo "$objdump is not installed (crossbuild-essential-arm64)"; exit 1; }

# The engine library of a CMake build, or the objects of compile-aarch64.sh; the family's likewise.
shopt -s nullglob
engine=("$build/engine/libtarnel_engine.a")
[ -f "${engine[0]}" ] || engine=("$build"/engine/*.o)
family=("$build"/CMakeFiles/VA_Tarnel.dir/family/*.o)
[ "${#family[@]}" -gt 0 ] || family=("$build"/family/*.o)
[ "${#engine[@]}" -gt 0 ] && [ -f "${engine[0]}" ] || { echo "no engine objects in $build"; exit 1; }
[ "${#family[@]}" -gt 0 ] || { echo "no family objects in $build"; exit 1; }
if ! "$objdump" -f "${engine[0]}" | grep -q "architecture: aarch64"; then
  echo "${engine[0]} is not an aarch64 build: nothing to check"
  exit 0
fi

# What each loop is, and its functions: an extended regular expression matched against the whole
# demangled name; every function it matches must hold vector arithmetic, and one at least must be
# there (the optimiser may inline the logarithms into the targets, or not).
loops=(
  'the paired channel loop|^thrack::channel_loops::runStretch\('
  'the block loop and its followers|^void thrack::block_loops::.*runBlock<'
  'the gain targets and their logarithms|^thrack::block_loops::.*gainTargets\(|log10Stretch<'
  'the powers of the gain targets|^thrack::[a-z0-9_]+::pow10Stretch\('
  'the correlation|^thrack::baseline::correlate\('
  'the K-weighting loop|^family::IoStage::Weigher::power\('
  'the meter loop|^family::IoStage::feedMeter\('
  'the gain loops|^family::IoStage::rampGain(Away)?\('
  'the true-peak kernel|^family::TruePeak::blockPeak\(float const\*, int, family::TruePeak::Kernel\)$'
)

listing="$(mktemp)"
trap 'rm -f "$listing"' EXIT
# One line per function: vector count, scalar count, name. The parts the compiler splits off a
# function (`[clone .part.0]`, `.constprop.0`) count as the function's own.
"$objdump" -d --no-show-raw-insn -C "${engine[@]}" "${family[@]}" | awk '
  function flush() { if (name != "") { vec[name] += v; sc[name] += s } }
  /^[0-9a-f]+ <.*>:$/ { flush(); name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name); sub(/( \[clone [^]]*\])+$/, "", name); v = 0; s = 0; next }
  /\tf(add|mul)\tv[0-9]+\./ { v++ }
  /\tf(add|mul)\t[sd][0-9]+, / { s++ }
  END { flush(); for (n in vec) print vec[n], sc[n], n }' > "$listing"

failed=0
for entry in "${loops[@]}"; do
  what="${entry%%|*}" loop="${entry#*|}"
  found=0
  while read -r vec sc name; do
    found=1
    if [ "$vec" -gt 0 ]; then
      printf 'ok    %-38s %4d vector, %4d scalar float additions and multiplications: %s\n' "$what" "$vec" "$sc" "$name"
    else
      echo "FAIL  $what: no vector float arithmetic ($sc scalar): $name"
      failed=1
    fi
  done < <(awk '{ n = $0; sub(/^[0-9]+ [0-9]+ /, "", n); if (n ~ pattern) print }' pattern="$loop" "$listing" | sort -u)
  if [ "$found" -eq 0 ]; then
    echo "FAIL  $what: no function matching $loop (renamed? update the list in $0)"
    failed=1
  fi
done
exit "$failed"
