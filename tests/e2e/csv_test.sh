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
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$HERE/e2eLib.sh"
e2e_require Xvfb xdotool
e2e_require_imagemagick
e2e_begin

# --- The program folder: a stock table with a unique sorting on Code ------------------------
e2e_program_folder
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

# --- The run ---------------------------------------------------------------------------------
e2e_start_xvfb 81 89
e2e_start_app
e2e_watchdog 180

drive() {
  local n dlg
  e2e_main_window || { fail "the main window shows"; return; }
  # The start-up data editor on ean.xml (its first sorting paints a title red) is closed: one
  # data editor at a time keeps every accelerator unambiguous.
  wait_for red_shown || { fail "the start-up data editor shows"; return; }
  keys alt+c
  wait_for no_red || { fail "the start-up data editor closes"; return; }
  n="$(menu_index stock.xml)"
  keys alt+o $(downs "$n") Return
  wait_for red_shown || { fail "stock.xml opens with its sorting in force"; return; }

  keys alt+i
  dlg="$(wait_modal '^Import data\.\.\.$')" || { fail "the import dialog opens"; return; }
  pass "Alt+I opens the import dialog"
  typed 'sheet.csv' && keys Return  # in export/, where the dialog starts
  wait_for no_window '^Import data\.\.\.$'
  dlg="$(wait_modal '^Import from a CSV file$')" || { fail "the import choices show"; return; }
  keys Return  # Import, with the choices as guessed
  back_to_main "$dlg" || { fail "the import dialog closes"; return; }
  if wait_for file_has "$PROG/data/stock.xml" 'Code="A1"'; then pass "the spreadsheet file is imported"; else
    fail "the spreadsheet file is imported"; return; fi

  keys alt+e
  dlg="$(wait_modal '^Export data\.\.\.$')" || { fail "the export dialog opens"; return; }
  typed 'back.csv' && keys Return
  dlg="$(wait_modal '^CSV export$')" || { fail "the CSV export's options show"; return; }
  keys Return  # as they were: ",", ".", UTF-8
  back_to_main "$dlg" || { fail "the export dialog closes"; return; }
  wait_for same_bytes "$EXP/back.csv" "$PROG/export/back.csv"

  keys alt+i
  dlg="$(wait_modal '^Import data\.\.\.$')" || { fail "the import dialog opens again"; return; }
  keys ctrl+a && typed 'bad.csv' && keys Return
  wait_for no_window '^Import data\.\.\.$'
  dlg="$(wait_modal '^Import from a CSV file$')" || { fail "the import choices show again"; return; }
  keys Return
  if dlg="$(wait_modal '^Import$')"; then pass "a file with bad lines shows the import report"; else
    fail "a file with bad lines shows the import report"; return; fi
  shot "import-report"
  keys Return
  back_to_main "$dlg" || fail "the import report closes"
}

drive
e2e_quit

check_file "data/stock.xml holds the imported records after the old one" "$EXP/stock.xml" "$PROG/data/stock.xml"
check_file "the CSV export" "$EXP/back.csv" "$PROG/export/back.csv"
e2e_finish
