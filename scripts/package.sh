#!/usr/bin/env bash
# Builds what VA Tarnel ships to Linux users, into dist/:
#   va-tarnel_VERSION_ARCH.deb                  a Debian package (system folders: /usr/lib/vst3, /usr/lib/lv2, /usr/bin, /usr/share)
#   VA-Tarnel-VERSION-linux-MACHINE.tar.gz      a portable archive with install.sh / uninstall.sh
# Both hold what the project's install() rules install, staged with the prefix /usr. The version is
# the one of project() in CMakeLists.txt; the package's dependencies come from dpkg-shlibdeps.
# BUILD_DIR (default build-package) is the build folder; an existing one (scripts/test.sh's build)
# is reused as it is. Needs dpkg-dev, help2man and, to check the package, lintian (scripts/deps.sh).
# ARCH=arm64 builds for 64-bit ARM (va-tarnel_VERSION_arm64.deb, VA-Tarnel-VERSION-linux-aarch64.tar.gz)
# on an amd64 machine, with the cross toolchain of cmake/aarch64-linux-gnu.cmake (BUILD_DIR default
# build-package-arm64; scripts/deps.sh arm64 installs what it needs).
set -euo pipefail
cd "$(dirname "$0")/.."
native="$(dpkg --print-architecture)"
arch="${ARCH:-$native}"
toolchain=""
if [ "$arch" = "$native" ]; then
  bash scripts/deps.sh
  BUILD_DIR="${BUILD_DIR:-build-package}"
  machine="$(uname -m)"
  strip=strip
elif [ "$arch" = arm64 ]; then
  bash scripts/deps.sh arm64
  BUILD_DIR="${BUILD_DIR:-build-package-arm64}"
  machine=aarch64
  strip=aarch64-linux-gnu-strip cc=aarch64-linux-gnu-gcc
  toolchain="$PWD/cmake/aarch64-linux-gnu.cmake"
else
  echo "package.sh: ARCH=$arch: this machine builds for $native and arm64" >&2
  exit 2
fi
DIST="${DIST_DIR:-$PWD/dist}"

version="$(sed -n 's/^project(VATarnel VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || { echo "package.sh: no version in project() of CMakeLists.txt" >&2; exit 1; }
# A folder of its own needs neither the tests nor the benchmarks; an existing one keeps its options
# (a changed compiler launcher would rebuild everything).
options=()
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  options+=(-DTARNEL_TESTS=OFF -DTARNEL_BENCH=OFF)
  [ -z "$toolchain" ] || options+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
  command -v ccache >/dev/null && options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
elif [ -n "$toolchain" ] && ! grep -q "^CMAKE_TOOLCHAIN_FILE:.*/${toolchain##*/}\$" "$BUILD_DIR/CMakeCache.txt"; then
  echo "package.sh: $BUILD_DIR is not a build for $arch (configured without $toolchain)" >&2
  exit 2
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "${options[@]}" \
      -DCMAKE_INSTALL_PREFIX=/usr -DTARNEL_VST3_DIR=/usr/lib/vst3 -DTARNEL_LV2_DIR=/usr/lib/lv2 \
      -DTARNEL_VST3_PRESET_DIR="/usr/share/vst3/presets/Velmora Audio/VA Tarnel"
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target tarnel_installed
for page in tarnel-render tarnel-snapshot; do
  [ -f "$BUILD_DIR/man/$page.1" ] || { echo "package.sh: no manual page for $page: install help2man" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/va-tarnel-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
stage="$work/va-tarnel"
DESTDIR="$stage" cmake --install "$BUILD_DIR"

# As Debian's helpers leave them: binaries without symbols or notes, plain permissions.
find "$stage" -type f | while IFS= read -r f; do
  if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = "177ELF" ]; then
    "$strip" --strip-unneeded --remove-section=.comment --remove-section=.note "$f"
  fi
done
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage"/usr/bin/*

