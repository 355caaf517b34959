#!/usr/bin/env bash
# The objects built for AVX2 (every *Avx2.cpp) share no code with the rest of the build: their only
# functions seen by the linker are their own entry points (the engine's in thrack::avx2::, the
# family's named ...Avx2), and no inline function of a header shared with the baseline build is
# left there as a weak copy. The linker keeps one copy of such a function for the whole program,
# and if it kept the AVX2 one, a processor without AVX2 would run AVX2 instructions in the baseline
# build. The build keeps them apart at any optimisation level (cmake/own-code.sh); this checks it.
# Usage: avx2-objects.sh BUILD_DIR
set -euo pipefail
objects=()
while IFS= read -r -d '' o; do objects+=("$o"); done < <(find "$1" -name '*Avx2.cpp.o' -print0)
if [ ${#objects[@]} -eq 0 ]; then
  echo "no AVX2 objects under $1 (a build without them has nothing to check)"
  exit 0
fi
failed=0
for o in "${objects[@]}"; do
  # Code the linker sees: T (global) and W (weak) text symbols; weak data (V: the sanitizers' type
  # records) is no code.
  while read -r _ kind name; do
    if [ "$kind" = W ] || [[ ! "$name" =~ ^thrack::avx2:: && ! "$name" =~ ^family::[a-z_]+::[A-Za-z]+Avx2\( ]]; then
      echo "$(basename "$o"): $kind $name"
      failed=1
    fi
  done < <(nm -C --defined-only "$o" | grep -E '^[0-9a-f]+ [TW] ')
done
[ "$failed" -eq 0 ] && echo "${#objects[@]} AVX2 objects, each with its own entry points only"
exit "$failed"
