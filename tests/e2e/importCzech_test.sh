#!/usr/bin/env bash
# A Czech spreadsheet's price list into a table, as a user meets it: the real executable under its
# own Xvfb in a Czech locale (code page 1250), driven by real key presses. The file is
# ";"-separated, in cp1250, with a Czech header that names no field and decimal commas with digit
# groups; its columns are mapped to the fields by hand in the import dialog, the records land in
# the data file, and Ctrl+Z right after takes them away again, written at once; Ctrl+Y brings
# them back, they are exported with ";" and the user's decimal comma, and the export is imported
# back, each record replacing its own (as the report says). The files are compared byte for byte at each step.
#
#   bash importCzech_test.sh <path of the built lumeno executable>
#
# Skips (exit 0) only where Xvfb or xdotool is not installed. LUMENO_E2E_KEEP=1 keeps the work
# folder (with a screenshot at each failure and of the dialog).
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$HERE/e2eLib.sh"
e2e_require Xvfb xdotool
e2e_require_imagemagick
e2e_begin

# --- The program folder: a price list with a unique sorting on Code -------------------------
e2e_program_folder
DECL='<?xml version="1.0" standalone="yes"?>  '
FIELDS='<DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="Code" fieldtype="string" WIDTH="10"/><FIELD attrname="Name" fieldtype="string" WIDTH="30"/><FIELD attrname="Qty" fieldtype="i4"/><FIELD attrname="Price" fieldtype="r8"/></FIELDS><PARAMS/></METADATA>'
OLD='<ROW Code="Z9" Name="Star\xfd" Qty="1" Price="2.5"/>'
printf '%s%s<ROWDATA>%b</ROWDATA></DATAPACKET>' "$DECL" "$FIELDS" "$OLD" >"$PROG/data/prices.xml"
printf '%s%s<ROWDATA><ROW Name="Codes" Type="1" Fields=";Code;" Order="1"/></ROWDATA></DATAPACKET>' "$DECL" \
  '<DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="Name" fieldtype="string" WIDTH="30"/><FIELD attrname="Type" fieldtype="i4"/><FIELD attrname="Fields" fieldtype="string" WIDTH="300"/><FIELD attrname="Order" fieldtype="i4" required="true"/></FIELDS><PARAMS/></METADATA>' \
  >"$PROG/sortings/prices.xml"
# Název;Kód;Cena;Množství - the name first, the price before the quantity; cp1250 bytes.
printf 'N\xe1zev;K\xf3d;Cena;Mno\x9estv\xed\r\n\x8elu\x9dou\xe8k\xfd k\xf9\xf2;B2;1.234,5;3\r\n\xc8aj;C3;12,25;10\r\n' \
  >"$PROG/export/cenik.csv"

EXP="$WORK/expected"
mkdir -p "$EXP"
cp "$PROG/data/prices.xml" "$EXP/before.xml"
printf '%s%s<ROWDATA>%b</ROWDATA></DATAPACKET>' "$DECL" "$FIELDS" \
  "$OLD"'<ROW Code="B2" Name="\x8elu\x9dou\xe8k\xfd k\xf9\xf2" Qty="3" Price="1234.5"/><ROW Code="C3" Name="\xc8aj" Qty="10" Price="12.25"/>' \
  >"$EXP/imported.xml"
# The records exported again with ";" and the Czech decimal comma, in the sorting's order.
printf '\xef\xbb\xbfCode;Name;Qty;Price\r\nB2;\xc5\xbdlu\xc5\xa5ou\xc4\x8dk\xc3\xbd k\xc5\xaf\xc5\x88;3;1234,5\r\nC3;\xc4\x8caj;10;12,25\r\nZ9;Star\xc3\xbd;1;2,5\r\n' \
  >"$EXP/back.csv"

# --- The run, in a Czech locale (the program's code page is 1250; its texts stay English) ----
e2e_start_xvfb 91 99
mkdir -p -m 700 "$WORK/runtime" "$WORK/home"
(
  cd "$WORK" || exit 1
  exec env -u QT_IM_MODULE -u QT_QPA_PLATFORMTHEME -u LANGUAGE -u XDG_CONFIG_HOME \
    -u XDG_CACHE_HOME QT_QPA_PLATFORM=xcb LANG=cs_CZ.UTF-8 LC_ALL=cs_CZ.UTF-8 \
    HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/runtime/no-bus" "$PROG/lumeno"
) >"$WORK/lumeno.log" 2>&1 &
APP_PID=$!
echo "$E2E_NAME: $PROG on display $DISPLAY"
e2e_watchdog 180

