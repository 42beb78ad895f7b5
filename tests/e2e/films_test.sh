#!/usr/bin/env bash
# The whole program as a user meets it: the real executable in a fresh program folder, under its
# own Xvfb, driven by real key presses and mouse clicks. A table of films is defined in the
# structure editor, given two sortings (one unique) in the sortings editor, filled with three
# records in the data editor (a duplicate key refused), sorted by a title click, searched,
# quick-searched and exported to HTML and XML; then Quit. Afterwards every file the run wrote is
# compared byte for byte with what it must hold.
#
#   bash films_test.sh <path of the built lumeno executable>
#
# Skips (exit 0) only where Xvfb or xdotool is not installed. LUMENO_E2E_KEEP=1 keeps the work
# folder (with a screenshot at each failure), LUMENO_E2E_SHOTS=1 adds one after each step.
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$HERE/e2eLib.sh"
e2e_require Xvfb xdotool
e2e_require_imagemagick
e2e_begin

# Stops driving: the program is in a state the next steps cannot rely on.
abort_drive() {
  fail "$1"
  if [ -n "$APP_PID" ] && ! app_running; then
    echo "films_test: the program has ended unexpectedly; its output:"
    cat "$WORK/lumeno.log"
  fi
  echo "films_test: the run stops here; the file checks below show what was written"
  DRIVE_OK=0
}

# The sortings editor's and the search window's buttons click a moment (100 ms) after their
# Alt key, so what is typed next waits for that click.
after_click() { sleep 0.3; }

# --- The program folder, Xvfb on a free display ---------------------------------------------
e2e_program_folder
e2e_start_xvfb 91 99

# --- What the files must hold ----------------------------------------------------------------
EXP="$WORK/expected"
mkdir -p "$EXP"
DECL='<?xml version="1.0" standalone="yes"?>  '
FILM_FIELDS='<DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="Id" fieldtype="i4"/><FIELD attrname="Price" fieldtype="r8"/><FIELD attrname="Title" fieldtype="string" WIDTH="40"/><FIELD fieldname="Original name" attrname="Original_name" fieldtype="string" WIDTH="30"/></FIELDS><PARAMS/></METADATA>'
SORT_FIELDS='<DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="Name" fieldtype="string" WIDTH="30"/><FIELD attrname="Type" fieldtype="i4"/><FIELD attrname="Fields" fieldtype="string" WIDTH="300"/><FIELD attrname="Order" fieldtype="i4" required="true"/></FIELDS><PARAMS/></METADATA>'
# "é" is byte E9 in code page 1252; the records stand in the order they were entered.
FILM_ROWS='<ROW Id="1" Price="12.75" Title="Tom &amp; Jerry &lt;3"/><ROW Id="3" Price="9.99" Title="Am\xe9lie" Original_name="Le Destin d&apos;Am\xe9lie"/><ROW Id="2" Price="7" Title="Casablanca" Original_name="Casablanca"/>'
printf '%s%s<ROWDATA></ROWDATA></DATAPACKET>' "$DECL" "$FILM_FIELDS" >"$EXP/structure.xml"
printf '%s%s<ROWDATA>%b</ROWDATA></DATAPACKET>' "$DECL" "$FILM_FIELDS" "$FILM_ROWS" >"$EXP/films.xml"
printf '%s%s<ROWDATA></ROWDATA></DATAPACKET>' "$DECL" "$SORT_FIELDS" >"$EXP/sortings-empty.xml"
printf '%s%s<ROWDATA><ROW Name="Titles" Type="0" Fields=";Title;" Order="1"/><ROW Name="Unique Id" Type="1" Fields=";Id;" Order="2"/></ROWDATA></DATAPACKET>' \
  "$DECL" "$SORT_FIELDS" >"$EXP/sortings.xml"
# The HTML export: the rows in the order of the sorting in force (Price), values as they are.
printf '%s\r\n' '<table>' '<tr>' '<th>Id</th>' '<th>Price</th>' '<th>Title</th>' \
  '<th>Original name</th>' '</tr>' \
  '<tr>' '<td>2</td>' '<td>7</td>' '<td>Casablanca</td>' '<td>Casablanca</td>' '</tr>' \
  '<tr>' '<td>3</td>' '<td>9.99</td>' "$(printf '<td>Am\xe9lie</td>')" \
  "$(printf "<td>Le Destin d'Am\\xe9lie</td>")" '</tr>' \
  '<tr>' '<td>1</td>' '<td>12.75</td>' '<td>Tom & Jerry <3</td>' '<td></td>' '</tr>' \
  '</table>' >"$EXP/films.html"
# The XML export: the data file's packet, in stored order, with a line break after every ">".
packet="$(cat "$EXP/films.xml")"
printf '%s' "${packet//>/$'>\r\n'}" >"$EXP/films-export.xml"

# --- The run ---------------------------------------------------------------------------------
e2e_start_app
e2e_watchdog 300
DRIVE_OK=1

