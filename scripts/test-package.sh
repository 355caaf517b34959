#!/usr/bin/env bash
# Tests what scripts/package.sh built, as a user gets it:
#   deb       installs dist/va-tarnel_*.deb with apt-get (as root), loads the VST3 from /usr/lib/vst3
#             and the LV2 from /usr/lib/lv2 with the project's host tests, runs /usr/bin/tarnel-render
#             --demo, finds the manual pages, then purges the package and checks that none of its
#             files is left
#   archive   unpacks dist/VA-Tarnel-*.tar.gz, runs its install.sh in a private HOME, the same checks
#             against ~/.vst3, ~/.lv2 and ~/.local, installs once more over it, then runs its
#             uninstall.sh, and checks that the HOME is as it was before
# Usage: scripts/test-package.sh [deb] [archive]     (both when none is named)
# The host tests come from BUILD_DIR (default build), built there when missing. They load the
# installed bundles (TARNEL_VST3, TARNEL_LV2) and the installed VST3 beside this build's own
# (TARNEL_OTHER_VST3: each reads the other's state, both sound the same).
# ARCH=arm64 tests the 64-bit ARM package and archive on an amd64 machine (BUILD_DIR default
# build-arm64, an arm64 build: scripts/test-arm64.sh), everything they hold run under qemu-aarch64:
#   deb       the package is not installed into this system: an arm64 Debian 12 root is made with
#             mmdebstrap (its extract variant: apt resolves the package's dependencies from Debian's
#             arm64 archive and unpacks them; without binfmt_misc no arm64 maintainer script can
#             run), and the tools and host tests run with that root's libraries alone
#   archive   as above, install.sh into a private HOME, the installed programs emulated
set -euo pipefail
cd "$(dirname "$0")/.."
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(deb archive)
native="$(dpkg --print-architecture)"
arch="${ARCH:-$native}"
run=() # what runs the installed programs and the host tests: nothing, or the emulator
hostFilter=()
if [ "$arch" = "$native" ]; then
  BUILD_DIR="${BUILD_DIR:-build}"
  machine="$(uname -m)"
elif [ "$arch" = arm64 ]; then
  BUILD_DIR="${BUILD_DIR:-build-arm64}"
  machine=aarch64
  run=(qemu-aarch64)
  # jalv here is an amd64 program, which cannot load the arm64 plug-in
  hostFilter=(--gtest_filter=-FactoryPresetFiles.JalvLoadsEachLv2Preset)
else
  echo "test-package.sh: ARCH=$arch: this machine tests $native and arm64" >&2
  exit 2
fi
DIST="${DIST_DIR:-$PWD/dist}"
hostTests="$PWD/$BUILD_DIR/tests/host/host_tests"
[ -x "$hostTests" ] || cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target host_tests

work="$(mktemp -d "${TMPDIR:-/tmp}/va-tarnel-test-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# The tests and tools run with a home of their own, never the user's (nor the install's, below).
runHome="$work/run-home"
mkdir -p "$runHome/.config"
failures=0
check() { # description, command...
  local what="$1"
  shift
  if "$@" > "$work/check.log" 2>&1; then
    echo "ok    $what"
  else
    echo "FAIL  $what"
    sed 's/^/      /' "$work/check.log" | tail -40
    failures=$((failures + 1))
  fi
}
runIsolated() { HOME="$runHome" XDG_CONFIG_HOME="$runHome/.config" "$@"; }
# A program of the package: as it is, or under the emulator (with the libraries of the root in
# $emulatedRoot where one is set).
runProgram() {
  if [ ${#run[@]} -eq 0 ]; then "$@"
  elif [ -n "${emulatedRoot:-}" ]; then "${run[@]}" -L "$emulatedRoot" "$@"
  else "${run[@]}" "$@"
  fi
}

# The checks common to both: the bundles through the host tests, the render tool, the manuals.
checkInstalled() { # vst3 folder, lv2 folder, bin folder, man folder
  local prefix=(${run[@]+"${run[@]}"})
  [ -z "${emulatedRoot:-}" ] || prefix+=(-L "$emulatedRoot")
  check "host tests load $1/VA Tarnel.vst3 and $2/VA Tarnel.lv2" \
    runIsolated env TARNEL_VST3="$1/VA Tarnel.vst3" TARNEL_LV2="$2/VA Tarnel.lv2" TARNEL_OTHER_VST3="$1/VA Tarnel.vst3" \
      TARNEL_EMULATOR="${run[*]}" xvfb-run -a "${prefix[@]}" "$hostTests" --gtest_brief=1 "${hostFilter[@]}"
  check "$3/tarnel-render --demo" runIsolated runProgram "$3/tarnel-render" --demo -o "$work/demo.wav"
  check "$3/tarnel-render --demo wrote its file" test -s "$work/demo.wav"
  check "$3/tarnel-snapshot --help" runIsolated runProgram "$3/tarnel-snapshot" --help
  check "$3/va-tarnel is the Standalone" test -x "$3/va-tarnel"
  for page in tarnel-render tarnel-snapshot; do
    check "man finds the page of $page in ${4:-/usr/share/man}" manFound "$page" "$4"
  done
}
execIs() { # desktop entry, the Exec value it must hold, the program that value names
  local lines
  lines="$(grep '^Exec=' "$1")"
  [ "$lines" = "Exec=$2" ] || { echo "$1 holds: $lines"; echo "expected: Exec=$2"; return 1; }
  test -x "$3"
}
manFound() { # page, folder (empty: the system's manual path)
  local found
  if [ -n "$2" ]; then found="$(man -M "$2" -w "$1")"; else found="$(man -w "$1")"; fi
  case "$found" in
    "${2:-/usr/share/man}/man1/$1.1"*) ;;
    *) echo "man -w $1 gives: $found"; return 1 ;;
  esac
}

