#!/usr/bin/env bash
# Installs Lumeno for the current user, without root:
#   the program folder (lumeno with cfg/, data/, sortings/, languages/, export/, backup/ beside it)
#                       -> ${XDG_DATA_HOME:-~/.local/share}/lumeno/
#   the desktop entry   -> .../applications/lumeno.desktop (Exec with the full path)
#   the icons           -> .../icons/hicolor/<size>/apps/lumeno.{png,svg}
#   the AppStream file  -> .../metainfo/
#
#   install.sh                  from a source checkout: builds Release in build/, installs it
#   install.sh --build DIR      installs the build in DIR as it is (DIR/program, DIR/share)
#   install.sh                  from an unpacked release archive: installs that folder
#   install.sh --uninstall      removes what was installed; the files in the program folder's
#                               folders (tables, sortings, languages, configuration, exports, backups)
#                               stay, unless --purge is given too
#
# Running it again upgrades: the program is replaced; a shipped file is put in only where it is
# missing, or where it is still exactly as the last install left it. A file that the user
# changed or added is never overwritten.
set -euo pipefail

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
  exit 2
}

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD=""
UNINSTALL=0
PURGE=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) [ $# -ge 2 ] || usage; BUILD="$2"; shift 2 ;;
    --uninstall) UNINSTALL=1; shift ;;
    --purge) PURGE=1; shift ;;
    -h|--help) usage ;;
    *) echo "install.sh: unknown option $1" >&2; usage ;;
  esac
done
[ "$PURGE" -eq 1 ] && [ "$UNINSTALL" -eq 0 ] && { echo "install.sh: --purge goes with --uninstall" >&2; exit 2; }

# XDG_DATA_HOME counts only when it is an absolute path.
DATA_HOME="${XDG_DATA_HOME:-}"
case "$DATA_HOME" in /*) ;; *) DATA_HOME="$HOME/.local/share" ;; esac
DEST="$DATA_HOME/lumeno"
APPS="$DATA_HOME/applications"
ICONS="$DATA_HOME/icons/hicolor"
META="$DATA_HOME/metainfo"
# What the last install put in: "<sha256>  <path relative to DATA_HOME>" per line.
MANIFEST="$DEST/.install-manifest"
FOLDERS=(cfg data sortings languages export backup)

refresh_caches() {
  if command -v update-desktop-database >/dev/null 2>&1 && [ -d "$APPS" ]; then
    update-desktop-database -q "$APPS" 2>/dev/null || true
  fi
  if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$ICONS/index.theme" ]; then
    gtk-update-icon-cache -q -t "$ICONS" 2>/dev/null || true
  fi
}

# The installed sha256 of a path (relative to DATA_HOME) from the manifest, or "".
recorded_sum() {
  [ -f "$MANIFEST" ] || return 0
  awk -v p="$1" 'substr($0, 67) == p { print substr($0, 1, 64); exit }' "$MANIFEST"
}

if [ "$UNINSTALL" -eq 1 ]; then
  if [ -f "$MANIFEST" ]; then
    # Everything outside the program folder's own folders goes; inside them, the files stay.
    while IFS= read -r line; do
      rel="${line:66}"
      case "$rel" in
        lumeno/cfg/*|lumeno/data/*|lumeno/sortings/*|lumeno/languages/*|lumeno/export/*|lumeno/backup/*) ;;
        *) rm -f "$DATA_HOME/$rel" ;;
      esac
    done <"$MANIFEST"
    rm -f "$MANIFEST"
  fi
  rm -f "$DEST/lumeno" "$DEST/install.sh" "$APPS/lumeno.desktop"
  # Folders that this install made and that are empty now go too.
  for dir in "$ICONS"/*/apps; do
    [ -d "$dir" ] && { rmdir "$dir" "$(dirname "$dir")" 2>/dev/null || true; }
  done
  rmdir "$META" "$ICONS" "$(dirname "$ICONS")" 2>/dev/null || true
  if [ "$PURGE" -eq 1 ]; then
    rm -rf "$DEST"
    echo "install.sh: Lumeno and its files in $DEST removed"
  else
    echo "install.sh: Lumeno removed; your files stay in $DEST"
  fi
  refresh_caches
  exit 0
fi

# Where the program comes from.
if [ -n "$BUILD" ]; then
  BUILD="$(cd "$BUILD" && pwd)"
  EXE="$BUILD/program/lumeno"
  SHIPPED="$HERE/../dist"
  SHARE="$BUILD/share"
elif [ -x "$HERE/lumeno" ] && [ -d "$HERE/share" ]; then  # an unpacked release archive
  EXE="$HERE/lumeno"
  SHIPPED="$HERE"
  SHARE="$HERE/share"
elif [ -f "$HERE/../CMakeLists.txt" ] && [ -d "$HERE/../dist" ]; then  # a source checkout
  BUILD="$(cd "$HERE/.." && pwd)/build"
  cmake -S "$HERE/.." -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$BUILD" --target lumeno
  EXE="$BUILD/program/lumeno"
  SHIPPED="$HERE/../dist"
  SHARE="$BUILD/share"
