#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages only.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config juce-modules-source
          libgtest-dev libbenchmark-dev xvfb xauth fonts-inter
          ardour) # Debian's Ardour 7: tests/daw drives it headless through its Lua session tool
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
