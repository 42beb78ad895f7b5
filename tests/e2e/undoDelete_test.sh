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
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$HERE/e2eLib.sh"
e2e_require Xvfb xdotool
e2e_require_imagemagick
e2e_begin

check() { if wait_for "${@:2}"; then pass "$1"; else fail "$1"; fi; }

DATA="$PROG/data/ean.xml"
DELETED='Name="Dark chocolate 100 g"'  # the first record in the order of "1 - Name"
holds() { grep -qF -- "$DELETED" "$DATA"; }
lacks() { [ -s "$DATA" ] && ! grep -qF -- "$DELETED" "$DATA"; }
as_shipped() { cmp -s "$DIST/data/ean.xml" "$DATA"; }
backups() { ls "$PROG/backup" | grep -c '^ean\.[0-9_+-]*\.xml$'; }
one_backup_as_shipped() {
  [ "$(backups)" = 1 ] && cmp -s "$DIST/data/ean.xml" "$PROG/backup/$(ls "$PROG/backup" | grep '^ean\.')"
}

# --- The program folder, with its backup folder ----------------------------------------------
e2e_program_folder backup
e2e_start_xvfb 81 89

# --- The run ---------------------------------------------------------------------------------
e2e_start_app
e2e_watchdog 180
if e2e_main_window; then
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

  e2e_quit
else
  fail "the main window shows"
fi

if as_shipped && holds; then pass "data/ean.xml holds the record after the run"; else
  fail "data/ean.xml holds the record after the run"; fi
if one_backup_as_shipped; then pass "backup/ holds one backup, the file as it was"; else
  fail "backup/ holds one backup, the file as it was"; ls -l "$PROG/backup"; fi

e2e_finish
