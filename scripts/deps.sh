#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages only.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config juce-modules-source
          libgtest-dev libbenchmark-dev xvfb xauth fonts-inter
          libjack-jackd2-dev jackd2 dpkg-dev lintian help2man man-db libsndfile1-dev libogg-dev
          ardour lilv-utils jalv lv2-dev) # Ardour 7 (tests/daw drives it headless), lv2info and jalv (the LV2
          # presets); lv2-dev puts the LV2 core bundles on the LV2 path, as a machine with LV2 tools has them
packages+=(liblilv-dev sordi) # the LV2's host tests drive it through lilv; lv2_validate runs sord_validate
packages+=(qemu-user) # scripts/test-baseline-cpu.sh: the build on a processor without AVX
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  # Another program holding the package manager's lock (an update running in the background) is
  # waited for, up to five minutes, rather than failing at once.
  apt=(apt-get -o DPkg::Lock::Timeout=300)
  $SUDO "${apt[@]}" update
  DEBIAN_FRONTEND=noninteractive $SUDO "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
fi