# The arm64 package in an arm64 Debian 12 root: its dependencies resolved and unpacked by apt from
# Debian's archive, then the same checks as for an installed package, the programs and the host
# tests loading the bundles from the root's /usr/lib/vst3 and /usr/lib/lv2 with the root's libraries.
# The emulator finds a library the root lacks on this machine too, so the libraries are also
# looked for in the root alone.
neededInRoot() { # root
  local f lib status=0
  while IFS= read -r -d '' f; do
    [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = "177ELF" ] || continue
    while IFS= read -r lib; do
      if [ ! -e "$1/lib/aarch64-linux-gnu/$lib" ] && [ ! -e "$1/usr/lib/aarch64-linux-gnu/$lib" ]; then
        echo "${f#"$1"} needs $lib, which no dependency brought"
        status=1
      fi
    done < <(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  done < <(find "$1/usr/bin" "$1/usr/lib/vst3" "$1/usr/lib/lv2" -type f -print0)
  return $status
}
testForeignDeb() { # package
  command -v mmdebstrap > /dev/null || { echo "== $1 skipped: mmdebstrap is not installed (scripts/deps.sh arm64)"; return 0; }
  [ "$(id -u)" -eq 0 ] || { echo "== $1 skipped: mmdebstrap's root mode needs root"; return 0; }
  local root="$work/root"
  echo "== $1, unpacked with its dependencies into an $arch Debian 12 root (mmdebstrap)"
  # apt reads the package from inside the root: a copy is put there first, at the same path (a copy,
  # not a bind mount, which the extract variant would leave mounted). With the X11 libraries a desktop has, which
  # the framework opens when it shows a window.
  local deb
  deb="$(realpath "$1")"
  if ! mmdebstrap --mode=root --variant=extract --architectures="$arch" \
       --setup-hook="mkdir -p \"\$1${deb%/*}\" && cp '$deb' \"\$1$deb\"" \
       --include="$deb" --include=libx11-6,libxext6,libxrandr2,libxinerama1,libxcursor1,libxcomposite1 bookworm "$root" \
       > "$work/mmdebstrap.log" 2>&1; then
    echo "FAIL  mmdebstrap could not make a root with $1"
    tail -30 "$work/mmdebstrap.log" | sed 's/^/      /'
    failures=$((failures + 1))
    return 0
  fi
  check "the root holds the package's files" test -f "$root/usr/lib/vst3/VA Tarnel.vst3/Contents/aarch64-linux/VA Tarnel.so"
  check "every library the package's programs and bundles link is in the root (from its dependencies)" neededInRoot "$root"
  # The host tests need no library the package does not (the framework's, the C++ runtime).
  emulatedRoot="$root"
  checkInstalled "$root/usr/lib/vst3" "$root/usr/lib/lv2" "$root/usr/bin" "$root/usr/share/man"
  emulatedRoot=""
}

for step in "${steps[@]}"; do
  case "$step" in
    deb)
      deb="$(ls "$DIST"/va-tarnel_*_"$arch".deb 2>/dev/null | head -1)"
      [ -n "$deb" ] || { echo "no $arch package in $DIST: run scripts/package.sh first" >&2; exit 1; }
      if [ "$arch" != "$native" ]; then
        testForeignDeb "$deb"
        continue
      fi
      [ "$(id -u)" -eq 0 ] || { echo "== deb skipped: installing a package needs root"; continue; }
      if dpkg-query -W -f='${Status}' va-tarnel 2>/dev/null | grep -q "install ok installed"; then
        echo "va-tarnel is installed already: remove it first (apt-get purge va-tarnel)" >&2
        exit 1
      fi
      echo "== $deb, installed with apt-get"
      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "$deb" > "$work/apt.log" 2>&1 \
        || { cat "$work/apt.log"; exit 1; }
      dpkg -L va-tarnel | sort > "$work/deb-files"
      checkInstalled /usr/lib/vst3 /usr/lib/lv2 /usr/bin ""
      check "the desktop entry and the icon are installed" \
        test -f /usr/share/applications/va-tarnel.desktop -a -f /usr/share/icons/hicolor/256x256/apps/va-tarnel.png
      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 purge -y va-tarnel > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
      # Nothing the package held is left, except folders that hold other packages' files.
      leftOver() {
        local path status=0
        while IFS= read -r path; do
          [ -e "$path" ] || continue
          if [ -d "$path" ] && [ -n "$(ls -A "$path")" ]; then
            continue
          fi
          dpkg -S "$path" > /dev/null 2>&1 && continue
          echo "left behind: $path"
          status=1
        done < "$work/deb-files"
        return $status
      }
      check "apt-get purge leaves none of the package's files behind" leftOver
      ;;
    archive)
      archive="$(ls "$DIST"/VA-Tarnel-*-linux-"$machine".tar.gz 2>/dev/null | head -1)"
      [ -n "$archive" ] || { echo "no $machine archive in $DIST: run scripts/package.sh first" >&2; exit 1; }
      echo "== $archive, installed with its install.sh into a private HOME"
      home="$work/home"
      mkdir -p "$home/.vst3" "$home/.local/share/applications"   # a user's own folders stay
      touch "$home/.vst3/Other.vst3" "$home/.local/share/applications/other.desktop"
      (cd "$home" && find . | sort) > "$work/before"
      tar -xzf "$archive" -C "$work"
      unpacked="$(ls -d "$work"/VA-Tarnel-*/)"
      check "install.sh" env HOME="$home" bash "$unpacked/install.sh"
      checkInstalled "$home/.vst3" "$home/.lv2" "$home/.local/bin" "$home/.local/share/man"
      check "the desktop entry and the icon are installed" \
        test -f "$home/.local/share/applications/va-tarnel.desktop" -a -f "$home/.local/share/icons/hicolor/256x256/apps/va-tarnel.png"
      check "the desktop entry runs the installed program by its full path" \
        execIs "$home/.local/share/applications/va-tarnel.desktop" "$home/.local/bin/va-tarnel" "$home/.local/bin/va-tarnel"
      # A home whose path needs quoting: a space and a double quote (escaped for the quotes, then
      # the escaping's backslash escaped for the entry).
      case "$work" in
        *[!A-Za-z0-9/._+-]*) echo "skip  a home that needs quoting: the test's folder $work needs quoting itself" ;;
        *)
          odd="$work/odd home \"q\""
          mkdir -p "$odd"
          check "install.sh into a home that needs quoting" env HOME="$odd" bash "$unpacked/install.sh"
          check "its desktop entry quotes the program's path" \
            execIs "$odd/.local/share/applications/va-tarnel.desktop" "\"$work/odd home \\\\\"q\\\\\"/.local/bin/va-tarnel\"" "$odd/.local/bin/va-tarnel"
          check "uninstall.sh from that home" env HOME="$odd" bash "$odd/.local/share/va-tarnel/uninstall.sh"
          ;;
      esac
      check "install.sh again replaces the first install" env HOME="$home" bash "$unpacked/install.sh"
      check "uninstall.sh (the copy install.sh left)" env HOME="$home" bash "$home/.local/share/va-tarnel/uninstall.sh"
      (cd "$home" && find . | sort) > "$work/after"
      check "the HOME is as before the install" diff "$work/before" "$work/after"
      ;;
    *)
      echo "unknown step: $step (deb or archive)" >&2
      exit 2
      ;;
  esac
done
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "every package check passed"
