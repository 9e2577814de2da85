#!/usr/bin/env bash
# Shows the server's status window on a virtual X server and checks what the
# X server sees: the title, the size (the 480 x 300 canvas plus the menu bar)
# and the centred place.
#   xvfb-smoke.sh SERVER-PROGRAM
# Exits 77 (skipped) when the X tools are not installed.
set -u

program=$(realpath "$1")
for tool in xvfb-run xwininfo; do
  if ! command -v "$tool" >/dev/null; then
    echo "xvfb-smoke: $tool is not installed; skipped"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export program work

# Inside the virtual display: start the server, wait for its window to reach
# its final size, read its geometry, stop the server.
inner='
  cd "$work"
  QT_QPA_PLATFORM=xcb "$program" -port 0 >server.out 2>&1 &
  pid=$!
  line=
  for _ in $(seq 100); do
    line=$(xwininfo -root -tree 2>/dev/null | grep "\"Tarvik Server" | grep " 480x" | head -n 1)
    [ -n "$line" ] && break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [ -z "$line" ]; then
    echo "xvfb-smoke: no 480-pixel wide \"Tarvik Server\" window appeared"
    cat server.out
    xwininfo -root -tree
    exit 1
  fi
  echo "$line"
'
output=$(timeout 60 xvfb-run -a -s "-screen 0 1024x768x24" bash -c "$inner")
status=$?
echo "$output"
[ $status -eq 0 ] || exit 1

line=$(tail -n 1 <<<"$output")
title=$(sed -E 's/^[^"]*"([^"]*)".*/\1/' <<<"$line")
geometry=$(grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' <<<"$line" | head -n 1)
read -r width height x y < <(sed -E 's/([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+)/\1 \2 \3 \4/' <<<"$geometry")

fail=0
check() { if ! eval "$2"; then echo "xvfb-smoke: $1 ($2)"; fail=1; fi; }
check "title" '[ "$title" = "Tarvik Server" ]'
check "width is the canvas" '[ "$width" -eq 480 ]'
check "height is the canvas and a menu bar" '[ "$height" -gt 300 ] && [ "$height" -lt 360 ]'
check "centred across" '[ "$x" -eq $(((1024 - width) / 2)) ]'
check "centred down" '[ "$y" -eq $(((768 - height) / 2)) ]'
[ $fail -eq 0 ] && echo "xvfb-smoke: \"$title\" ${width}x${height} at $x,$y"
exit $fail
