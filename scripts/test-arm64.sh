#!/usr/bin/env bash
# The 64-bit ARM build, tested on this amd64 machine under Debian's qemu-user (qemu-aarch64):
#   1. builds, with cmake/aarch64-linux-gnu.cmake, the test binaries run here and what they load
#      (the VST3 and LV2 bundles, tarnel-render) in BUILD_DIR_ARM64 (default build-arm64), and
#      checks that the stage loops use NEON's vector arithmetic (tests/build/neon-loops.sh);
#   2. runs the engine's, the family's, the processor's, the tools' and the host tests and the
#      editor tests emulated, side by side (the editor tests as arm64 clients of the native virtual
#      display: run this under xvfb-run, as CI does, or with DISPLAY set);
#   3. renders the demo loop with every stage on and in four further settings on ARM, natively and
#      on an emulated x86-64 processor without AVX (the baseline build of the loops): every file the
#      same to the byte, since the builds do the same arithmetic in the same order.
# BUILD_DIR (default build) is the native build whose tarnel-render is compared with. Emulation is
# slow (10 to 50 times), so the cases that only repeat, on many more settings, what the cases run
# here already cover are left to the native run (ARM_TESTS=all runs every case; the list is below).
# Skipped, with the reason, where the cross compiler or qemu-aarch64 is missing (scripts/deps.sh arm64).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
ARM="${BUILD_DIR_ARM64:-build-arm64}"
for tool in aarch64-linux-gnu-g++ qemu-aarch64 aarch64-linux-gnu-pkg-config; do
  command -v "$tool" > /dev/null || { echo "== ARM test skipped: $tool is not installed (scripts/deps.sh arm64)"; exit 0; }
done
# The multiarch arm64 C library with its own loader (see cmake/aarch64-linux-gnu.cmake).
emulator=(qemu-aarch64)

if [ ! -f "$ARM/build.ninja" ]; then # (a configure that failed leaves a cache but no build file)
  cmake -S . -B "$ARM" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
        -DTARNEL_BENCH=OFF
fi
binaries=(engine/engine_tests family/family_tests plugin/plugin_tests tools/tools_tests host/host_tests ui/ui_tests)
targets=(tarnel-render)
for b in "${binaries[@]}"; do targets+=("${b#*/}"); done
cmake --build "$ARM" --parallel "$(nproc)" --target "${targets[@]}"
echo "== the stage loops on NEON (aarch64-linux-gnu-objdump)"
failed=0
bash tests/build/neon-loops.sh "$ARM" || failed=1

# Left to the native run: two long tables (every setting, rate, layout and block length of the drum
# loop against the plain engine; every rate, range and capture of the pitch finder), three quarters
# of the emulated engine tests' time, whose units the cases beside them test here (the plain engine
# on single hits, the pitch finder's own cases), and the stress test of concurrent calls (what an
# emulator's threads interleave says nothing of a processor's). The jalv case cannot run: the
# jalv installed here is an amd64 program, which cannot load arm64 code.
skip_engine_tests="EngineReference.DrumLoopMatchesForEverySettingRateLayoutAndBlocking:PitchFinderReference.AnalysisMatchesThePlainFormForEveryRateRangeAndCapture"
skip_family_tests=""
skip_plugin_tests="ConcurrentStress.*"
skip_tools_tests=""
skip_host_tests="FactoryPresetFiles.JalvLoadsEachLv2Preset"
skip_ui_tests=""
[ "${ARM_TESTS:-}" != all ] || skip_engine_tests=""

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Never the real user's preference files.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME/.config"

echo "== emulated on aarch64: ${binaries[*]##*/} (side by side)"
start=$SECONDS
pids=()
for b in "${binaries[@]}"; do
  name="${b##*/}"
  skip="skip_$name"
  filter=()
  [ -n "${!skip}" ] && filter=(--gtest_filter="-${!skip}")
  # Each binary in a home of its own, as ctest gives them.
  mkdir -p "$work/$name-home/.config"
  HOME="$work/$name-home" XDG_CONFIG_HOME="$work/$name-home/.config" TARNEL_EMULATOR="${emulator[*]}" \
    "${emulator[@]}" "$ARM/tests/$b" --gtest_brief=1 "${filter[@]}" > "$work/$name.log" 2>&1 &
  pids+=($!)
done
for i in "${!binaries[@]}"; do
  name="${binaries[$i]##*/}"
  if wait "${pids[$i]}"; then
    echo "ok    $name: $(grep -E '^\[==========\] .* ran' "$work/$name.log" | tail -1 | sed 's/^\[==========\] //') (done at $((SECONDS - start)) s)"
  else
    echo "FAIL  $name"
    tail -60 "$work/$name.log" | sed 's/^/      /'
    failed=1
  fi
done

# The five settings of the renders compared across builds.
settings=(
  "--mode snare --thrack -60 --amount 80 --air --gain-match --in-gain 3 --out-gain -2"
  "--mode snare --air"
  "--mode toms --thrack -70"
  "--mode vox2 --amount 100 --air --gain-match"
  "--mode vox --thrack -100 --in-gain 6 --out-gain -4"
)
native="$BUILD_DIR/tools/tarnel-render"
if [ ! -x "$native" ]; then
  echo "FAIL  no native $native to compare with (build $BUILD_DIR first)"
  exit 1
fi
for i in "${!settings[@]}"; do
  # shellcheck disable=SC2206 # the settings are words
  s=(--demo ${settings[$i]} --float)
  "$native" "${s[@]}" -o "$work/x86-$i.wav" > /dev/null
  "${emulator[@]}" "$ARM/tools/tarnel-render" "${s[@]}" -o "$work/arm-$i.wav" > /dev/null
  same="natively on x86-64"
  cmp -s "$work/x86-$i.wav" "$work/arm-$i.wav" || same=""
  if [ -n "$same" ] && command -v qemu-x86_64 > /dev/null; then
    qemu-x86_64 -cpu Nehalem "$native" "${s[@]}" -o "$work/baseline-$i.wav" > /dev/null
    if cmp -s "$work/x86-$i.wav" "$work/baseline-$i.wav"; then same+=" and without AVX"; else same=""; fi
  fi
  if [ -n "$same" ]; then
    echo "ok    the demo loop, ${settings[$i]}: the same bytes on aarch64 as $same"
  else
    echo "FAIL  the demo loop renders differently on aarch64, ${settings[$i]}"
    failed=1
  fi
done
exit "$failed"
