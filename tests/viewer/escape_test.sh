#!/usr/bin/env bash
# Starts the viewer as a user would (in the virtual display the test runs in), presses
# Escape on its window and expects the process to end by itself with exit status 0.
# Usage: escape_test.sh VIEWER
set -uo pipefail
viewer=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$viewer" &
pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" | head -n 1)
if [[ -z $window ]]; then
  echo "the viewer's window did not appear"
  kill "$pid" 2>/dev/null
  exit 1
fi
# The first redraw writes the camera into the caption: the window is up and drawing.
for _ in $(seq 100); do
  [[ $(xdotool getwindowname "$window") == *";x:"* ]] && break
  sleep 0.1
done
xdotool windowfocus --sync "$window" key Escape
for _ in $(seq 200); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    status=$?
    echo "the viewer ended with status $status"
    exit "$status"
  fi
  sleep 0.1
done
echo "the viewer is still running 20 seconds after Escape"
kill "$pid"
exit 1
