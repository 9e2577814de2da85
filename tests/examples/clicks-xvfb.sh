#!/usr/bin/env bash
# Runs the example program on a virtual X server and clicks its button three
# times through the X server with xdotool: the label must change and the
# program must keep running.
#   clicks-xvfb.sh CLICKS-PROGRAM [SCREENSHOT.png]
# With a second argument it also writes a screenshot of the window there
# (docs/clicks.png). Exits 77 (skipped) when the X tools are missing or Xvfb
# cannot start.
set -u

program=$(realpath "$1")
shot=${2:+$(realpath -m "$2")}
support=$(realpath "$(dirname "$0")/../support/xvfb-or-skip.sh")
. "$support"
xvfb_or_skip clicks-xvfb 640x480x24 xdotool import

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export program work shot

inner='
  cd "$work"
  QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy "$program" >out.txt 2>&1 &
  pid=$!
  label() { import -window root -crop 280x32+20+84 "$1"; }
  # Waits for a condition, checking every 0.1 s, for 30 s at most.
  await() { for _ in $(seq 300); do eval "$1" && return 0; sleep 0.1; done; return 1; }
  status=0
  if ! await "window=\$(xdotool search --name \"^Clicks\$\" | head -n 1); [ -n \"\$window\" ]"; then
    echo "clicks-xvfb: no \"Clicks\" window appeared"; status=1
  else
    # The window sits at (0, 0); once the first frame is up the label shows.
    if ! await "label before.png; [ \$(identify -format %k before.png) -gt 1 ]"; then
      echo "clicks-xvfb: no frame came"; status=1
    fi
    # Each click must change the count the label shows.
    xdotool mousemove 160 46
    for n in 1 2 3; do
      xdotool click 1
      if ! await "label after.png; ! cmp -s before.png after.png"; then
        echo "clicks-xvfb: the label did not change after click $n"; status=1; break
      fi
      mv after.png before.png
    done
    [ $status -eq 0 ] && echo "clicks-xvfb: the label changed with each of three clicks"
    if [ -n "$shot" ]; then
      xdotool mousemove 200 52
      await "import -window root -crop 320x140+0+0 \"$shot\""
    fi
    kill -0 "$pid" 2>/dev/null || { echo "clicks-xvfb: the program ended"; status=1; }
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  echo "--- output"; cat out.txt
  exit $status
'
on_xvfb 640x480x24 timeout 300 bash -c "$inner"
