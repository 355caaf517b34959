#!/usr/bin/env bash
# Builds the project with clang under the sanitizers, each in a build folder of its own, and runs:
#   address  every test under AddressSanitizer + UndefinedBehaviorSanitizer (leaks checked, the
#            first finding stops the run), in build-asan; the fuzz targets are built there too
#   thread   the tests that run threads against each other, under ThreadSanitizer, in build-tsan
#   fuzz     each fuzz target over its seed corpus for FUZZ_SECONDS (default 30) seconds, from the
#            address build (the corpus grows in build-asan/fuzz-corpus, the seeds stay as they are)
# Usage: scripts/sanitize.sh [address] [thread] [fuzz]      (all three when none is named)
# Every stage and fuzz target named runs even when an earlier one fails; a summary line for each
# ends the log, and the script exits non-zero when any failed. A fuzz target's findings (crash-*,
# leak-*, timeout-*, slow-unit-*, oom-*) are written to build-asan/fuzz-artifacts/<target>/.
# Needs clang and libclang-rt-14-dev (scripts/deps.sh installs the rest).
set -uo pipefail
cd "$(dirname "$0")/.."
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(address thread fuzz)
JOBS="${JOBS:-$(nproc)}"
supp="$PWD/scripts/sanitizers"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# One configuration per sanitizer: optimised for speed but with frames kept for the reports, no
# benchmarks. Arguments: build folder, compiler flags, linker flags, further CMake options.
configure() {
  local dir="$1" flags="$2" linkFlags="$3"
  shift 3
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
        -DCMAKE_EXE_LINKER_FLAGS="$linkFlags" -DCMAKE_SHARED_LINKER_FLAGS="$linkFlags" -DCMAKE_MODULE_LINKER_FLAGS="$linkFlags" \
        -DTARNEL_BENCH=OFF "$@"
}

# The targets ctest runs (each case is named <binary>.<Suite>.<Case>, or <binary>_NOT_BUILT before
# the binary exists), which bring the bundles and tools they use; a test that runs one of these
# binaries another way has no target of its own.
test_targets() {
  cmake --build "$1" --target help | sed -n 's/^\([A-Za-z0-9_.-]*\): phony$/\1/p' > "$1/targets.txt"
  ctest --test-dir "$1" -N | awk '/Test +#[0-9]+:/ { sub(/_NOT_BUILT$/, "", $3); sub(/\..*/, "", $3); print $3 }' \
    | sort -u | grep -Fx -f "$1/targets.txt"
}

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"

# Tests never see the real user's files (ctest gives each test a HOME in the build tree as well).
run_tests() {
  local dir="$1"
  shift
  export HOME="$PWD/$dir/test-home" XDG_CONFIG_HOME="$PWD/$dir/test-home/.config"
  mkdir -p "$HOME"
  xvfb-run -a "$@"
}

summary=()
failed=0
# Records a line for the summary; a second argument other than 0 marks a failure.
report() {
  summary+=("$1")
  [ "${2:-0}" -eq 0 ] || failed=1
}

# The temporary folders the fuzz targets make (their home folder among them) go into one folder
# per run, removed afterwards however the run ended: a crash ends the target without its own
# clean-up.
fuzz_tmp=""
trap '[ -z "$fuzz_tmp" ] || rm -rf "$fuzz_tmp"' EXIT

