#!/usr/bin/env bash
# Removes what install.sh installed: the files it listed in SHARE/va-tarnel/installed-files, then
# the folders it made, where they are empty.
#   ./uninstall.sh            your own install (~/.vst3, ~/.lv2, ~/.local)
#   ./uninstall.sh --system   the install for every user (/usr/local), as root
set -euo pipefail
system=0
for arg in "$@"; do
  case "$arg" in
    --system) system=1 ;;
    -h|--help) sed -n '2,5s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "uninstall.sh: unknown option $arg (--system or nothing)" >&2; exit 2 ;;
  esac
done
if [ "$system" = 1 ]; then
  prefix=/usr/local
else
  [ -n "${HOME:-}" ] || { echo "uninstall.sh: HOME is not set" >&2; exit 1; }
  prefix="$HOME/.local"
fi
own="$prefix/share/va-tarnel"
list="$own/installed-files"
[ -f "$list" ] || { echo "uninstall.sh: VA Tarnel is not installed here ($list is missing)" >&2; exit 1; }

folders=()
while IFS= read -r line; do
  case "$line" in
    "f "*) rm -f -- "${line#f }" ;;
    "d "*) folders=("${line#d }" ${folders[@]+"${folders[@]}"}) ;;
  esac
done < "$list"
rm -f -- "$list" "$own/uninstall.sh"
# The deepest first; a folder that now holds something of the user's stays.
for folder in ${folders[@]+"${folders[@]}"}; do
  rmdir -- "$folder" 2>/dev/null || true
done
echo "VA Tarnel is removed."
