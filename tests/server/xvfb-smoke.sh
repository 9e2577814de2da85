#!/usr/bin/env bash
# Shows the server's status window on a virtual X server and checks what the
# X server sees: the title with the port once listening, the size (the
# 480 x 300 canvas plus the menu bar) and the centred place; then starts a
# second server on the same port, which must show its "Warning" dialog and
# end with status 1 once its "Okay" is pressed.
#   xvfb-smoke.sh SERVER-PROGRAM
# Exits 77 (skipped) when the X tools are not installed.
set -u

program=$(realpath "$1")
. "$(dirname "$0")/../support/xvfb-or-skip.sh"
x_tools_or_skip xvfb-smoke xwininfo

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export program work

# Inside the virtual display: start the server, wait for its window to reach
# its final size, read its geometry, stop the server.
inner='
  cd "$work"
  # A port nothing answers on.
  for _ in $(seq 20); do
    port=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
  done
  mkdir first second
  (cd first && QT_QPA_PLATFORM=xcb exec "$program" -port "$port" >server.out 2>&1) &
  pid=$!
  line=
  for _ in $(seq 600); do
    line=$(xwininfo -root -tree 2>/dev/null | grep "\"Tarvik Server (Port: $port)\"" | grep " 480x" | head -n 1)
    [ -n "$line" ] && break
    sleep 0.1
  done
  warning=
  okay=
  if [ -n "$line" ]; then
    (cd second && QT_QPA_PLATFORM=xcb exec "$program" -port "$port" >server.out 2>&1) &
    second=$!
    for _ in $(seq 600); do
      warning=$(xwininfo -root -tree 2>/dev/null | grep "\"Warning\"" | grep " 240x120" | head -n 1)
      [ -n "$warning" ] && break
      sleep 0.1
    done
    if [ -n "$warning" ]; then
      # "Okay" spans the bottom of the centred dialog.
      xdotool mousemove 512 434 click 1
      for _ in $(seq 600); do
        kill -0 "$second" 2>/dev/null || break
        sleep 0.1
      done
    fi
    kill "$second" 2>/dev/null
    wait "$second"
    okay=$?
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [ -z "$line" ]; then
    echo "xvfb-smoke: no 480-pixel wide \"Tarvik Server (Port: $port)\" window appeared"
    cat first/server.out
    xwininfo -root -tree
    exit 1
  fi
  if [ -z "$warning" ]; then
    echo "xvfb-smoke: a second server on port $port showed no 240x120 \"Warning\" window"
    cat second/server.out
    xwininfo -root -tree
    exit 1
  fi
  echo "okay: $okay"
  echo "$warning"
  echo "$line"
'
output=$(on_xvfb 1024x768x24 timeout 300 bash -c "$inner")
status=$?
echo "$output"
[ $status -eq 0 ] || exit 1

line=$(tail -n 1 <<<"$output")
warning=$(tail -n 2 <<<"$output" | head -n 1)
okay=$(tail -n 3 <<<"$output" | head -n 1)
title=$(sed -E 's/^[^"]*"([^"]*)".*/\1/' <<<"$line")
geometry=$(grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' <<<"$line" | head -n 1)
read -r width height x y < <(sed -E 's/([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+)/\1 \2 \3 \4/' <<<"$geometry")

fail=0
check() { if ! eval "$2"; then echo "xvfb-smoke: $1 ($2)"; fail=1; fi; }
check "title" '[[ "$title" =~ ^Tarvik\ Server\ \(Port:\ [0-9]+\)$ ]]'
check "width is the canvas" '[ "$width" -eq 480 ]'
check "height is the canvas and a menu bar" '[ "$height" -gt 300 ] && [ "$height" -lt 360 ]'
check "centred across" '[ "$x" -eq $(((1024 - width) / 2)) ]'
check "centred down" '[ "$y" -eq $(((768 - height) / 2)) ]'
check "warning centred" 'grep -q " 240x120+392+324 " <<<"$warning"'
check "\"Okay\" after a failed listen ends with status 1" '[ "$okay" = "okay: 1" ]'
[ $fail -eq 0 ] && echo "xvfb-smoke: \"$title\" ${width}x${height} at $x,$y"
exit $fail
