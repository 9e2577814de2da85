#!/usr/bin/env bash
# Types into a text field on a virtual X server with real X key events
# (xdotool): "hello world", then Shift+Left twice (selecting "ld") and
# Backspace; the field must then hold "hello wor".
#   text-field-xvfb.sh PROBE-PROGRAM
# Exits 77 (skipped) when the X tools are missing or Xvfb cannot start.
set -u

program=$(realpath "$1")
. "$(dirname "$0")/../../../support/xvfb-or-skip.sh"
xvfb_or_skip text-field-xvfb 640x480x24 xdotool

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export program work

inner='
  cd "$work"
  QT_QPA_PLATFORM=xcb "$program" >probe.out 2>probe.err &
  pid=$!
  for _ in $(seq 100); do grep -q "^ready" probe.out && break; sleep 0.1; done
  window=$(xdotool search --name "^Text field probe$" | head -n 1)
  status=0
  if [ -z "$window" ]; then
    echo "text-field-xvfb: no \"Text field probe\" window appeared"; status=1
  else
    xdotool windowfocus --sync "$window" 2>/dev/null
    sleep 0.2
    xdotool type --delay 30 "hello world"; sleep 0.3
    xdotool key shift+Left shift+Left; sleep 0.2
    xdotool key BackSpace; sleep 0.3
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  echo "--- probe"; cat probe.out
  exit $status
'
output=$(timeout 60 xvfb-run -a -s "-screen 0 640x480x24" bash -c "$inner")
status=$?
echo "$output"

last=$(grep "^text " <<<"$output" | tail -n 1)
if [ "$last" != "text hello wor" ]; then
  echo "text-field-xvfb: the field ends as \"${last#text }\", not \"hello wor\""
  status=1
fi
if ! grep -qx "text hello world" <<<"$output"; then
  echo "text-field-xvfb: \"hello world\" was never typed whole"
  status=1
fi
[ $status -eq 0 ] && echo "text-field-xvfb: typed, selected with Shift+Left and erased through the X server"
exit $status
