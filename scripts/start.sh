#!/usr/bin/env bash
# Installs what Lumeno needs, builds it (Release), lays out its program folder in
# build/program/ and starts it. On a machine without a display it runs Lumeno under Xvfb,
# saves a screenshot of the main window to build/screenshots/main.png (the path is printed),
# then quits Lumeno through its Quit menu and stops Xvfb.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build"

bash "$ROOT/scripts/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD" --target lumeno -j"$(nproc)"  # also lays out build/program/
PROGRAM="$BUILD/program/lumeno"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$PROGRAM"
fi

SHOT="$BUILD/screenshots/main.png"
mkdir -p "$(dirname "$SHOT")"
rm -f "$SHOT"
echo "start: no display; running Lumeno under Xvfb"
export ROOT PROGRAM SHOT
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash -c '
  set -u
  "$PROGRAM" &
  pid=$!
  wid=$(timeout 60 xdotool search --sync --onlyvisible --name "^Lumeno" 2>/dev/null | head -n 1)
  if [ -z "$wid" ]; then
    echo "start: the main window did not appear" >&2
    kill "$pid" 2>/dev/null
    exit 1
  fi
  sleep 2  # let the start-up data editor paint
  import -window root "$SHOT"
  # Quit as a user would, so that the configuration is written on the way out: close the
  # data editor (Alt+C; its "Quick search" also claims Alt+Q), then Quit (Alt+Q).
  xdotool windowfocus --sync "$wid"
  xdotool key --clearmodifiers alt+c
  sleep 0.5
  xdotool key --clearmodifiers alt+q
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "start: Lumeno did not quit; stopping it" >&2
    kill "$pid"
  fi
  wait "$pid" 2>/dev/null || true
'
[ -s "$SHOT" ] || { echo "start: no screenshot was taken" >&2; exit 1; }
echo "start: Lumeno started; screenshot of the main window: $SHOT"
