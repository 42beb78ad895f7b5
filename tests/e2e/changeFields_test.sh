#!/usr/bin/env bash
# Changing the fields of a table that holds records, in the whole program: the real executable
# in a fresh program folder under its own Xvfb, driven by real key presses. A film table of
# five records (Title, Year, Note) is opened in the structure editor, loses Note, gains a Date
# field (Bought) and a Yes/No field (Lent), and Title becomes Name; Change fields shows its list,
# which is confirmed. The data editor then takes a date in every record (ISO and the short
# form), a tick by Space, and is sorted by Bought through its sorting menu; numbering the
# records in the order the grid then shows writes that order into the file. Afterwards the
# data file, its sorting file and the backup are compared byte for byte with what they must hold.
#
#   bash changeFields_test.sh <path of the built lumeno executable>
#
# Skips (exit 0) only where Xvfb or xdotool is not installed. LUMENO_E2E_KEEP=1 keeps the work
# folder (with a screenshot at each failure), LUMENO_E2E_SHOTS=1 adds one after each step.
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$HERE/e2eLib.sh"
e2e_require Xvfb xdotool
e2e_require_imagemagick
e2e_begin

abort_drive() {
  fail "$1"
  if [ -n "$APP_PID" ] && ! app_running; then
    echo "changeFields_test: the program has ended unexpectedly; its output:"
    cat "$WORK/lumeno.log"
  fi
  echo "changeFields_test: the run stops here; the file checks below show what was written"
  DRIVE_OK=0
}

# --- The program folder with its backup folder; films.xml and its sorting by Title ----------
e2e_program_folder backup
e2e_start_xvfb 71 79
DECL='<?xml version="1.0" standalone="yes"?>  '
SORT_FIELDS='<DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="Name" fieldtype="string" WIDTH="30"/><FIELD attrname="Type" fieldtype="i4"/><FIELD attrname="Fields" fieldtype="string" WIDTH="300"/><FIELD attrname="Order" fieldtype="i4" required="true"/></FIELDS><PARAMS/></METADATA>'
DATA="$PROG/data/films.xml"
# Stored out of title order, so that the grid's order is the sorting's and not the file's.
printf '%s%s%s</ROWDATA></DATAPACKET>' "$DECL" \
  '<DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="Title" fieldtype="string" WIDTH="30"/><FIELD attrname="Year" fieldtype="i4"/><FIELD attrname="Note" fieldtype="string" WIDTH="40"/></FIELDS><PARAMS/></METADATA><ROWDATA>' \
  '<ROW Title="Casablanca" Year="1942" Note="Bogart &amp; Bergman"/><ROW Title="Alien" Year="1979"/><ROW Title="Heat" Year="1995" Note="long"/><ROW Title="Brazil" Year="1985" Note="Gilliam"/><ROW Title="Dune" Year="1984"/>' \
  >"$DATA"
printf '%s%s<ROWDATA><ROW Name="Titles" Type="0" Fields=";Title;" Order="1"/></ROWDATA></DATAPACKET>' \
  "$DECL" "$SORT_FIELDS" >"$PROG/sortings/films.xml"

# --- What the files must hold ----------------------------------------------------------------
EXP="$WORK/expected"
mkdir -p "$EXP"
cp "$DATA" "$EXP/original.xml"
NEW_FIELDS='<DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="Name" fieldtype="string" WIDTH="30"/><FIELD attrname="Year" fieldtype="i4"/><FIELD attrname="Bought" fieldtype="date"/><FIELD attrname="Lent" fieldtype="boolean"/></FIELDS><PARAMS/></METADATA>'
# After Change fields: every record, in stored order, its title under Name, its note gone.
printf '%s%s<ROWDATA>%s</ROWDATA></DATAPACKET>' "$DECL" "$NEW_FIELDS" \
  '<ROW Name="Casablanca" Year="1942"/><ROW Name="Alien" Year="1979"/><ROW Name="Heat" Year="1995"/><ROW Name="Brazil" Year="1985"/><ROW Name="Dune" Year="1984"/>' \
  >"$EXP/changed.xml"
