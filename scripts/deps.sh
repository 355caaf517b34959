#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages only.
#   scripts/deps.sh          for this machine
#   scripts/deps.sh arm64    also what the 64-bit ARM build needs on an amd64 machine (cmake/
#                            aarch64-linux-gnu.cmake): the cross compiler, the arm64 libraries the
#                            framework and tools link (multiarch, beside the native ones), the
#                            emulator that runs its tests, mmdebstrap for an arm64 root
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config juce-modules-source
          libgtest-dev libbenchmark-dev xvfb xauth fonts-inter
          libjack-jackd2-dev jackd2 dpkg-dev lintian help2man man-db libsndfile1-dev libogg-dev
          ardour lilv-utils jalv lv2-dev) # Ardour 7 (tests/daw drives it headless), lv2info and jalv (the LV2
          # presets); lv2-dev puts the LV2 core bundles on the LV2 path, as a machine with LV2 tools has them
packages+=(liblilv-dev sordi) # the LV2's host tests drive it through lilv; lv2_validate runs sord_validate
packages+=(qemu-user) # scripts/test-baseline-cpu.sh: the build on a processor without AVX
packages+=(valgrind libmpg123-dev) # instruction counts (bench/frame_cost, the preference file's reading cost); tarnel-render's MP3 decoder
foreign=""
if [ "${1:-}" = arm64 ]; then
  foreign=arm64
  packages+=(crossbuild-essential-arm64 mmdebstrap)
  for p in libfreetype-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev libasound2-dev libx11-dev libxext-dev \
           libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libjack-jackd2-dev libsndfile1-dev \
           libogg-dev libmpg123-dev liblilv-dev libgtest-dev libbenchmark-dev pkgconf; do
    packages+=("$p:arm64")
  done
fi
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
  if [ -n "$foreign" ] && ! dpkg --print-foreign-architectures | grep -qx "$foreign"; then
    $SUDO dpkg --add-architecture "$foreign"
  fi
  $SUDO "${apt[@]}" update
  DEBIAN_FRONTEND=noninteractive $SUDO "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
fi
