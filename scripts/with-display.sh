#!/usr/bin/env bash
# Runs a command on the current X display, or, when there is none, on a virtual one (Xvfb with
# openbox as window manager and trayer as the tray), and says so.
set -euo pipefail
if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
n=90
while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
export DISPLAY=:$n
Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
echo "No display found: started a virtual one (Xvfb $DISPLAY, 1280x1024, openbox, trayer)." >&2
openbox >/dev/null 2>&1 &
trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 40 \
  --transparent false --tint 0x404040 --expand false --SetDockType false --SetPartialStrut false >/dev/null 2>&1 &
"$@"
status=$?
kill $xvfb 2>/dev/null || true
exit $status
