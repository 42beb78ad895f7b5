#!/usr/bin/env bash
# Lumeno installed for a user as scripts/install.sh does it, in a fresh HOME: the installed
# program is started from its desktop entry's Exec line under its own Xvfb, its window is found
# by the class "lumeno" (with the program's icon on it) and quit as a user quits it. Then the
# release archive is made, its unpacked folder starts as it is, and installing from it upgrades
# over a changed data file, which stays as the user left it. Last, --uninstall leaves nothing of
# Lumeno's but the user's files, and --purge removes those too.
#
#   bash install_test.sh <path of the built lumeno executable>   (in <build>/program/)
#
# Skips (exit 0) only where Xvfb, xdotool or xprop is not installed. LUMENO_E2E_KEEP=1 keeps
# the work folder.
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$HERE/e2eLib.sh"
e2e_require Xvfb xdotool xprop
e2e_begin
SRC="$(cd "$HERE/../.." && pwd)"
BUILD="$(cd "$(dirname "$EXE")/.." && pwd)"

check() {  # check DESCRIPTION COMMAND...
  local what="$1"
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# A HOME with a blank in its name, so the Exec line's quoting counts.
export HOME="$WORK/the home"
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
DATA="$HOME/.local/share"
DEST="$DATA/lumeno"
ENTRY="$DATA/applications/lumeno.desktop"

# --- Install ---------------------------------------------------------------------------------
if ! bash "$SRC/scripts/install.sh" --build "$BUILD" >"$WORK/install.log" 2>&1; then
  cat "$WORK/install.log"
  fail "install.sh ran"
  exit 1
fi
check "the program folder is installed" test -x "$DEST/lumeno" -a -f "$DEST/data/ean.xml" \
  -a -f "$DEST/sortings/ean.xml" -a -f "$DEST/languages/en.lng" -a -f "$DEST/languages/cs.lng" \
  -a -f "$DEST/languages/de.lng" -a -d "$DEST/cfg" -a -d "$DEST/export" -a -d "$DEST/backup"
check "the desktop entry is valid" desktop-file-validate "$ENTRY"
check "the metainfo is installed" test -f "$DATA/metainfo/org.example.lumeno.metainfo.xml"
# A PNG's width and height from its header, as "W x H" ("" when it is no PNG).
png_size() {
  [ "$(head -c 8 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || return 0
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4 " x " $5*16777216+$6*65536+$7*256+$8 }'
}
for size in 16 22 24 32 48 64 128 256; do
  check "icon $size x $size" test "$(png_size "$DATA/icons/hicolor/${size}x${size}/apps/lumeno.png")" = "$size x $size"
done
check "the scalable icon" test -f "$DATA/icons/hicolor/scalable/apps/lumeno.svg"
grep -q '^Icon=lumeno$' "$ENTRY" && grep -q '^Categories=.*Office;' "$ENTRY" &&
  grep -q '^StartupWMClass=lumeno$' "$ENTRY" && pass "entry names icon, category, class" ||
  fail "entry names icon, category, class"
for key in Name GenericName Comment; do
  for lang in "" "[cs]" "[de]"; do
    [ "$key$lang" = "Name[cs]" ] || [ "$key$lang" = "Name[de]" ] && continue
    grep -q "^$key$(printf '%s' "$lang" | sed 's/[][]/\\&/g')=." "$ENTRY" || fail "entry has $key$lang"
  done
done

# The command of the Exec line: one quoted path with the entry's escapes undone.
exec_value="$(sed -n 's/^Exec=//p' "$ENTRY")"
exec_path="$(printf '%s' "$exec_value" | sed -e 's/^"//' -e 's/"$//' -e 's/\\\\/\\/g' -e 's/\\\([\\"`$]\)/\1/g' -e 's/%%/%/g')"
check "Exec names the installed program by its full path" test "$exec_path" = "$DEST/lumeno"

# --- Start it from the entry under Xvfb, find it by its class, quit it -------------------------
exec 3>"$WORK/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 3>&-
for _ in $(seq 1 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n 1 "$WORK/display")"
[ "$DISPLAY" != ":" ] || { fail "Xvfb started"; cat "$WORK/xvfb.log"; exit 1; }

mkdir -p -m 700 "$WORK/runtime"
# Runs a program as the desktop would, from another working directory, and waits for its window
# of class "lumeno"; sets APP_PID and WID.
start_program() {
  (cd / && exec env -u QT_IM_MODULE -u QT_QPA_PLATFORMTHEME QT_QPA_PLATFORM=xcb \
    XDG_RUNTIME_DIR="$WORK/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/runtime/no-bus" \
    "$1") >>"$WORK/lumeno.log" 2>&1 &
  APP_PID=$!
  WID=""
  local deadline=$((SECONDS + LIMIT))
  while [ -z "$WID" ] && [ "$SECONDS" -lt "$deadline" ] && kill -0 "$APP_PID" 2>/dev/null; do
    WID="$(xdotool search --onlyvisible --class '^lumeno$' 2>/dev/null | head -n 1)"
    [ -n "$WID" ] || sleep 0.1
  done
  [ -n "$WID" ]
}
# Quits as a user does: close the start-up data editor (Alt+C), then Quit (Alt+Q). The editor
# opens once the window shows, so a slow start gets another try.
quit_program() {
  local try deadline
  for try in 1 2 3; do
    xdotool windowfocus --sync "$WID" 2>/dev/null
    sleep 1
    xdotool key --clearmodifiers alt+c
    sleep 0.5
    xdotool key --clearmodifiers alt+q
    deadline=$((SECONDS + LIMIT / 3 + 1))
    while kill -0 "$APP_PID" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
    kill -0 "$APP_PID" 2>/dev/null || break
    xdotool key --clearmodifiers Escape
  done
  if kill -0 "$APP_PID" 2>/dev/null; then
    kill "$APP_PID"
    wait "$APP_PID" 2>/dev/null
    APP_PID=""
    return 1
  fi
  wait "$APP_PID" 2>/dev/null
  APP_PID=""
}

if start_program "$exec_path"; then
  pass "the installed program's window is found by class lumeno"
  check "WM_CLASS is lumeno, lumeno" bash -c "xprop -id $WID WM_CLASS | grep -qx 'WM_CLASS(STRING) = \"lumeno\", \"lumeno\"'"
  check "the window title is Lumeno" bash -c "xprop -id $WID _NET_WM_NAME | grep -q '= \"Lumeno\"'"
  # The icon the window carries for the window manager and the task bar (the toolkit hands
  # over sizes up to 128 pixels; the menu and task bar take larger ones from the icon theme).
  xprop -id "$WID" _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)' >"$WORK/icons"
  for size in 16 22 24 32 48 64 128; do
    check "the window carries the icon at $size pixels" grep -qx "Icon ($size x $size)" "$WORK/icons"
  done
  check "Quit ends it" quit_program
  check "it wrote its configuration beside itself" grep -q '^localization=en' "$DEST/cfg/varkel.ini"
