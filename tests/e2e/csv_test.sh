#!/usr/bin/env bash
# CSV in and out, as a user meets it: the real executable in a fresh program folder under its own
# Xvfb, driven by real key presses. A file written the way spreadsheets write it (a byte order
# mark, semicolons, a header in another order and letter case, quoted line breaks, doubled
# quotes) is imported into a table with a unique sorting, exported back as CSV, and a second
# file with a bad line and a duplicate key is refused with the report window. Afterwards the
# data file and the export are compared byte for byte with what they must hold.
#
#   bash csv_test.sh <path of the built lumeno executable>
#
# Skips (exit 0) only where Xvfb or xdotool is not installed. LUMENO_E2E_KEEP=1 keeps the work
# folder (with a screenshot at each failure and of the report window).
set -u
export LC_ALL=C  # the script handles the files as bytes

EXE="${1:?usage: csv_test.sh <lumeno executable>}"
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
  echo "csv_test: ImageMagick (convert, import) is needed to see the grid's titles" >&2
  exit 1
fi

WORK="$(mktemp -d)"
PROG="$WORK/program"
XVFB_PID=""
APP_PID=""
PASSED=0
FAILED=0

cleanup() {
  [ -n "${WATCHDOG_PID:-}" ] && kill "$WATCHDOG_PID" 2>/dev/null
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
  if [ -n "${LUMENO_E2E_KEEP:-}" ]; then echo "csv_test: kept $WORK"; else rm -rf "$WORK"; fi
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
    [ -n "$APP_PID" ] && ! app_running && ! "$@" 2>/dev/null && return 1
    sleep 0.05
  done
}
find_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(find_window "$1")" ]; }
no_window() { [ -z "$(find_window "$1")" ]; }
focused_is() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
wait_modal() {  # waits for a modal window to show and have the keyboard; prints its id
  local id
  wait_for has_window "$1" || return 1
  id="$(find_window "$1")"
  if ! wait_for focused_is "$id"; then xdotool windowfocus --sync "$id" 2>/dev/null || return 1; fi
  echo "$id"
}
back_to_main() {  # no window manager hands the keyboard back: do what one would do
  wait_for no_window "$1" || return 1
  xdotool windowfocus --sync "$MAIN" 2>/dev/null
}
keys() { xdotool key --delay 40 "$@"; }
typed() { LC_ALL=C.UTF-8 xdotool type --delay 40 -- "$1"; }
same_bytes() { [ -f "$2" ] && cmp -s "$1" "$2"; }
file_has() { [ -f "$1" ] && grep -qF -- "$2" "$1"; }
# Whether the main window shows a red column title (a data editor with a sorting in force).
red_shown() {
  app_running || return 1
  timeout 10 import -window "$MAIN" "$WORK/grid.png" 2>/dev/null || return 1
  [ -n "$(convert "$WORK/grid.png" -alpha off -fuzz 30% -fill black +opaque '#ff0000' \
    -fill white -opaque '#ff0000' -format '%@' info: 2>/dev/null | grep -v '^0x0')" ]
}
no_red() { ! red_shown; }
check_file() {
  if same_bytes "$2" "$3"; then pass "$1"; else
    fail "$1"
    echo "--- expected (<) and written (>) (cat -A):"
    diff <(sed 's/>/>\n/g' "$2" | cat -A) <(sed 's/>/>\n/g' "$3" 2>/dev/null | cat -A) | head -n 30
  fi
}