# After the data editor: the typed dates in the packet form, Casablanca lent, and the years
# 1 ... 5 in the order of Bought (Dune 2022, Brazil 2023-05, Heat 2023-10, Alien 2024,
# Casablanca 2025); the grid's text order (10/15/2023 first) would number them otherwise.
printf '%s%s<ROWDATA>%s</ROWDATA></DATAPACKET>' "$DECL" "$NEW_FIELDS" \
  '<ROW Name="Casablanca" Year="5" Bought="20250203" Lent="TRUE"/><ROW Name="Alien" Year="4" Bought="20241201"/><ROW Name="Heat" Year="3" Bought="20231015"/><ROW Name="Brazil" Year="2" Bought="20230501"/><ROW Name="Dune" Year="1" Bought="20221130"/>' \
  >"$EXP/films.xml"
printf '%s%s<ROWDATA><ROW Name="Titles" Type="0" Fields=";Name;" Order="1"/></ROWDATA></DATAPACKET>' \
  "$DECL" "$SORT_FIELDS" >"$EXP/sortings.xml"

# --- The run ---------------------------------------------------------------------------------
e2e_start_app
e2e_watchdog 300
DRIVE_OK=1

red_x() { set -- $(red_titles); echo "${1:-}"; }
red_right_of() { local x; x="$(red_x)"; [ -n "$x" ] && [ "$x" -gt "$1" ]; }

# Types a value into column $1 (0-based) of the current record and saves it with Enter; waits
# until the data file holds $3.
enter_cell() {
  keys Home $(for ((i = 0; i < $1; i++)); do printf 'Right '; done)
  typed "$2" && keys Return
  wait_for file_has "$DATA" "$3"
}

step_start() {
  if ! e2e_main_window; then abort_drive "the main window shows"; return; fi
  if ! wait_for red_shown; then abort_drive "the start-up data editor shows ean.xml"; return; fi
  keys alt+c  # one window at a time keeps every accelerator unambiguous
  wait_for no_red || abort_drive "the start-up data editor closes"
}

step_structure() {
  local dlg
  keys alt+t s  # Tools > Structure Editor
  sleep 0.3
  keys alt+o    # Open structure: Qt's own dialog, in data/
  if ! dlg="$(wait_modal '^Open structure\.\.\.$')"; then abort_drive "the open dialog shows"; return; fi
  typed 'films.xml' && keys Return
  back_to_main "$dlg" || { abort_drive "the open dialog closes"; return; }
  sleep 0.3
  # The keyboard is in the last frame's name box (Note). Each frame's Tab order is Integer,
  # Float, Date, Yes/No, String, name, size (String only), Remove Field.
  keys Tab Tab space  # Note: size, Remove Field
  # A new frame takes the keyboard in its name box; Shift+Tab reaches String, Down goes on.
  keys alt+a && typed 'Bought' && keys shift+Tab Down space
  keys alt+a && typed 'Lent' && keys shift+Tab Down Down space
  # Back from Lent's name to Title's: 23 stops, counted on the window (Lent's types, the
  # whole of Bought's and Year's frames, Title's Remove Field and size; Note's frame is gone).
  # A miscount leaves Title in the file, which the check after Change fields shows.
  keys $(for ((i = 0; i < 23; i++)); do printf 'shift+Tab '; done)
  keys ctrl+a && typed 'Name'
  [ -n "${LUMENO_E2E_SHOTS:-}" ] && shot "fields"

  keys alt+g  # Change fields
  if dlg="$(wait_modal '^Change fields$')"; then pass "Change fields shows its list"; else
    abort_drive "Change fields shows its list"; return; fi
  [ -n "${LUMENO_E2E_SHOTS:-}" ] && shot "list"
  keys alt+g  # its own Change fields button: Enter would cancel
  back_to_main "$dlg" || { abort_drive "the list closes"; return; }
  if wait_for same_bytes "$EXP/changed.xml" "$DATA"; then
    pass "every record is kept under the new fields"; else
    check_file "every record is kept under the new fields" "$EXP/changed.xml" "$DATA"
    DRIVE_OK=0; return; fi
  keys alt+c
}

