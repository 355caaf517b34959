#!/usr/bin/env bash
# Installs VA Tarnel from this folder.
#   ./install.sh            for you: the plug-ins into ~/.vst3 and ~/.lv2, the application and the
#                           tools into ~/.local/bin, their menu entry, icon, manual pages and
#                           documents into ~/.local/share
#   ./install.sh --system   for every user (as root): /usr/local/lib/vst3, /usr/local/lib/lv2, /usr/local
# What it copies is listed in SHARE/va-tarnel/installed-files; ./uninstall.sh (also copied there)
# removes exactly that, and the folders this script made. An earlier install is removed first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
system=0
for arg in "$@"; do
  case "$arg" in
    --system) system=1 ;;
    -h|--help) sed -n '2,8s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "install.sh: unknown option $arg (--system or nothing)" >&2; exit 2 ;;
  esac
done
if [ "$system" = 1 ]; then
  vst3=/usr/local/lib/vst3 lv2=/usr/local/lib/lv2 prefix=/usr/local presets=/usr/local/share/vst3/presets
else
  [ -n "${HOME:-}" ] || { echo "install.sh: HOME is not set" >&2; exit 1; }
  vst3="$HOME/.vst3" lv2="$HOME/.lv2" prefix="$HOME/.local" presets="$HOME/.vst3/presets"
fi
own="$prefix/share/va-tarnel"
if [ -f "$own/installed-files" ]; then
  echo "Removing the earlier install first"
  bash "$here/uninstall.sh" ${1+"$@"}
fi

list="$(mktemp)"
trap 'rm -f "$list"' EXIT
# Makes a folder and the missing ones above it, noting each one made.
make_folder() {
  local path="$1" missing=()
  while [ ! -d "$path" ]; do
    missing=("$path" ${missing[@]+"${missing[@]}"})
    path="$(dirname "$path")"
  done
  for path in ${missing[@]+"${missing[@]}"}; do
    mkdir "$path"
    echo "d $path" >> "$list"
  done
}
# Copies every file below $1 (in this folder) to the same place below $2.
copy_tree() {
  local from="$here/$1" to="$2" rel
  [ -d "$from" ] || return 0
  while IFS= read -r rel; do
    make_folder "$(dirname "$to/$rel")"
    cp -P --preserve=mode "$from/$rel" "$to/$rel"
    echo "f $to/$rel" >> "$list"
  done < <(cd "$from" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
}
copy_tree vst3 "$vst3"
copy_tree vst3-presets "$presets"
copy_tree lv2 "$lv2"
copy_tree bin "$prefix/bin"
copy_tree share "$prefix/share"

# The menu entry starts the program by its full path: a new ~/.local/bin reaches a desktop's PATH
# only from the next login. Quoted as desktop entries quote arguments where the path needs it.
desktop_exec() { # path
  local q
  case "$1" in
    *[!A-Za-z0-9/._+-]*) ;;
    *) printf '%s' "$1"; return ;;
  esac
  q="${1//\\/\\\\}"; q="${q//\"/\\\"}"; q="${q//\`/\\\`}"; q="${q//\$/\\\$}"
  q="\"$q\""
  q="${q//\\/\\\\}" # the entry's own escaping of every backslash, on top of the quoting
  printf '%s' "${q//%/%%}"
}
entry="$prefix/share/applications/va-tarnel.desktop"
case "$prefix" in
  *$'\n'*) ;; # a line break cannot stand in an entry: it keeps the program's name
  *)
    if [ -f "$entry" ]; then
      exec_line="Exec=$(desktop_exec "$prefix/bin/va-tarnel")"
      rewritten="$(mktemp)"
      while IFS= read -r line || [ -n "$line" ]; do
        case "$line" in
          Exec=*) printf '%s\n' "$exec_line" ;;
          *) printf '%s\n' "$line" ;;
        esac
      done < "$entry" > "$rewritten"
      cat "$rewritten" > "$entry"
      rm -f "$rewritten"
    fi
    ;;
esac
make_folder "$own"
cp "$here/uninstall.sh" "$own/uninstall.sh"
chmod 0755 "$own/uninstall.sh"
mv "$list" "$own/installed-files"
trap - EXIT

echo "VA Tarnel is installed:"
echo "  VST3         $vst3/VA Tarnel.vst3"
echo "  LV2          $lv2/VA Tarnel.lv2"
echo "  presets      $presets/Velmora Audio/VA Tarnel, $lv2/VA Tarnel Presets.lv2"
echo "  application  $prefix/bin/va-tarnel (and in your desktop's menu)"
echo "  tools        $prefix/bin/tarnel-render, $prefix/bin/tarnel-snapshot"
if [ "$system" = 1 ]; then echo "To remove it: $own/uninstall.sh --system"; else echo "To remove it: $own/uninstall.sh"; fi
case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) echo "Note: $prefix/bin is not on your PATH" ;;
esac