red_x() { set -- $(red_titles); echo "${1:-}"; }
red_left_of() { local x; x="$(red_x)"; [ -n "$x" ] && [ "$x" -lt "$1" ]; }

step_start() {
  if ! e2e_main_window; then abort_drive "the main window shows"; return; fi
  # The start-up data editor on ean.xml: its first sorting ("1 - Name") paints a title red.
  if wait_for red_shown; then pass "the start-up data editor shows ean.xml"; else
    abort_drive "the start-up data editor shows ean.xml"; return; fi
  keys alt+c  # Close: one window at a time keeps every accelerator unambiguous
  if ! wait_for no_red; then abort_drive "the start-up data editor closes"; fi
}

step_structure() {
  keys alt+t s  # Tools > Structure Editor
  sleep 0.3     # the new window takes the keyboard
  # Add field puts the keyboard in the new name box; Shift+Tab from there reaches the last type
  # choice (String), Up the one before it (Float); Space chooses. Tab Tab reaches the size box.
  keys alt+a && typed 'Id'                                  # Integer, as a new field is
  keys alt+a && typed 'Price' && keys shift+Tab Up space    # Float
  keys alt+a && typed 'Title' && keys shift+Tab space Tab Tab ctrl+a && typed '40'
  keys alt+a && typed 'Original name' && keys shift+Tab space  # String of the default size
  keys alt+s  # Save structure
  local dlg
  if ! dlg="$(wait_modal '^Save structure\.\.\.$')"; then abort_drive "the save dialog opens"; return; fi
  typed 'films' && keys Return  # into data/, the dialog's folder; it adds ".xml"
  back_to_main "$dlg" || { abort_drive "the save dialog closes"; return; }
  if wait_for same_bytes "$EXP/structure.xml" "$PROG/data/films.xml"; then
    pass "the structure is saved as data/films.xml"; else
    check_file "the structure is saved as data/films.xml" "$EXP/structure.xml" "$PROG/data/films.xml"
    DRIVE_OK=0; return; fi
  keys alt+c
}

step_sortings() {
  local n
  n="$(menu_index films.xml)"
  # Tools > Sortings Editor > films.xml
  keys alt+t o $(downs "$n") Return
  if wait_for same_bytes "$EXP/sortings-empty.xml" "$PROG/sortings/films.xml"; then
    pass "the sortings editor creates an empty sorting file"; else
    check_file "the sortings editor creates an empty sorting file" "$EXP/sortings-empty.xml" \
      "$PROG/sortings/films.xml"; DRIVE_OK=0; return; fi
  sleep 0.3
  # Name, order, unique, descending, then the available fields: Enter moves the selected one.
  keys alt+n && after_click && keys ctrl+a && typed 'Titles'
  keys Tab Tab Tab Tab End Home Down Down Return  # Title
  keys alt+s && after_click
  if ! wait_for file_has "$PROG/sortings/films.xml" 'Name="Titles"'; then
    abort_drive "the first sorting is saved"; return; fi
  keys alt+n && after_click && keys ctrl+a && typed 'Unique Id'
  keys Tab Tab space Tab Tab End Home Return  # unique, on Id
  keys alt+s && after_click
  if ! wait_for file_has "$PROG/sortings/films.xml" 'Fields=";Id;"'; then
    abort_drive "the second sorting is saved"; return; fi
  keys alt+c && after_click
}

# Types a value into column $1 (0-based) of the current record and saves it with Enter; waits
# until the data file holds $3.
enter_cell() {
  keys Home $(for ((i = 0; i < $1; i++)); do printf 'Right '; done)
  typed "$2" && keys Return
  wait_for file_has "$PROG/data/films.xml" "$3"
}

step_records() {
  local n dlg
  n="$(menu_index films.xml)"
  keys alt+o $(downs "$n") Return  # Open > films.xml
  # The first stored sorting ("1 - Titles") is in force: the Title title is red.
  if wait_for red_shown; then pass "films.xml opens with its first sorting in force"; else
    abort_drive "films.xml opens with its first sorting in force"; return; fi
  TITLE_X="$(red_x)"
  keys ctrl+n
  enter_cell 0 '1' '<ROW Id="1"/>' &&
    enter_cell 1 '12.5' 'Price="12.5"' &&
    enter_cell 2 'Tom & Jerry <3' 'Title="Tom &amp; Jerry &lt;3"' ||
    { abort_drive "the first record is saved"; return; }
  keys ctrl+n
  enter_cell 0 '3' '<ROW Id="3"/>' &&
    enter_cell 1 '9.99' 'Price="9.99"' &&
    enter_cell 2 'Amélie' "$(printf 'Title="Am\xe9lie"')" &&
    enter_cell 3 "Le Destin d'Amélie" 'Original_name=' ||
    { abort_drive "the second record is saved"; return; }
  keys ctrl+n
  enter_cell 0 '2' '<ROW Id="2"/>' &&
    enter_cell 1 '7' 'Price="7"' &&
    enter_cell 2 'Casablanca' 'Title="Casablanca"' ||
    { abort_drive "the third record is saved"; return; }
  pass "three records are entered and saved"

  # A fourth record with the Id of the second: the unique sorting refuses it.
  keys ctrl+n Home && typed '3' && keys Return
  if dlg="$(wait_modal '^Error$')"; then pass "a duplicate Id is refused with a message"; else
    abort_drive "a duplicate Id is refused with a message"; return; fi
  keys Return
  back_to_main "$dlg" || { abort_drive "the message closes"; return; }
  # The refused record is still being edited: a further change to it is refused again.
  keys Home Right && typed '5' && keys Return
  if dlg="$(wait_modal '^Error$')"; then pass "the refused record stays in editing"; else
    abort_drive "the refused record stays in editing"; return; fi
  keys Return
  back_to_main "$dlg" || { abort_drive "the message closes"; return; }
  keys ctrl+n  # Cancel changes
}

