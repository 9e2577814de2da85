#!/usr/bin/env bash
# Types into a text field on a virtual X server with real X key events
# (xdotool): "hello world", then Shift+Left twice (selecting "ld") and
# Backspace; the field must then hold "hello wor".
#   text-field-xvfb.sh PROBE-PROGRAM
# Exits 77 (skipped) when the X tools are missing or Xvfb cannot start.
set -u

program=$(realpath "$1")
support=$(realpath "$(dirname "$0")/../../support/xvfb-or-skip.sh")
. "$support"
xvfb_or_skip text-field-xvfb 640x480x24 xdotool

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export program work support

inner='
  . "$support"
  cd "$work"
  start_probe "Text field probe" "$program"
  status=0
  if [ -z "$window" ]; then
    echo "text-field-xvfb: no \"Text field probe\" window appeared"; status=1
  else
    xdotool windowfocus --sync "$window" 2>/dev/null
    sleep 0.2
    xdotool type --delay 30 "hello world"
    wait_for_line "^text hello world$"
    # X delivers the keys in order: the selection comes before the erasing.
    xdotool key shift+Left shift+Left
    xdotool key BackSpace
    wait_for_line "^text hello wor$"
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  echo "--- probe"; cat probe.out
  exit $status
'
output=$(on_xvfb 640x480x24 timeout 300 bash -c "$inner")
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
