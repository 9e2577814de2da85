#!/usr/bin/env bash
# Shows the widget gallery on a virtual X server and drives it through the X
# server with xdotool: a click on the button must call its listener with its
# command and start the default click sound once; a click on the check box
# must toggle it, tell the listener once and start the check sound once.
#   widget-xvfb.sh GALLERY-PROGRAM
# Exits 77 (skipped) when the X tools are missing or Xvfb cannot start.
set -u

program=$(realpath "$1")
support=$(realpath "$(dirname "$0")/../../support/xvfb-or-skip.sh")
. "$support"
xvfb_or_skip widget-xvfb 800x700x24 xdotool

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export program work support

inner='
  . "$support"
  cd "$work"
  start_probe "Widget gallery" "$program" --probe
  status=0
  if [ -z "$window" ] || ! grep -q "^ready" probe.out; then
    echo "widget-xvfb: no \"Widget gallery\" window appeared"; status=1
  else
    xdotool windowfocus --sync "$window" 2>/dev/null
    read -r _ _ bx by < <(grep "^at button " probe.out)
    read -r _ _ cx cy < <(grep "^at checkbox " probe.out)
    # X delivers the events in order: each click comes after its move.
    xdotool mousemove "$bx" "$by"
    xdotool click 1
    wait_for_line "^action Button " && wait_for_line "^sound click started$"
    xdotool mousemove "$cx" "$cy"
    xdotool click 1
    wait_for_line "^action Check box " && wait_for_line "^sound check started$"
    # Time for a second call or sound, which must not come.
    sleep 0.4
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  echo "--- probe"; cat probe.out
  exit $status
'
output=$(on_xvfb 800x700x24 timeout 300 bash -c "$inner")
status=$?
echo "$output"

fail=$status
count() { grep -cxE "$1" <<<"$output"; }
expect() { # what, pattern, times
  local seen
  seen=$(count "$2")
  if [ "$seen" -ne "$3" ]; then echo "widget-xvfb: $1 (saw $seen lines matching $2, want $3)"; fail=1; fi
}
expect "the button's listener is called once, with its command" '^action Button <none>$' 1
expect "the check box tells its listener once" '^action Check box FOCUS_TRAVERSE_SELECT$' 1
expect "the check box is checked" '^checked true$' 1
expect "the default click sound starts once" '^sound click started$' 1
expect "the check sound starts once" '^sound check started$' 1
expect "no other action" '^action .*' 2
[ $fail -eq 0 ] && echo "widget-xvfb: the button clicked and the check box toggled through X, each heard once"
exit $fail
