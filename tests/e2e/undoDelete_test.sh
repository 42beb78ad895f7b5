#!/usr/bin/env bash
# Undo in the whole program: the real executable in a fresh program folder with its backup
# folder, under its own Xvfb, driven by real key presses. The start-up data editor on ean.xml
# deletes its current record with Ctrl+Del (written at once, the file kept in backup/ first),
# Ctrl+Z puts it back, Ctrl+Y and Ctrl+Z once more; then Quit. The data file must be as it was,
# with one backup of it.
#
#   bash undoDelete_test.sh <path of the built lumeno executable>
#
# Skips (exit 0) only where Xvfb or xdotool is not installed. LUMENO_E2E_KEEP=1 keeps the work
# folder (with a screenshot at each failure).
set -u
export LC_ALL=C

EXE="${1:?usage: undoDelete_test.sh <lumeno executable>}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
DIST="$HERE/../../dist"
LIMIT="${LUMENO_E2E_WAIT:-20}"

for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: no Xvfb/xdotool ($tool is not installed)"
    exit 0
  fi
done
if ! command -v convert >/dev/null 2>&1 || ! command -v import >/dev/null 2>&1; then
  echo "undoDelete_test: ImageMagick (convert, import) is needed to see the grid's titles" >&2
  exit 1
fi

WORK="$(mktemp -d)"
PROG="$WORK/program"
XVFB_PID=""
APP_PID=""
PASSED=0
FAILED=0

cleanup() {
  if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; then
    kill "$APP_PID" 2>/dev/null
    sleep 0.5
    kill -0 "$APP_PID" 2>/dev/null && kill -9 "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
  fi
  if [ -n "$XVFB_PID" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
  if [ -n "${LUMENO_E2E_KEEP:-}" ]; then echo "undoDelete_test: kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

shot() { [ -n "${DISPLAY:-}" ] && timeout 10 import -window root "$WORK/$1.png" 2>/dev/null; true; }
pass() { PASSED=$((PASSED + 1)); echo "ok: $1"; }
fail() { FAILED=$((FAILED + 1)); echo "FAILED: $1"; shot "failed-$FAILED"; }
app_running() { [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; }
wait_for() {
  local deadline=$((SECONDS + LIMIT))
  while ! "$@" 2>/dev/null; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}
check() { if wait_for "${@:2}"; then pass "$1"; else fail "$1"; fi; }
find_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(find_window "$1")" ]; }
keys() { xdotool key --delay 40 "$@"; }
# The data editor is ready once the title of the sorting in force shows red.
red_shown() {
  app_running || return 1
  timeout 10 import -window "$MAIN" "$WORK/grid.png" 2>/dev/null || return 1
  [ -n "$(convert "$WORK/grid.png" -alpha off -fuzz 30% -fill black +opaque '#ff0000' \
    -fill white -opaque '#ff0000' -format '%@' info: 2>/dev/null | grep '^[1-9]')" ]
}

DATA="$PROG/data/ean.xml"
DELETED='Name="Dark chocolate 100 g"'  # the first record in the order of "1 - Name"
holds() { grep -qF -- "$DELETED" "$DATA"; }
lacks() { [ -s "$DATA" ] && ! grep -qF -- "$DELETED" "$DATA"; }
as_shipped() { cmp -s "$DIST/data/ean.xml" "$DATA"; }
backups() { ls "$PROG/backup" | grep -c '^ean\.[0-9_-]*\.xml$'; }
one_backup_as_shipped() {
  [ "$(backups)" = 1 ] && cmp -s "$DIST/data/ean.xml" "$PROG/backup/$(ls "$PROG/backup" | grep '^ean\.')"
}

# --- The program folder, with its backup folder ----------------------------------------------
mkdir -p "$PROG"/{cfg,data,sortings,languages,export,backup}
cp "$EXE" "$PROG/lumeno"
cp "$DIST/data/ean.xml" "$PROG/data/"
cp "$DIST/sortings/ean.xml" "$PROG/sortings/"
cp "$DIST"/languages/*.lng "$PROG/languages/"

# --- Xvfb on a free display ------------------------------------------------------------------
for n in 81 82 83 84 85 86 87 88 89; do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -nolisten tcp -screen 0 1280x1024x24 >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$n"
  deadline=$((SECONDS + 10))
  while kill -0 "$XVFB_PID" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
    if [ "$(cat "/tmp/.X$n-lock" 2>/dev/null | tr -d ' \n')" = "$XVFB_PID" ] &&
      xdotool getmouselocation >/dev/null 2>&1; then
      break 2
    fi
    sleep 0.05
  done
  kill "$XVFB_PID" 2>/dev/null
  wait "$XVFB_PID" 2>/dev/null
  XVFB_PID=""
  unset DISPLAY
done
if [ -z "$XVFB_PID" ]; then
  echo "undoDelete_test: no free display among :81 to :89 for Xvfb" >&2
  exit 1
fi

# --- The run ---------------------------------------------------------------------------------
mkdir -p -m 700 "$WORK/runtime" "$WORK/home"
(
  cd "$WORK" || exit 1
  exec env -u QT_IM_MODULE -u QT_QPA_PLATFORMTHEME -u LANGUAGE -u XDG_CONFIG_HOME \
    -u XDG_CACHE_HOME QT_QPA_PLATFORM=xcb LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 \
    HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/runtime/no-bus" "$PROG/lumeno"
) >"$WORK/lumeno.log" 2>&1 &
APP_PID=$!

echo "undoDelete_test: $PROG on display $DISPLAY"
if wait_for has_window '^Lumeno'; then
  MAIN="$(find_window '^Lumeno')"
  xdotool mousemove --window "$MAIN" 400 300
  xdotool windowfocus --sync "$MAIN"
  # The start-up data editor on ean.xml, its grid focused, "1 - Name" in force.
  wait_for red_shown || fail "the start-up data editor shows ean.xml"

  keys ctrl+Delete
  check "Ctrl+Del deletes the record and writes the file at once" lacks
  check "the file as it was is kept in backup/" one_backup_as_shipped
  keys ctrl+z
  check "Ctrl+Z puts the record back into the file, at its place" as_shipped
  keys ctrl+y
  check "Ctrl+Y deletes it again" lacks
  keys ctrl+z
  check "Ctrl+Z puts it back again" as_shipped
  [ -n "${LUMENO_E2E_SHOTS:-}" ] && shot "after-undo"

  # Alt alone puts the keyboard on the menu bar; Q there picks Quit and Enter runs it.
  keys alt
  sleep 0.2
  keys q Return
  if wait_for eval '! kill -0 "$APP_PID"'; then
    wait "$APP_PID"
    rc=$?
    APP_PID=""
    if [ "$rc" -eq 0 ]; then pass "Quit ends the program"; else fail "Quit ends the program (exit status $rc)"; fi
  else
    fail "Quit ends the program"
  fi
else
  fail "the main window shows"
fi

if as_shipped && holds; then pass "data/ean.xml holds the record after the run"; else
  fail "data/ean.xml holds the record after the run"; fi
if one_backup_as_shipped; then pass "backup/ holds one backup, the file as it was"; else
  fail "backup/ holds one backup, the file as it was"; ls -l "$PROG/backup"; fi

echo "$PASSED passed, $FAILED failed"
if [ "$FAILED" -ne 0 ]; then
  echo "--- program output:"; cat "$WORK/lumeno.log"
  exit 1
fi
exit 0