step_records() {
  local n name_x
  n="$(menu_index films.xml)"
  # Alt alone, then O: after Change fields and Close, Alt+O in one press opens nothing here.
  xdotool windowfocus --sync "$MAIN"
  keys alt
  sleep 0.3
  keys o $(downs "$n") Return  # Open > films.xml
  # The stored sorting, now on Name, is in force: the Name title is red; Alien is first.
  if wait_for red_shown; then pass "films.xml opens with its sorting on Name"; else
    abort_drive "films.xml opens with its sorting on Name"; return; fi
  name_x="$(red_x)"
  # Alien, Brazil, Casablanca, Dune, Heat: a date each, one in the short form.
  enter_cell 2 '2024-12-01' 'Bought="20241201"' && keys Down &&
    enter_cell 2 '2023-05-01' 'Bought="20230501"' && keys Down &&
    enter_cell 2 '2/3/2025' 'Bought="20250203"' && keys Down &&
    enter_cell 2 '2022-11-30' 'Bought="20221130"' && keys Down &&
    enter_cell 2 '2023-10-15' 'Bought="20231015"' ||
    { abort_drive "the typed dates are saved in the packet form"; return; }
  pass "the typed dates are saved in the packet form"
  # Casablanca's Lent: Space ticks it, Enter saves.
  keys Up Up Home Right Right Right space Return
  if wait_for file_has "$DATA" 'Lent="TRUE"'; then pass "Space ticks Lent"; else
    abort_drive "Space ticks Lent"; return; fi

  # The sorting menu (S&orting, at the mouse): No sorting, 1 - Titles, then one a field.
  keys alt+o
  sleep 0.5
  keys Down Down Down Down Down Return  # Bought
  if wait_for red_right_of "$name_x"; then pass "the sorting menu sorts by Bought"; else
    abort_drive "the sorting menu sorts by Bought"; return; fi
  keys ctrl+Home
  enter_cell 1 '1' 'Year="1" ' && keys Down &&
    enter_cell 1 '2' 'Year="2" ' && keys Down &&
    enter_cell 1 '3' 'Year="3" ' && keys Down &&
    enter_cell 1 '4' 'Year="4" ' && keys Down &&
    enter_cell 1 '5' 'Year="5" ' ||
    { abort_drive "the records are numbered in the grid's order"; return; }
}

for step in step_start step_structure step_records; do
  [ "$DRIVE_OK" -eq 1 ] || break
  "$step"
  [ -n "${LUMENO_E2E_SHOTS:-}" ] && shot "after-$step"
done
e2e_quit

# --- The files on disk -----------------------------------------------------------------------
check_file "data/films.xml holds the dates, the tick and the order of Bought" "$EXP/films.xml" "$DATA"
if grep -q 'fieldtype="date"' "$DATA" && grep -q 'fieldtype="boolean"' "$DATA" &&
  ! grep -q 'Note' "$DATA" && ! grep -q 'Title' "$DATA" &&
  [ "$(grep -o '<ROW Name="[^"]*"' "$DATA" | wc -l)" = 5 ]; then
  pass "Date and Yes/No fields, no Note, every title under Name"
else
  fail "Date and Yes/No fields, no Note, every title under Name"
fi
check_file "sortings/films.xml sorts by the renamed field" "$EXP/sortings.xml" "$PROG/sortings/films.xml"
backups=0
for f in "$PROG"/backup/*; do same_bytes "$EXP/original.xml" "$f" && backups=$((backups + 1)); done
if [ "$backups" -ge 1 ]; then pass "backup/ keeps the file as it was before the change"; else
  fail "backup/ keeps the file as it was before the change"; ls -l "$PROG/backup"; fi
check_file "data/ean.xml is untouched" "$DIST/data/ean.xml" "$PROG/data/ean.xml"
e2e_finish