# One fuzz target over its corpus. Arguments: name, longest input in bytes, seconds.
fuzz_one() {
  local name="$1" maxLen="$2" seconds="$3"
  local corpus="build-asan/fuzz-corpus/$name" artifacts="build-asan/fuzz-artifacts/$name"
  local log="build-asan/fuzz-$name.log" binary="build-asan/fuzz/${name}_fuzzer"
  if [ ! -x "$binary" ]; then
    report "fuzz $name: FAILED, $binary was not built (the address stage builds it)" 1
    return
  fi
  mkdir -p "$corpus" "$artifacts"
  fuzz_tmp="$(mktemp -d "$PWD/build-asan/fuzz-tmp.XXXXXX")"
  echo "== ${name}_fuzzer for $seconds s (log in $log)"
  # The framework's assertion messages (on in this build) about the damaged input it is handed
  # are left out of the log: hundreds a second, and no finding of ours.
  ( export TMPDIR="$fuzz_tmp"
    run_tests build-asan "$binary" -max_total_time="$seconds" -print_final_stats=1 \
      -timeout=10 -dict=fuzz/xml.dict -max_len="$maxLen" -artifact_prefix="$artifacts/" "$corpus" "fuzz/corpus/$name" 2>&1 \
      | { grep -v '^JUCE Assertion failure in ' || true; } | tee "$log"
    exit "${PIPESTATUS[0]}" )
  local rc=$?
  rm -rf "$fuzz_tmp"
  fuzz_tmp=""
  local runs cov found
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  [ -n "$runs" ] || runs="$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -n 1)"
  cov="$(sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/\1 edges, \2 features/p' "$log" | tail -n 1)"
  found="$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tr '\n' ' ')"
  found="${found% }"
  if [ "$rc" -eq 0 ]; then
    report "fuzz $name: passed, ${runs:-?} executions in $seconds s, coverage ${cov:-?}, no crash"
  else
    report "fuzz $name: FAILED (exit $rc) after ${runs:-?} executions, coverage ${cov:-?}; input: ${found:-none written}" 1
  fi
}

for step in "${steps[@]}"; do
  case "$step" in
    address)
      # fuzzer-no-link: the same objects serve the tests and the fuzz targets. The runtime is the
      # shared one, so that the plug-in bundles (shared objects the host tests load) link to it too.
      flags="-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer"
      if ! configure build-asan "$flags" "$flags -shared-libasan -Wl,-rpath,$(clang -print-resource-dir)/lib/linux" -DTARNEL_FUZZ=ON -DTARNEL_FRAMEWORK_CHECKS=ON \
         || ! cmake --build build-asan --parallel "$JOBS" --target $(test_targets build-asan) state_fuzzer preferences_fuzzer; then
        report "address: FAILED to build" 1
        continue
      fi
      ( run_tests build-asan ctest --test-dir build-asan --output-on-failure -j "$JOBS" 2>&1 | tee build-asan/ctest.log
        exit "${PIPESTATUS[0]}" )
      rc=$?
      line="$(grep -E '^[0-9]+% tests passed' build-asan/ctest.log | tail -n 1)"
      if [ "$rc" -eq 0 ]; then
        report "address: passed, ${line:-ctest passed}"
      else
        report "address: FAILED, ${line:-ctest failed}: $(sed -nE 's/^[[:space:]]*[0-9]+ - (.*)$/\1/p' build-asan/ctest.log | tr '\n' ' ')" 1
      fi
      ;;
    thread)
      if ! configure build-tsan "-fsanitize=thread -fno-omit-frame-pointer" "-fsanitize=thread" \
         || ! cmake --build build-tsan --parallel "$JOBS" --target plugin_tests; then
        report "thread: FAILED to build" 1
        continue
      fi
      if ( run_tests build-tsan build-tsan/tests/plugin/plugin_tests --gtest_brief=1 --gtest_filter='ConcurrentStress.*' ); then
        report "thread: passed (ConcurrentStress.*)"
      else
        report "thread: FAILED (ConcurrentStress.*)" 1
      fi
      ;;
    fuzz)
      seconds="${FUZZ_SECONDS:-30}"
      # Preference files get room beyond the 8192 bytes the XML reader first looks at.
      fuzz_one state 8192 "$seconds"
      fuzz_one preferences 16384 "$seconds"
      ;;
    *)
      report "unknown step: $step (address, thread or fuzz)" 2
      ;;
  esac
done

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