step_find() {
  local y dlg
  # A click on the title just left of Title's: the Price column's default sorting.
  set -- $(red_titles)
  y=$(($2 + $4 / 2))
  xdotool mousemove --window "$MAIN" $(($1 - 20)) "$y" click 1
  if wait_for red_left_of $((TITLE_X - 20)); then pass "a title click sorts by Price"; else
    abort_drive "a title click sorts by Price"; return; fi

  # Search (F3) for "casa" in Title, from the first record; the found record gets its
  # original name, which shows in the file which record the search found.
  keys F3
  if ! dlg="$(wait_modal '^Search$')"; then abort_drive "the search window opens"; return; fi
  keys alt+n && after_click  # New search: empty boxes, the focus in the first (Id)
  keys Tab Tab && typed 'casa' && keys Return
  back_to_main "$dlg" || { abort_drive "the search window closes"; return; }
  if enter_cell 3 'Casablanca' 'Title="Casablanca" Original_name="Casablanca"'; then
    pass "search finds Casablanca"; else abort_drive "search finds Casablanca"; return; fi

  # Quick search on Price: "12" reaches 12.5, whose price then changes.
  keys alt+q && typed '12' && keys alt+q
  if enter_cell 1 '12.75' '<ROW Id="1" Price="12.75"'; then
    pass "quick search reaches the price 12.5"; else
    abort_drive "quick search reaches the price 12.5"; return; fi
}

step_export() {
  local dlg
  keys alt+e
  if ! dlg="$(wait_modal '^Export data\.\.\.$')"; then abort_drive "the export dialog opens"; return; fi
  typed 'films.html' && keys Return
  back_to_main "$dlg" || { abort_drive "the export dialog closes"; return; }
  wait_for same_bytes "$EXP/films.html" "$PROG/export/films.html"
  keys ctrl+e
  if ! dlg="$(wait_modal '^Export data\.\.\.$')"; then abort_drive "the export dialog opens again"; return; fi
  keys ctrl+a && typed 'films.xml' && keys Return
  back_to_main "$dlg" || { abort_drive "the export dialog closes again"; return; }
  wait_for same_bytes "$EXP/films-export.xml" "$PROG/export/films.xml"
}

for step in step_start step_structure step_sortings step_records step_find step_export; do
  [ "$DRIVE_OK" -eq 1 ] || break
  "$step"
  [ -n "${LUMENO_E2E_SHOTS:-}" ] && shot "after-$step"
done
e2e_quit

# --- The files on disk -----------------------------------------------------------------------
check_file "data/films.xml holds the three records" "$EXP/films.xml" "$PROG/data/films.xml"
check_file "sortings/films.xml holds the two sortings" "$EXP/sortings.xml" "$PROG/sortings/films.xml"
check_file "the HTML export" "$EXP/films.html" "$PROG/export/films.html"
check_file "the XML export" "$EXP/films-export.xml" "$PROG/export/films.xml"
check_file "data/ean.xml is untouched" "$DIST/data/ean.xml" "$PROG/data/ean.xml"

# cfg/varkel.ini, written at exit: [General] localization=en, [StructureEditor] defaultStringLength=30.
ini_value() {  # section key: the value, by the INI rules (names in any letter case)
  tr -d '\r' <"$PROG/cfg/varkel.ini" | awk -v s="$1" -v k="$2" '
    /^\[.*\]$/ { cur = tolower(substr($0, 2, length($0) - 2)); next }
    cur == tolower(s) { i = index($0, "="); if (i && tolower(substr($0, 1, i - 1)) == tolower(k)) { print substr($0, i + 1); exit } }'
}
if [ -f "$PROG/cfg/varkel.ini" ] && [ "$(ini_value General localization)" = "en" ] &&
  [ "$(ini_value StructureEditor defaultStringLength)" = "30" ]; then
  pass "cfg/varkel.ini is written at exit"
else
  fail "cfg/varkel.ini is written at exit"
  cat "$PROG/cfg/varkel.ini" 2>/dev/null || echo "--- cfg/varkel.ini was not written"
fi

e2e_finish
