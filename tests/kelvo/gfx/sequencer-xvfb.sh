#!/usr/bin/env bash
# Shows a sequencer window on a virtual X server and drives it through the X
# server with xdotool: frames must reach the screen (the scene's red square
# is there, and the spinning bars change between two screenshots), a mouse
# click and Shift+TAB must reach the scene's handlers, and the pointer the X
# server shows over the canvas must be the blank one.
#   sequencer-xvfb.sh PROBE-PROGRAM [SCREENSHOT.png]
# With a second argument it also writes a screenshot of the window there.
# Exits 77 (skipped) when the X tools are missing or Xvfb cannot start.
set -u

program=$(realpath "$1")
shot=${2:+$(realpath -m "$2")}
support=$(realpath "$(dirname "$0")/../../support/xvfb-or-skip.sh")
. "$support"
xvfb_or_skip sequencer-xvfb 640x480x24 xdotool import

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export program work shot support

inner='
  . "$support"
  cd "$work"
  start_probe "Sequencer probe" "$program"
  status=0
  if [ -z "$window" ]; then
    echo "sequencer-xvfb: no \"Sequencer probe\" window appeared"; status=1
  else
    xdotool windowfocus --sync "$window" 2>/dev/null
    # The window sits at (40, 40); the red square at (100, 80) of the canvas.
    # Each look is taken again until it shows what it must (a busy machine
    # may draw late), a minute at most.
    for _ in $(seq 600); do
      import -window root -crop 1x1+145+125 txt:- >square.txt
      grep -qE "#(FFFF00000000|FF0000)\b" square.txt && break
      sleep 0.1
    done
    import -window root -crop 90x200+240+60 first.png
    moved=
    for _ in $(seq 600); do
      sleep 0.1
      import -window root -crop 90x200+240+60 second.png
      if ! cmp -s first.png second.png; then moved=1; break; fi
    done
    # X delivers the events in order: the click comes after the moves.
    xdotool mousemove 160 140
    xdotool mousemove 170 150
    xdotool click 1
    wait_for_line "^x-cursor "
    xdotool key shift+Tab
    wait_for_line "^key "
    if [ -n "$shot" ]; then
      # The picture for the documentation shows the sprite pointer moved.
      xdotool mousemove 185 160; sleep 0.3
      import -window root -crop 320x240+40+40 "$shot"
    fi
    if [ -z "$moved" ]; then echo "frames: the spinning bars did not move"; status=1; fi
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  echo "--- square"; cat square.txt 2>/dev/null
  echo "--- probe"; cat probe.out
  exit $status
'
output=$(on_xvfb 640x480x24 timeout 300 bash -c "$inner")
status=$?
echo "$output"

fail=$status
check() { if ! grep -qE "$2" <<<"$output"; then echo "sequencer-xvfb: $1 (no line matching $2)"; fail=1; fi; }
check "the red square is on screen" '#(FFFF00000000|FF0000)\b'
check "the click reached the square in its own coordinates" '^press 30 30 button 1$'
check "Shift+TAB reached the focused square as TAB with Shift" '^key 9 modifiers 64$'
check "the X server shows the blank pointer over the canvas" '^x-cursor 1x1 alpha 0$'
[ $fail -eq 0 ] && echo "sequencer-xvfb: frames on screen, click and Shift+TAB routed, blank pointer shown"
exit $fail