# --- The program folder: a stock table with a unique sorting on Code ------------------------
mkdir -p "$PROG"/{cfg,data,sortings,languages,export}
cp "$EXE" "$PROG/lumeno"
cp "$DIST/data/ean.xml" "$PROG/data/"
cp "$DIST/sortings/ean.xml" "$PROG/sortings/"
cp "$DIST"/languages/*.lng "$PROG/languages/"
DECL='<?xml version="1.0" standalone="yes"?>  '
FIELDS='<DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="Code" fieldtype="string" WIDTH="10"/><FIELD attrname="Name" fieldtype="string" WIDTH="30"/><FIELD attrname="Qty" fieldtype="i4"/><FIELD attrname="Price" fieldtype="r8"/></FIELDS><PARAMS/></METADATA>'
OLD='<ROW Code="Z9" Name="Old" Qty="1" Price="2.5"/>'
printf '%s%s<ROWDATA>%s</ROWDATA></DATAPACKET>' "$DECL" "$FIELDS" "$OLD" >"$PROG/data/stock.xml"
printf '%s%s<ROWDATA><ROW Name="Codes" Type="1" Fields=";Code;" Order="1"/></ROWDATA></DATAPACKET>' "$DECL" \
  '<DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="Name" fieldtype="string" WIDTH="30"/><FIELD attrname="Type" fieldtype="i4"/><FIELD attrname="Fields" fieldtype="string" WIDTH="300"/><FIELD attrname="Order" fieldtype="i4" required="true"/></FIELDS><PARAMS/></METADATA>' \
  >"$PROG/sortings/stock.xml"

# A spreadsheet-style writer: UTF-8 with a byte order mark, ";" between cells, CR LF lines,
# quotes around cells that hold a quote, a ";" or a line break, quotes doubled inside.
sheet_cell() {
  case "$1" in
    *'"'* | *';'* | *$'\r'* | *$'\n'*) printf '"%s"' "${1//\"/\"\"}" ;;
    *) printf '%s' "$1" ;;
  esac
}
sheet_row() {
  local first=1 cell
  for cell in "$@"; do
    [ "$first" -eq 1 ] || printf ';'
    first=0
    sheet_cell "$cell"
  done
  printf '\r\n'
}
{
  printf '\xef\xbb\xbf'
  sheet_row name CODE price Qty
  sheet_row "$(printf 'Caf\xc3\xa9 "Noir"')" B2 3.25 4
  sheet_row $'two\r\nlines' C3 '' 5
  sheet_row 'semi;colon' A1 0.5 ''
} >"$PROG/export/sheet.csv"
{
  printf '\xef\xbb\xbf'
  sheet_row Code Qty
  sheet_row E5 x
  sheet_row Z9 2
} >"$PROG/export/bad.csv"

# What the files must hold: the records after the one that was there, in the file's order; the
# export in the order of the sorting in force (Codes), with "," and the letters in UTF-8.
EXP="$WORK/expected"
mkdir -p "$EXP"
printf '%s%s<ROWDATA>%s%b</ROWDATA></DATAPACKET>' "$DECL" "$FIELDS" "$OLD" \
  '<ROW Code="B2" Name="Caf\xe9 &quot;Noir&quot;" Qty="4" Price="3.25"/><ROW Code="C3" Name="two&#013;&#010;lines" Qty="5"/><ROW Code="A1" Name="semi;colon" Price="0.5"/>' \
  >"$EXP/stock.xml"
printf '\xef\xbb\xbfCode,Name,Qty,Price\r\nA1,semi;colon,,0.5\r\nB2,"Caf\xc3\xa9 ""Noir""",4,3.25\r\nC3,"two\r\nlines",5,\r\nZ9,Old,1,2.5\r\n' \
  >"$EXP/back.csv"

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
  echo "csv_test: no free display among :81 to :89 for Xvfb" >&2
  exit 1
fi

# --- The run (English locale: code page 1252, "." as decimal separator) ---------------------
mkdir -p -m 700 "$WORK/runtime" "$WORK/home"
(
  cd "$WORK" || exit 1
  exec env -u QT_IM_MODULE -u QT_QPA_PLATFORMTHEME -u LANGUAGE -u XDG_CONFIG_HOME \
    -u XDG_CACHE_HOME QT_QPA_PLATFORM=xcb LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 \
    HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/runtime/no-bus" "$PROG/lumeno"
) >"$WORK/lumeno.log" 2>&1 &
APP_PID=$!
(
  deadline=$((SECONDS + ${LUMENO_E2E_BUDGET:-180}))
  while kill -0 $$ 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 1; done
  [ "$(cat "/proc/$APP_PID/comm" 2>/dev/null)" = lumeno ] && kill "$APP_PID"
  [ "$(cat "/proc/$XVFB_PID/comm" 2>/dev/null)" = Xvfb ] && kill "$XVFB_PID"
) >/dev/null 2>&1 &
WATCHDOG_PID=$!

drive() {
  local n dlg
  wait_for has_window '^Lumeno' || { fail "the main window shows"; return; }
  MAIN="$(find_window '^Lumeno')"
  xdotool mousemove --window "$MAIN" 400 300
  xdotool windowfocus --sync "$MAIN"
  # The start-up data editor on ean.xml (its first sorting paints a title red) is closed: one
  # data editor at a time keeps every accelerator unambiguous.
  wait_for red_shown || { fail "the start-up data editor shows"; return; }
  keys alt+c
  wait_for no_red || { fail "the start-up data editor closes"; return; }
  n="$(ls -aU "$PROG/data" | grep -x '.*\.xml' | grep -nxF stock.xml | cut -d: -f1)"
  keys alt+o $(for ((i = 1; i < n; i++)); do printf 'Down '; done) Return
  wait_for red_shown || { fail "stock.xml opens with its sorting in force"; return; }

  keys alt+i
  dlg="$(wait_modal '^Import data\.\.\.$')" || { fail "the import dialog opens"; return; }
  pass "Alt+I opens the import dialog"
  typed 'sheet.csv' && keys Return  # in export/, where the dialog starts
  back_to_main "$dlg" || { fail "the import dialog closes"; return; }
  if wait_for file_has "$PROG/data/stock.xml" 'Code="A1"'; then pass "the spreadsheet file is imported"; else
    fail "the spreadsheet file is imported"; return; fi

  keys alt+e
  dlg="$(wait_modal '^Export data\.\.\.$')" || { fail "the export dialog opens"; return; }
  typed 'back.csv' && keys Return
  back_to_main "$dlg" || { fail "the export dialog closes"; return; }
  wait_for same_bytes "$EXP/back.csv" "$PROG/export/back.csv"

  keys alt+i
  dlg="$(wait_modal '^Import data\.\.\.$')" || { fail "the import dialog opens again"; return; }
  keys ctrl+a && typed 'bad.csv' && keys Return
  wait_for no_window '^Import data\.\.\.$'
  if dlg="$(wait_modal '^Import$')"; then pass "a file with bad lines shows the import report"; else
    fail "a file with bad lines shows the import report"; return; fi
  shot "import-report"
  keys Return
  back_to_main "$dlg" || fail "the import report closes"
}

echo "csv_test: $PROG on display $DISPLAY"
drive

# Quit from the menu bar (Alt alone, then Q, Enter).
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

check_file "data/stock.xml holds the imported records after the old one" "$EXP/stock.xml" "$PROG/data/stock.xml"
check_file "the CSV export" "$EXP/back.csv" "$PROG/export/back.csv"

echo "$PASSED passed, $FAILED failed"
if [ "$FAILED" -ne 0 ]; then
  echo "--- program output:"; cat "$WORK/lumeno.log"
  exit 1
fi
exit 0
