# shellcheck shell=bash
# The harness the end-to-end scripts share; each *_test.sh sources it and keeps only its own
# steps. Sourced with the script's arguments, it reads the executable from $1 and names the
# script's messages after the script (films_test, csv_test, ...).
#
# Environment: LUMENO_E2E_KEEP=1 keeps the work folder, LUMENO_E2E_WAIT the seconds to wait
# for any one thing the program does (a sanitizer build is slow to start).
set -u
export LC_ALL=C  # the scripts handle the files as bytes

E2E_NAME="$(basename "$0" .sh)"
EXE="${1:?usage: $E2E_NAME.sh <lumeno executable>}"
DIST="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../dist" && pwd)"
LIMIT="${LUMENO_E2E_WAIT:-20}"
XVFB_PID=""
APP_PID=""
WATCHDOG_PID=""
MAIN=""
PASSED=0
FAILED=0

# e2e_require TOOL...: ends the script as skipped (exit 0) when one of the tools is missing.
e2e_require() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "skipped: $tool is not installed"
      exit 0
    fi
  done
}

# e2e_require_imagemagick: ends the script as failed (exit 1) without convert and import, which
# the scripts need to see the grid's red titles (no skip: the tools come with the others).
e2e_require_imagemagick() {
  if ! command -v convert >/dev/null 2>&1 || ! command -v import >/dev/null 2>&1; then
    echo "$E2E_NAME: ImageMagick (convert, import) is needed to see the grid's titles" >&2
    exit 1
  fi
}

# e2e_begin: makes the work folder WORK (the program folder is PROG inside it) and sets the
# trap that, on any exit, ends the watchdog, the program and Xvfb, then removes WORK unless
# LUMENO_E2E_KEEP is set.
e2e_begin() {
  WORK="$(mktemp -d)"
  PROG="$WORK/program"
  trap e2e_cleanup EXIT
  trap 'exit 130' INT TERM
}

e2e_cleanup() {
  [ -n "$WATCHDOG_PID" ] && kill "$WATCHDOG_PID" 2>/dev/null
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
  if [ -n "${LUMENO_E2E_KEEP:-}" ]; then echo "$E2E_NAME: kept $WORK"; else rm -rf "$WORK"; fi
}

