#!/usr/bin/env bash
# Every letter a user types, end to end: the real executable in a fresh program folder under its
# own Xvfb, in an English locale (code page 1252), driven by real key presses. The structure
# editor makes a Unicode table (its "Unicode (UTF-8)" box ticked); the data editor takes
# "Čapek", "Müller", "Ωmega" and "東京" typed into one field and pasted into another, sorts by
# them, exports them to HTML and CSV, finds them with Search and Quick search, and imports the
# CSV back. Afterwards the data file, the HTML page and the CSV file are compared byte for byte
# with what they must hold, and the data file must be well-formed XML for a standard parser.
#
#   bash unicode_test.sh <path of the built lumeno executable>
#
# Skips (exit 0) where Xvfb, xdotool or xclip is not installed, and where the table layer of the
# build writes no Unicode packet yet. LUMENO_E2E_KEEP=1 keeps the work folder (with a
# screenshot at each failure and of the grid).
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$HERE/e2eLib.sh"
e2e_require Xvfb xdotool xclip
e2e_require_imagemagick
e2e_begin
e2e_program_folder

DATA="$PROG/data/names.xml"
WORDS=('Čapek' 'Müller' 'Ωmega' '東京')  # in the order of the en collation: Latin, Greek, Han
CLIP_PID=""

# What the files must hold: the export in the order of the sorting on Name, the page under
# its UTF-8 declaration, the CSV as UTF-8 with its byte order mark.
EXP="$WORK/expected"
mkdir -p "$EXP"
{
  printf '<meta charset="UTF-8">\r\n<table>\r\n<tr>\r\n<th>Name</th>\r\n<th>Copy</th>\r\n</tr>\r\n'
  for w in "${WORDS[@]}"; do printf '<tr>\r\n<td>%s</td>\r\n<td>%s</td>\r\n</tr>\r\n' "$w" "$w"; done
  printf '</table>\r\n'
} >"$EXP/names.html"
{
  printf '\xef\xbb\xbfName,Copy\r\n'
  for w in "${WORDS[@]}"; do printf '%s,%s\r\n' "$w" "$w"; done
} >"$EXP/names.csv"

# --- The run ---------------------------------------------------------------------------------
e2e_start_xvfb 91 99
e2e_start_app
e2e_watchdog 240
DRIVE_OK=1

abort_drive() { fail "$1"; DRIVE_OK=0; }

# clip TEXT: TEXT on the clipboard, served by an xclip of ours until the next clip or the end.
clip() {
  [ -n "$CLIP_PID" ] && kill "$CLIP_PID" 2>/dev/null && wait "$CLIP_PID" 2>/dev/null
  CLIP_TEXT="$1"
  printf '%s' "$1" | xclip -selection clipboard -quiet >/dev/null 2>&1 &
  CLIP_PID=$!
  wait_for clip_holds
}
clip_holds() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$CLIP_TEXT" ]; }

# count_in FILE TEXT: how often TEXT stands in FILE.
count_in() { grep -oF -- "$2" "$1" 2>/dev/null | wc -l; }

step_structure() {
  if ! e2e_main_window; then abort_drive "the main window shows"; return; fi
  if ! wait_for red_shown; then abort_drive "the start-up data editor shows ean.xml"; return; fi
  keys alt+c  # one window at a time keeps every accelerator unambiguous
  wait_for no_red
  keys alt+t s  # Tools > Structure Editor
  sleep 0.3
  keys alt+u    # Unicode (UTF-8)
  # Shift+Tab from a new name box reaches the last type choice, String; Space chooses it.
  keys alt+a && typed 'Name' && keys shift+Tab space
  keys alt+a && typed 'Copy' && keys shift+Tab space
  keys alt+s
  local dlg
  if ! dlg="$(wait_modal '^Save structure\.\.\.$')"; then abort_drive "the save dialog shows"; return; fi
  typed 'names.xml' && keys Return
  back_to_main "$dlg"
  if ! wait_for file_has "$DATA" 'attrname="Copy"'; then abort_drive "the structure is saved"; return; fi
  if ! head -c 60 "$DATA" | grep -qF 'encoding="UTF-8"'; then abort_drive "the structure editor saves a Unicode table"; return; fi
  pass "the structure editor saves a Unicode table"
  keys alt+c
}

