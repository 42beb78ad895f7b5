#!/usr/bin/env bash
# Selecting, copying, deleting and undoing many records in the whole program: the real
# executable in a fresh program folder under its own Xvfb, driven by real key presses, on a
# table of 100,000 records. The filter bar shows ten of them, Shift+Down selects three, Ctrl+C puts them on the X
# clipboard as tab-separated text (what spreadsheets paste into columns) and as CSV, which xclip
# reads back; Shift+Del deletes them after one question, in one write; Ctrl+Z puts them back.
#
#   bash selectCopy_test.sh <path of the built lumeno executable>
#
# Skips (exit 0) only where Xvfb, xdotool or xclip is not installed. LUMENO_E2E_KEEP=1 keeps
# the work folder (with a screenshot at each failure).
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$HERE/e2eLib.sh"
e2e_require Xvfb xdotool xclip
e2e_require_imagemagick
e2e_begin

check() { if wait_for "${@:2}"; then pass "$1"; else fail "$1"; fi; }

# --- The program folder with its backup folder: big.xml, 100,000 records N000001/1 ... ------
e2e_program_folder backup
RECORDS=100000
DECL='<?xml version="1.0" standalone="yes"?>  '
DATA="$PROG/data/big.xml"
{
  printf '%s<DATAPACKET Version="2.0"><METADATA><FIELDS>' "$DECL"
  printf '<FIELD attrname="Name" fieldtype="string" WIDTH="20"/><FIELD attrname="Qty" fieldtype="i4"/>'
  printf '</FIELDS><PARAMS/></METADATA><ROWDATA>'
  awk -v n="$RECORDS" 'BEGIN { for (i = 1; i <= n; i++) printf "<ROW Name=\"N%06d\" Qty=\"%d\"/>", i, i }'
  printf '</ROWDATA></DATAPACKET>'
} >"$DATA"
# Its sorting by Qty paints the Qty title red once the table shows (the order is the file's).
printf '%s%s<ROWDATA><ROW Name="By Qty" Type="1" Fields=";Qty;" Order="1"/></ROWDATA></DATAPACKET>' "$DECL" \
  '<DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="Name" fieldtype="string" WIDTH="30"/><FIELD attrname="Type" fieldtype="i4"/><FIELD attrname="Fields" fieldtype="string" WIDTH="300"/><FIELD attrname="Order" fieldtype="i4" required="true"/></FIELDS><PARAMS/></METADATA>' \
  >"$PROG/sortings/big.xml"

records() { grep -o '<ROW ' "$DATA" | wc -l; }
has_records() { [ "$(records)" = "$1" ]; }
first_names() { grep -o '<ROW Name="[^"]*"' "$DATA" | head -n "$1" | sed 's/.*="//; s/"$//' | tr '\n' ' '; }
starts_with() { [ "$(first_names 4)" = "$1" ]; }
# The two names from the 49th record on.
near_gap() { [ "$(first_names 50 | tr ' ' '\n' | sed -n '49,50p' | tr '\n' ' ')" = "$1" ]; }
# What the clipboard holds in a form: text/plain as spreadsheets take it, text/csv.
clip() { xclip -selection clipboard -o -t "$1" 2>/dev/null; }
clip_is() { cmp -s <(clip "$1") "$2"; }
# The question box: titled as the main window, another window.
question() { xdotool search --onlyvisible --name '^Lumeno$' 2>/dev/null | grep -vx "$MAIN" | head -n 1; }
asks() { [ -n "$(question)" ]; }
answered() { [ -z "$(question)" ]; }

EXP="$WORK/expected"
mkdir -p "$EXP"
printf 'Name\tQty\nN000050\t50\nN000051\t51\nN000052\t52\n' >"$EXP/plain.txt"
printf 'Name,Qty\r\nN000050,50\r\nN000051,51\r\nN000052,52\r\n' >"$EXP/records.csv"

# --- The run ---------------------------------------------------------------------------------
e2e_start_xvfb 81 89
e2e_start_app
e2e_watchdog 240

drive() {
  local n
  e2e_main_window || { fail "the main window shows"; return; }
  # The start-up data editor on ean.xml is closed: one data editor at a time.
  wait_for red_shown || { fail "the start-up data editor shows"; return; }
  keys alt+c
  wait_for no_red || { fail "the start-up data editor closes"; return; }
  n="$(menu_index big.xml)"
  keys alt+o $(downs "$n") Return
  if wait_for red_shown; then pass "big.xml opens, 100,000 records"; else
    fail "big.xml opens, 100,000 records"; return; fi

  # --- The filter: typed into the filter bar, the grid shows the matching records only. ----
  # Ctrl+Shift+F puts the cursor in the box for any field; "N00005" shows N000050 ... N000059,
  # and Esc goes back to the grid, on the first of them.
  keys ctrl+shift+f
  typed "N00005"
  sleep 1
  keys Escape

  # Three records from the first shown, copied.
  keys shift+Down shift+Down ctrl+c
  check "Ctrl+C puts the three records on the clipboard as tab-separated text" clip_is text/plain "$EXP/plain.txt"
  check "and as CSV" clip_is text/csv "$EXP/records.csv"
  [ -n "${LUMENO_E2E_SHOTS:-}" ] && shot "selection"

  # Deleted after one question, in one write; Ctrl+Z puts them back at their places.
  keys shift+Delete
  check "Shift+Del asks once before it deletes three records" asks
  keys alt+d
  check "the question closes" answered
  xdotool windowfocus --sync "$MAIN" 2>/dev/null
  check "the three records are deleted from the file" has_records $((RECORDS - 3))
  check "the records the filter hides stay" starts_with "N000001 N000002 N000003 N000004 "
  check "N000049 and N000053 stay beside the gap" near_gap "N000049 N000053 "
  keys ctrl+z
  check "Ctrl+Z puts the three back into the file" has_records "$RECORDS"
  check "at their places" near_gap "N000049 N000050 "
  keys ctrl+y
  check "Ctrl+Y deletes them again" has_records $((RECORDS - 3))
  keys ctrl+z
  check "and Ctrl+Z puts them back again" near_gap "N000049 N000050 "
}

drive
e2e_quit

if has_records "$RECORDS" && starts_with "N000001 N000002 N000003 N000004 "; then
  pass "data/big.xml holds every record after the run"; else fail "data/big.xml holds every record after the run"; fi
if [ "$(ls "$PROG/backup" | grep -c '^big\.')" = 1 ]; then pass "backup/ holds one backup of big.xml"; else
  fail "backup/ holds one backup of big.xml"; ls -l "$PROG/backup"; fi
e2e_finish