# column N (0-based Tab presses from the first box) to the field at place F of the list
# "(skip), Code, Name, Qty, Price"
to_field() { keys Home $(downs $(($1 + 1))); }

drive() {
  local n dlg
  e2e_main_window || { fail "the main window shows"; return; }
  wait_for red_shown || { fail "the start-up data editor shows"; return; }
  keys alt+c
  wait_for no_red || { fail "the start-up data editor closes"; return; }
  n="$(menu_index prices.xml)"
  keys alt+o $(downs "$n") Return
  wait_for red_shown || { fail "prices.xml opens with its sorting in force"; return; }

  keys alt+i
  dlg="$(wait_modal '^Import data\.\.\.$')" || { fail "the file dialog opens"; return; }
  typed 'cenik.csv' && keys Return
  wait_for no_window '^Import data\.\.\.$'
  dlg="$(wait_modal '^Import from a CSV file$')" || { fail "the import dialog opens"; return; }
  pass "the import dialog shows the file's choices"
  # From the delimiter box (guessed: ";", the code page, decimal comma, a header) past the
  # encoding, the decimal separator, the header and the taken key to the first column's box.
  keys Tab Tab Tab Tab Tab
  to_field 2  # Název -> Name
  keys Tab
  to_field 1  # Kód -> Code
  keys Tab
  to_field 4  # Cena -> Price
  keys Tab
  to_field 3  # Množství -> Qty
  shot "import-dialog"
  keys Return
  back_to_main "$dlg" || { fail "the import dialog closes"; return; }
  if wait_for same_bytes "$EXP/imported.xml" "$PROG/data/prices.xml"; then
    pass "the columns mapped by hand land in their fields"
  else
    check_file "data/prices.xml after the import" "$EXP/imported.xml" "$PROG/data/prices.xml"
    return
  fi

  keys ctrl+z
  if wait_for same_bytes "$EXP/before.xml" "$PROG/data/prices.xml"; then pass "Ctrl+Z takes the import back, written at once"; else
    fail "Ctrl+Z takes the import back, written at once"; return; fi

  # Back again, exported with ";" and the user's decimal comma, and imported back over the
  # records it holds: each one replaces its own stored record.
  keys ctrl+y
  wait_for same_bytes "$EXP/imported.xml" "$PROG/data/prices.xml" || { fail "Ctrl+Y brings the import back"; return; }
  keys alt+e
  dlg="$(wait_modal '^Export data\.\.\.$')" || { fail "the export dialog opens"; return; }
  typed 'back.csv' && keys Return
  wait_for no_window '^Export data\.\.\.$'
  dlg="$(wait_modal '^CSV export$')" || { fail "the CSV export's options show"; return; }
  keys alt+s alt+y
  shot "export-options"
  keys Return
  back_to_main "$dlg" || { fail "the export options close"; return; }
  if wait_for same_bytes "$EXP/back.csv" "$PROG/export/back.csv"; then pass "the export writes \";\" and decimal commas"; else
    check_file "export/back.csv" "$EXP/back.csv" "$PROG/export/back.csv"; return; fi

  keys alt+i
  dlg="$(wait_modal '^Import data\.\.\.$')" || { fail "the file dialog opens again"; return; }
  typed 'back.csv' && keys Return
  wait_for no_window '^Import data\.\.\.$'
  dlg="$(wait_modal '^Import from a CSV file$')" || { fail "the import dialog opens again"; return; }
  # From the delimiter box past the encoding, the decimal separator and the header to the taken
  # key: the last choice, replace.
  keys Tab Tab Tab Tab End
  shot "import-back"
  keys Return
  # The report says that every record replaced its own.
  wait_for no_window '^Import from a CSV file$'
  dlg="$(wait_modal '^Import$')" || { fail "the import report shows the replaced records"; return; }
  shot "import-back-report"
  keys Return
  back_to_main "$dlg" || { fail "the import report closes"; return; }
  if wait_for same_bytes "$EXP/imported.xml" "$PROG/data/prices.xml"; then
    pass "the export imported back replaces each record by itself"
  else
    check_file "data/prices.xml after the import back" "$EXP/imported.xml" "$PROG/data/prices.xml"
  fi
}

drive
e2e_quit

check_file "data/prices.xml holds the imported records" "$EXP/imported.xml" "$PROG/data/prices.xml"
e2e_finish
