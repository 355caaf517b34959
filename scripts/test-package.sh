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
set -euo pipefail
cd "$(dirname "$0")/.."
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(deb archive)
BUILD_DIR="${BUILD_DIR:-build}"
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

# The checks common to both: the bundles through the host tests, the render tool, the manuals.
checkInstalled() { # vst3 folder, lv2 folder, bin folder, man folder
  check "host tests load $1/VA Tarnel.vst3 and $2/VA Tarnel.lv2" \
    runIsolated env TARNEL_VST3="$1/VA Tarnel.vst3" TARNEL_LV2="$2/VA Tarnel.lv2" TARNEL_OTHER_VST3="$1/VA Tarnel.vst3" \
      xvfb-run -a "$hostTests" --gtest_brief=1
  check "$3/tarnel-render --demo" runIsolated "$3/tarnel-render" --demo -o "$work/demo.wav"
  check "$3/tarnel-render --demo wrote its file" test -s "$work/demo.wav"
  check "$3/tarnel-snapshot --help" runIsolated "$3/tarnel-snapshot" --help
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

for step in "${steps[@]}"; do
  case "$step" in
    deb)
      deb="$(ls "$DIST"/va-tarnel_*.deb 2>/dev/null | head -1)"
      [ -n "$deb" ] || { echo "no package in $DIST: run scripts/package.sh first" >&2; exit 1; }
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
      archive="$(ls "$DIST"/VA-Tarnel-*-linux-*.tar.gz 2>/dev/null | head -1)"
      [ -n "$archive" ] || { echo "no archive in $DIST: run scripts/package.sh first" >&2; exit 1; }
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