else
  fail "the installed program's window is found by class lumeno"
  cat "$WORK/lumeno.log"
fi

# --- The user's changes --------------------------------------------------------------------------
printf '%s' '<?xml version="1.0" standalone="yes"?>  <DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="EAN" fieldtype="string" WIDTH="13"/></FIELDS><PARAMS/></METADATA><ROWDATA><ROW EAN="4006381333931"/></ROWDATA></DATAPACKET>' \
  >"$DEST/data/ean.xml"
cp "$DEST/data/ean.xml" "$DEST/data/films.xml"
printf '\n; mine\n' >>"$DEST/languages/en.lng"
printf '[General]\nlocalization=cs\n' >"$DEST/cfg/varkel.ini"
cp "$DEST/data/ean.xml" "$DEST/backup/ean.2026-01-02_03-04-05.xml"
(cd "$DEST" && sha256sum data/ean.xml data/films.xml languages/en.lng cfg/varkel.ini \
  backup/ean.2026-01-02_03-04-05.xml) >"$WORK/user.sums"

# --- The release archive: made, unpacked, started as it is -----------------------------------
if cpack -G TGZ --config "$BUILD/CPackConfig.cmake" -B "$WORK/package" >"$WORK/cpack.log" 2>&1; then
  pass "cpack made the archive"