else
  echo "install.sh: no Lumeno to install here (run it from a source checkout or an unpacked archive)" >&2
  exit 1
fi
for need in "$EXE" "$SHARE/applications/lumeno.desktop"; do
  [ -e "$need" ] || { echo "install.sh: $need is missing" >&2; exit 1; }
done

mkdir -p "$DEST" "$APPS" "$META"
NEW_MANIFEST="$(mktemp "$DEST/.install-manifest.XXXXXX")"
trap 'rm -f "$NEW_MANIFEST"' EXIT

# Copies a file into place through a temporary file and a rename, so that a running Lumeno
# keeps its executable and nobody sees a half-written file; records it in the new manifest.
put() {  # put SOURCE TARGET MODE
  local tmp
  tmp="$(mktemp "$(dirname "$2")/.lumeno-install.XXXXXX")"
  cp "$1" "$tmp"
  chmod "$3" "$tmp"
  mv -f "$tmp" "$2"
}
record() {  # record TARGET
  local sum
  sum="$(sha256sum "$1" | cut -c1-64)"
  printf '%s  %s\n' "$sum" "${1#"$DATA_HOME"/}" >>"$NEW_MANIFEST"
}

# A shipped file of the program folder: put in where missing or unchanged since the last
# install; otherwise the user's copy stays (and is not recorded: it is the user's now).
put_shipped() {  # put_shipped SOURCE TARGET
  local rel="${2#"$DATA_HOME"/}" recorded current
  if [ -e "$2" ] || [ -L "$2" ]; then
    recorded="$(recorded_sum "$rel")"
    current="$(sha256sum "$2" 2>/dev/null | cut -c1-64 || true)"
    if [ -z "$recorded" ] || [ "$recorded" != "$current" ]; then
      return 0
    fi
  fi
  put "$1" "$2" 644
  record "$2"
}

put "$EXE" "$DEST/lumeno" 755
record "$DEST/lumeno"
put "$HERE/install.sh" "$DEST/install.sh" 755
for folder in "${FOLDERS[@]}"; do
  mkdir -p "$DEST/$folder"
  # Nothing ships in cfg/, export/ and backup/: what is there was made by a run of the program.
  [ "$folder" = cfg ] || [ "$folder" = export ] || [ "$folder" = backup ] || [ ! -d "$SHIPPED/$folder" ] && continue
  while IFS= read -r -d '' file; do
    rel="${file#"$SHIPPED/$folder/"}"
    [ "$(basename "$rel")" = ".gitkeep" ] && continue
    mkdir -p "$(dirname "$DEST/$folder/$rel")"
    put_shipped "$file" "$DEST/$folder/$rel"
  done < <(find "$SHIPPED/$folder" -type f -print0)
done

# The desktop entry runs the installed program by its full path, quoted and escaped as the
# desktop entry rules want it (a path may hold blanks).
exec_path="$DEST/lumeno"
quoted="$(printf '%s' "$exec_path" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')"
tmp_entry="$(mktemp "$APPS/.lumeno-install.XXXXXX")"
EXEC_LINE="Exec=\"$quoted\"" awk '/^Exec=/ { print ENVIRON["EXEC_LINE"]; next } { print }' \
  "$SHARE/applications/lumeno.desktop" >"$tmp_entry"
chmod 644 "$tmp_entry"
mv -f "$tmp_entry" "$APPS/lumeno.desktop"
record "$APPS/lumeno.desktop"

while IFS= read -r -d '' icon; do
  rel="${icon#"$SHARE/icons/hicolor/"}"
  mkdir -p "$(dirname "$ICONS/$rel")"
  put "$icon" "$ICONS/$rel" 644
  record "$ICONS/$rel"
done < <(find "$SHARE/icons/hicolor" -type f -print0)
for meta in "$SHARE"/metainfo/*.xml; do
  put "$meta" "$META/$(basename "$meta")" 644
  record "$META/$(basename "$meta")"
done

# Files of an older install that this one no longer ships go (outside the user's folders).
if [ -f "$MANIFEST" ]; then
  while IFS= read -r line; do
    rel="${line:66}"
    case "$rel" in
      lumeno/cfg/*|lumeno/data/*|lumeno/sortings/*|lumeno/languages/*|lumeno/export/*|lumeno/backup/*) continue ;;
    esac
    awk -v p="$rel" 'substr($0, 67) == p { f = 1 } END { exit !f }' "$NEW_MANIFEST" ||
      rm -f "$DATA_HOME/$rel"
  done <"$MANIFEST"
fi
mv -f "$NEW_MANIFEST" "$MANIFEST"
trap - EXIT

refresh_caches
echo "install.sh: Lumeno installed in $DEST"
echo "install.sh: menu entry $APPS/lumeno.desktop"
