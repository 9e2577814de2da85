# Sourced by the tests that run on a virtual X server:
#   xvfb_or_skip NAME SCREEN TOOL...
# exits 77 (skipped) with a line naming the test when one of the tools is
# missing or Xvfb cannot start with that screen (e.g. 640x480x24);
#   x_tools_or_skip NAME TOOL...
# checks the tools (and Xvfb) only;
#   on_xvfb SCREEN COMMAND [ARG...]
# runs the command with DISPLAY set to a virtual X server of its own, which
# picks a free display number itself and takes connections before the
# command starts, so that tests running side by side never race for a
# display; fails when the server does not start.
x_tools_or_skip() {
  local name=$1 tool
  shift
  for tool in Xvfb "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "$name: $tool is not installed; skipped"
      exit 77
    fi
  done
}

on_xvfb() {
  local screen=$1 dir xvfb number status
  shift
  dir=$(mktemp -d)
  # -noreset: by default the server resets when its last client leaves, and
  # a program that connects during the reset (while a tool that polls for
  # its window has just left) is refused.
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/errors" &
  xvfb=$!
  # The number comes once the server takes connections; a minute is a
  # safety net that only a broken server reaches.
  for _ in $(seq 600); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  number=$(head -n 1 "$dir/display" 2>/dev/null)
  if [ -z "$number" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    cat "$dir/errors" >&2
    rm -rf "$dir"
    return 1
  fi
  DISPLAY=":$number" "$@"
  status=$?
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
  return $status
}

xvfb_or_skip() {
  local name=$1 screen=$2
  shift 2
  x_tools_or_skip "$name" "$@"
  if ! on_xvfb "$screen" true >/dev/null 2>&1; then
    echo "$name: Xvfb cannot start here; skipped"
    exit 77
  fi
}

# Inside the virtual display, from the test's inner script (which sources
# this file again):
#   start_probe TITLE PROGRAM [ARG...]
# starts the program under xcb with its output in probe.out and probe.err,
# waits for its "ready" line and sets `pid` and `window` (the first window
# titled TITLE, empty when none appeared);
#   wait_for_line PATTERN
# waits until probe.out holds a line matching the extended regular
# expression, and fails when none came. Both wait for what they need; the
# limit of a minute is a safety net that only a broken probe reaches.
wait_for_line() {
  for _ in $(seq 600); do
    grep -qE "$1" probe.out 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

start_probe() {
  local title=$1
  shift
  QT_QPA_PLATFORM=xcb "$@" >probe.out 2>probe.err &
  pid=$!
  wait_for_line "^ready"
  window=$(xdotool search --name "^$title\$" | head -n 1)
}