else
  cat "$WORK/cpack.log"
  fail "cpack made the archive"
fi
archive="$(ls "$WORK"/package/lumeno-*-linux-x86_64.tar.gz 2>/dev/null | head -n 1)"
version="$(sed -n 's/^#define LUMENO_VERSION "\(.*\)"/\1/p' "$BUILD/generated/app/version.h")"
check "the archive is named lumeno-$version-linux-x86_64.tar.gz" \
  test "$(basename "$archive")" = "lumeno-$version-linux-x86_64.tar.gz"
mkdir -p "$WORK/unpacked" "$WORK/fresh"
tar -xzf "$archive" -C "$WORK/unpacked" && tar -xzf "$archive" -C "$WORK/fresh"
PKG="$WORK/unpacked/lumeno-$version-linux-x86_64"
for f in lumeno install.sh INSTALL data/ean.xml sortings/ean.xml languages/en.lng \
  share/applications/lumeno.desktop share/icons/hicolor/16x16/apps/lumeno.png \
  share/icons/hicolor/256x256/apps/lumeno.png share/metainfo/org.example.lumeno.metainfo.xml; do
  [ -e "$PKG/$f" ] || fail "the archive holds $f"
done
check "the archive's folder has cfg/ and export/" test -d "$PKG/cfg" -a -d "$PKG/export"
check "the archive's INSTALL names the version" grep -q "Lumeno $version" "$PKG/INSTALL"
FRESH="$WORK/fresh/lumeno-$version-linux-x86_64"
if start_program "$FRESH/lumeno"; then
  pass "the unpacked archive's lumeno starts"
  check "and quits" quit_program
else
  fail "the unpacked archive's lumeno starts"
fi

# --- Upgrade from the archive: a newer program and a newer German file -------------------------
printf 'newer' >>"$PKG/lumeno"
printf '\n; newer\n' >>"$PKG/languages/de.lng"
if bash "$PKG/install.sh" >"$WORK/upgrade.log" 2>&1; then pass "install.sh upgraded"; else
  cat "$WORK/upgrade.log"
  fail "install.sh upgraded"
fi
check "the program was replaced" cmp -s "$PKG/lumeno" "$DEST/lumeno"
check "the German file the user left alone was upgraded" cmp -s "$PKG/languages/de.lng" "$DEST/languages/de.lng"
check "the user's data, language and configuration files are unchanged" \
  bash -c "cd '$DEST' && sha256sum --quiet -c '$WORK/user.sums'"
check "the entry still runs the installed program" grep -qF "Exec=\"$DEST/lumeno\"" "$ENTRY"

# --- Uninstall, then purge ---------------------------------------------------------------------
bash "$DEST/install.sh" --uninstall >"$WORK/uninstall.log" 2>&1 || fail "--uninstall ran"
left="$(cd "$HOME" && find . -path ./.local/share/lumeno -prune -o \( -type f -o -type l \) -print |
  xargs -r grep -l -i lumeno 2>/dev/null; cd "$HOME" && find . -path ./.local/share/lumeno -prune -o -iname '*lumeno*' -print)"
check "nothing of Lumeno's is left outside its folder" test -z "$left"
[ -z "$left" ] || echo "$left"
check "the program is gone from its folder" test ! -e "$DEST/lumeno" -a ! -e "$DEST/install.sh"
check "the user's files stay" bash -c "cd '$DEST' && sha256sum --quiet -c '$WORK/user.sums'"
cp "$SRC/scripts/install.sh" "$WORK/install.sh"
bash "$WORK/install.sh" --uninstall --purge >>"$WORK/uninstall.log" 2>&1 || fail "--purge ran"
check "--purge removes the folder" test ! -e "$DEST"

if [ "$FAILED" -gt 0 ]; then
  echo "install_test: $FAILED check(s) failed"
  exit 1
fi
echo "install_test: all checks passed"