# The portable archive: the same files, laid out for install.sh.
mkdir -p "$DIST"
name="VA-Tarnel-$version-linux-$machine"
archive="$work/$name"
mkdir -p "$archive"
cp -a "$stage/usr/lib/vst3" "$archive/vst3"
cp -a "$stage/usr/lib/lv2" "$archive/lv2"
cp -a "$stage/usr/bin" "$archive/bin"
cp -a "$stage/usr/share" "$archive/share"
# The VST3 factory presets go where VST3 hosts look for a user's presets (~/.vst3/presets), not
# under ~/.local/share: install.sh places them from a folder of their own.
if [ -d "$archive/share/vst3/presets" ]; then
  mv "$archive/share/vst3/presets" "$archive/vst3-presets"
  rmdir "$archive/share/vst3"
fi
cp README.md "$archive/README.md"
install -m 0755 packaging/install.sh "$archive/install.sh"
install -m 0755 packaging/uninstall.sh "$archive/uninstall.sh"
# Reproducible: fixed owner, order and time (that of the last commit where there is one).
epoch="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -C "$work" -cf - "$name" \
  | gzip -9n > "$DIST/$name.tar.gz"

# The Debian package: compressed manual pages, a changelog (changelog.gz: the version has no Debian
# revision, as a package made by its own authors), the control data.
gzip -9n "$stage"/usr/share/man/man1/*.1
doc="$stage/usr/share/doc/va-tarnel"
printf 'va-tarnel (%s) unstable; urgency=medium\n\n  * VA Tarnel %s.\n\n -- Velmora Audio <packages@velmora.audio>  %s\n' \
  "$version" "$version" "$(date -R -u -d "@$epoch")" | gzip -9n > "$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

# dpkg-shlibdeps reads the source package's control file: a minimal one in the work folder.
mkdir -p "$work/debian" "$stage/DEBIAN"
printf 'Source: va-tarnel\n\nPackage: va-tarnel\nArchitecture: any\n' > "$work/debian/control"
elves=()
while IFS= read -r f; do elves+=(-e"$f"); done < <(find "$stage" -type f \( -path '*/usr/bin/*' -o -name '*.so' \) | sort)
depends="$(cd "$work" && CC="${cc:-cc}" dpkg-architecture -a"$arch" -c dpkg-shlibdeps -O "${elves[@]}" 2>"$work/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p')" \
  || { cat "$work/shlibdeps.log" >&2; exit 1; }
grep -v "^dpkg-shlibdeps: warning: binaries to analyze should already be" "$work/shlibdeps.log" >&2 || true

cat > "$stage/DEBIAN/control" <<CONTROL
Package: va-tarnel
Version: $version
Architecture: $arch
Maintainer: Velmora Audio <packages@velmora.audio>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Section: sound
Priority: optional
Homepage: https://velmora.audio
Description: transient shaper plug-in (VST3, LV2) and standalone application
 VA Tarnel gives drums and voices more attack or more sustain with one bipolar
 control, behind a 2.5 ms look-ahead, in two bands split at 150 Hz. Five
 voicings add a pitch-following tone curve, harmonics and an "Air" stage; an
 input/output stage adds gains, gain matching, bypass, delta listening and
 meters.
 .
 This package holds the VST3 plug-in in /usr/lib/vst3, the LV2 plug-in in
 /usr/lib/lv2, the standalone application (ALSA or JACK), and the command-line
 tools tarnel-render (renders audio files through the plug-in) and
 tarnel-snapshot (draws the editor into a PNG picture).
CONTROL
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
deb="$DIST/va-tarnel_${version}_${arch}.deb"
SOURCE_DATE_EPOCH="$epoch" dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb"

if command -v lintian >/dev/null; then
  echo "== lintian"
  lintian --fail-on error --info "$deb"
else
  echo "lintian is not installed: the package is not checked"
fi
echo "Built: $deb"
echo "Built: $DIST/$name.tar.gz"
