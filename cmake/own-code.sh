#!/usr/bin/env bash
# Compiler launcher for the objects of a build for another instruction set (the AVX2 builds):
# compiles, then makes every function the object defines local to it except its entry points,
# the functions of the namespaces given (e.g. thrack::avx2::). The inline functions of shared
# headers, which the compiler leaves in the object as weak copies made with the other instruction
# set (at any optimisation level), then cannot stand in for the baseline build's copies at link
# time; their section groups are dissolved too, so the linker keeps the object's own copy rather
# than one group for the whole program. Data is left alone (an inline variable stays one).
# Usage: own-code.sh NM OBJCOPY ENTRY-REGEX [LAUNCHER] COMPILER ARGS... (ENTRY-REGEX: an extended regular
# expression for the demangled names of the entry points, e.g. '^thrack::avx2::')
set -euo pipefail
nm_tool=$1 objcopy_tool=$2 entries=$3
shift 3
# An empty argument where the build has no launcher of its own (CMAKE_CXX_COMPILER_LAUNCHER).
while [ $# -gt 0 ] && [ -z "$1" ]; do shift; done
"$@"
out=""
while [ $# -gt 0 ]; do
  if [ "$1" = "-o" ] && [ $# -gt 1 ]; then out=$2; fi
  shift
done
[ -n "$out" ] && [ -f "$out" ] || exit 0
list=$(mktemp)
trap 'rm -f "$list"' EXIT
# Defined global and weak code symbols (T, W, i), mangled, with their demangled names beside them.
"$nm_tool" -P --defined-only "$out" | awk '$2 == "T" || $2 == "W" || $2 == "i" { print $1 }' | sort -u > "$list.m"
c++filt < "$list.m" > "$list.d"
paste -d '\t' "$list.m" "$list.d" | while IFS=$'\t' read -r mangled demangled; do
  [[ "$demangled" =~ $entries ]] || echo "$mangled"
done > "$list"
rm -f "$list.m" "$list.d"
localize=()
[ -s "$list" ] && localize=(--localize-symbols="$list") # objcopy fails on an empty list
"$objcopy_tool" "${localize[@]}" --remove-section=.group "$out"