# e2e_program_folder [FOLDER...]: PROG as a fresh program folder: the executable with cfg/,
# data/, sortings/, languages/, export/ and the given further folders beside it, the shipped
# ean.xml table and sorting and the language files in them.
e2e_program_folder() {
  local dir
  mkdir -p "$PROG"/{cfg,data,sortings,languages,export}
  for dir in "$@"; do mkdir -p "$PROG/$dir"; done
  cp "$EXE" "$PROG/lumeno"
  cp "$DIST/data/ean.xml" "$PROG/data/"
  cp "$DIST/sortings/ean.xml" "$PROG/sortings/"
  cp "$DIST"/languages/*.lng "$PROG/languages/"
}

# e2e_start_xvfb FIRST LAST: starts Xvfb (1280x1024) on the first free display number in
# FIRST..LAST, sets XVFB_PID and exports DISPLAY; ends the script (exit 1) when none is free.
e2e_start_xvfb() {
  local n deadline
  for ((n = $1; n <= $2; n++)); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -nolisten tcp -screen 0 1280x1024x24 >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$n"
    # The display is ours once the server answers and its lock file names our server (another
    # run may have taken the number a moment earlier).
    deadline=$((SECONDS + 10))
    while kill -0 "$XVFB_PID" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
      if [ "$(cat "/tmp/.X$n-lock" 2>/dev/null | tr -d ' \n')" = "$XVFB_PID" ] &&
        xdotool getmouselocation >/dev/null 2>&1; then
        return 0
      fi
      sleep 0.05
    done
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
    XVFB_PID=""
    unset DISPLAY
  done
  echo "$E2E_NAME: no free display among :$1 to :$2 for Xvfb" >&2
  cat "$WORK/xvfb.log" >&2 2>/dev/null
  exit 1
}

# e2e_start_app: runs PROG's lumeno in the background (APP_PID), its output in
# $WORK/lumeno.log. It runs in an English locale (code page 1252, "." as decimal separator)
# and from another working directory, so it must find its folders beside the executable; its
# home is a fresh folder too, where the file dialogs keep their state.
e2e_start_app() {
  mkdir -p -m 700 "$WORK/runtime" "$WORK/home"
  (
    cd "$WORK" || exit 1
    exec env -u QT_IM_MODULE -u QT_QPA_PLATFORMTHEME -u LANGUAGE -u XDG_CONFIG_HOME \
      -u XDG_CACHE_HOME QT_QPA_PLATFORM=xcb LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 \
      HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" \
      DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/runtime/no-bus" "$PROG/lumeno"
  ) >"$WORK/lumeno.log" 2>&1 &
  APP_PID=$!
  echo "$E2E_NAME: $PROG on display $DISPLAY"
}

# e2e_watchdog SECONDS: should the script be killed (a test timeout kills it without running
# the trap), the watchdog still ends the program and Xvfb and removes WORK; it also bounds the
# whole run to LUMENO_E2E_BUDGET or SECONDS. Call it once both are started.
e2e_watchdog() {
  (
    deadline=$((SECONDS + ${LUMENO_E2E_BUDGET:-$1}))
    while kill -0 $$ 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 1; done
    [ "$(cat "/proc/$APP_PID/comm" 2>/dev/null)" = lumeno ] && kill "$APP_PID"
    [ "$(cat "/proc/$XVFB_PID/comm" 2>/dev/null)" = Xvfb ] && kill "$XVFB_PID"
    if ! kill -0 $$ 2>/dev/null && [ -z "${LUMENO_E2E_KEEP:-}" ]; then sleep 1; rm -rf "$WORK"; fi
  ) >/dev/null 2>&1 &
  WATCHDOG_PID=$!
}

# shot NAME: a screenshot of our Xvfb's whole screen as $WORK/NAME.png (none before it runs).
# import waits for a click when its window has gone, hence the time limit.
shot() { [ -n "$XVFB_PID" ] && timeout 10 import -window root "$WORK/$1.png" 2>/dev/null; true; }

# pass WHAT / fail WHAT: print the "ok:" or "FAILED:" line and count it; a failure also takes
# a screenshot (failed-N.png).
pass() { PASSED=$((PASSED + 1)); echo "ok: $1"; }
fail() { FAILED=$((FAILED + 1)); echo "FAILED: $1"; shot "failed-$FAILED"; }

app_running() { [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; }

# wait_for COMMAND...: polls the command until it succeeds (0) or LIMIT seconds have passed
# (1); gives up at once when the program has ended and the command still fails (the check
# after Quit waits for exactly that end, so it succeeds then).
wait_for() {
  local deadline=$((SECONDS + LIMIT))
  while ! "$@" 2>/dev/null; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    [ -n "$APP_PID" ] && ! app_running && ! "$@" 2>/dev/null && return 1
    sleep 0.05
  done
  return 0
}

# find_window PATTERN: the id of the first visible window whose name matches ("" if none).
find_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(find_window "$1")" ]; }
no_window() { [ -z "$(find_window "$1")" ]; }
focused_is() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }

# e2e_main_window: waits for the main window, sets MAIN, puts the mouse over it and gives it the
# keyboard; 1 when it does not show.
e2e_main_window() {
  wait_for has_window '^Lumeno' || return 1
  MAIN="$(find_window '^Lumeno')"
  xdotool mousemove --window "$MAIN" 400 300
  xdotool windowfocus --sync "$MAIN"
}

# wait_modal PATTERN: waits for a modal window to show and to have the keyboard; prints its id.
wait_modal() {
  local id
  wait_for has_window "$1" || return 1
  id="$(find_window "$1")"
  # Qt gives a new modal window the focus itself; a window manager would too.
  if ! wait_for focused_is "$id"; then xdotool windowfocus --sync "$id" 2>/dev/null || return 1; fi
  echo "$id"
}

# back_to_main ID: waits for the modal window ID to go, then gives MAIN the keyboard again:
# there is no window manager to hand it back, so the script does what one would do.
back_to_main() {
  wait_for no_window "$1" || return 1
  xdotool windowfocus --sync "$MAIN" 2>/dev/null
}

# keys KEY...: presses keys; typed TEXT types it, read as UTF-8 (the scripts run in the C locale).
keys() { xdotool key --delay 40 "$@"; }
typed() { LC_ALL=C.UTF-8 xdotool type --delay 40 -- "$1"; }

# menu_index NAME: the position (1-based) of a data file in the Open and Sortings Editor lists,
# which keep the folder's own order; downs N: the Down presses from the first item to item N.
menu_index() {
  ls -aU "$PROG/data" | grep -x '.*\.xml' | grep -nxF "$1" | cut -d: -f1 | head -n 1
}
downs() {
  local i
  for ((i = 1; i < $1; i++)); do printf 'Down '; done
}

# red_titles: the bounding box (x y w h, window-relative) of the red title text in MAIN's grid,
# "" when none is red; red_shown / no_red: whether a data editor shows with a sorting in force.
red_titles() {
  app_running || return 1
  timeout 10 import -window "$MAIN" "$WORK/grid.png" 2>/dev/null || return 1
  convert "$WORK/grid.png" -alpha off -fuzz 30% -fill black +opaque '#ff0000' \
    -fill white -opaque '#ff0000' -format '%@' info: 2>/dev/null |
    sed -n 's/^\([1-9][0-9]*\)x\([0-9]*\)+\([0-9]*\)+\([0-9]*\)$/\3 \4 \1 \2/p'
}
red_shown() { [ -n "$(red_titles)" ]; }
no_red() { ! red_shown; }

file_has() { [ -f "$1" ] && grep -qF -- "$2" "$1"; }
same_bytes() { [ -f "$2" ] && cmp -s "$1" "$2"; }

# check_file WHAT EXPECTED WRITTEN: pass when the written file holds the expected bytes, else
# fail and show both, a line per tag.
check_file() {
  local what="$1" expected="$2" actual="$3"
  if same_bytes "$expected" "$actual"; then
    pass "$what"
  else
    fail "$what"
    if [ -f "$actual" ]; then
      echo "--- expected (<) and written (>), a line per tag (cat -A: M-i is byte E9, ^M is CR):"
      diff <(sed 's/>/>\n/g' "$expected" | cat -A) <(sed 's/>/>\n/g' "$actual" | cat -A) | head -n 40
    else
      echo "--- $actual was not written"
    fi
  fi
}

# e2e_quit: Quit as a user does: Alt alone puts the keyboard on the menu bar (Alt+Q is the data
# editor's Quick search), Q there picks Quit and Enter runs it. Passes when the program ends
# with status 0; clears APP_PID.
e2e_quit() {
  local rc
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
}

# e2e_finish: the closing count line; with a failure the program's output too, and exit 1,
# else exit 0.
e2e_finish() {
  echo "$PASSED passed, $FAILED failed"
  if [ "$FAILED" -ne 0 ]; then
    echo "--- program output:"; cat "$WORK/lumeno.log"
    exit 1
  fi
  exit 0
}