step_letters() {
  local n w
  n="$(menu_index names.xml)"
  xdotool windowfocus --sync "$MAIN"
  keys alt
  sleep 0.3
  keys o $(downs "$n") Return  # Open > names.xml
  sleep 0.5
  for w in "${WORDS[@]}"; do
    # A new record; its Name typed, its Copy pasted into the open cell.
    keys ctrl+n && typed "$w" && keys Return
    if ! wait_for file_has "$DATA" "Name=\"$w\""; then abort_drive "\"$w\" typed is saved"; return; fi
    clip "$w" || { abort_drive "\"$w\" is on the clipboard"; return; }
    keys Home Right F2 ctrl+a ctrl+v Return
    if ! wait_for file_has "$DATA" "Copy=\"$w\""; then abort_drive "\"$w\" pasted is saved"; return; fi
  done
  pass "every letter typed and pasted is saved as UTF-8"
  shot "unicode-grid"
}

step_sort_and_export() {
  local dlg
  keys alt+o
  sleep 0.5
  keys Down Down Return  # No sorting, Name
  if wait_for red_shown; then pass "the sorting menu sorts by Name"; else abort_drive "the sorting menu sorts by Name"; return; fi
  for name in names.html names.csv; do
    keys alt+e
    if ! dlg="$(wait_modal '^Export data\.\.\.$')"; then abort_drive "the export dialog shows"; return; fi
    keys ctrl+a && typed "$name" && keys Return
    if [ "$name" = names.csv ]; then
      wait_for no_window '^Export data\.\.\.$'
      if ! dlg="$(wait_modal '^CSV export$')"; then abort_drive "the CSV export's options show"; return; fi
      keys Return  # as they were: ",", ".", UTF-8
    fi
    back_to_main "$dlg"
    wait_for same_bytes "$EXP/$name" "$PROG/export/$name"
  done
}

step_search() {
  local dlg
  # Search for "Ωm" and mark the record found through its Copy cell.
  keys F3
  if ! dlg="$(wait_modal '^Search$')"; then abort_drive "the search window shows"; return; fi
  keys alt+n && sleep 0.3  # New search: empty boxes, the focus in the first (Name)
  typed 'Ωm' && keys Return
  back_to_main "$dlg"
  keys Home Right F2 End && typed '!' && keys Return
  if wait_for file_has "$DATA" 'Copy="Ωmega!"'; then pass "Search finds Ωmega"; else
    abort_drive "Search finds Ωmega"; return; fi
  # Quick search for "東" from the first record, then mark it; the toggle off again first.
  keys ctrl+Home alt+q && typed '東' && keys alt+q
  keys Home Right F2 End && typed '#' && keys Return
  if wait_for file_has "$DATA" 'Copy="東京#"'; then pass "Quick search finds 東京"; else
    abort_drive "Quick search finds 東京"; return; fi
}

step_import() {
  local dlg w
  keys alt+i
  if ! dlg="$(wait_modal '^Import data\.\.\.$')"; then abort_drive "the import dialog shows"; return; fi
  keys ctrl+a && typed 'names.csv' && keys Return
  wait_for no_window '^Import data\.\.\.$'
  if ! dlg="$(wait_modal '^Import from a CSV file$')"; then abort_drive "the import choices show"; return; fi
  keys Return  # Import, with the choices as guessed
  back_to_main "$dlg"
  if ! wait_for eval '[ "$(count_in "$DATA" "<ROW ")" = 8 ]'; then abort_drive "the CSV export is imported back"; return; fi
  for w in "${WORDS[@]}"; do
    if [ "$(count_in "$DATA" "Name=\"$w\"")" != 2 ]; then abort_drive "\"$w\" is imported back as it was"; return; fi
  done
  pass "the CSV export is imported back, every letter as it was"
}

for step in step_structure step_letters step_sort_and_export step_search step_import; do
  [ "$DRIVE_OK" -eq 1 ] || break
  "$step"
  [ -n "${LUMENO_E2E_SHOTS:-}" ] && shot "after-$step"
done
e2e_quit
[ -n "$CLIP_PID" ] && kill "$CLIP_PID" 2>/dev/null && wait "$CLIP_PID" 2>/dev/null

# --- The files on disk -----------------------------------------------------------------------
check_file "the HTML export declares UTF-8 and holds the letters in the sorting's order" "$EXP/names.html" "$PROG/export/names.html"
check_file "the CSV export is UTF-8 in the sorting's order" "$EXP/names.csv" "$PROG/export/names.csv"
if head -c 60 "$DATA" | grep -qF '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'; then
  pass "data/names.xml declares UTF-8"
else
  fail "data/names.xml declares UTF-8"
fi
if xmllint --noout "$DATA" 2>"$WORK/xmllint.log"; then pass "data/names.xml is well-formed XML"; else
  fail "data/names.xml is well-formed XML"; cat "$WORK/xmllint.log"; fi
e2e_finish
