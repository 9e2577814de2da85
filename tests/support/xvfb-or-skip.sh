# Sourced by the tests that run on a virtual X server:
#   xvfb_or_skip NAME SCREEN TOOL...
# exits 77 (skipped) with a line naming the test when one of the tools is
# missing or Xvfb cannot start with that screen (e.g. 640x480x24);
#   x_tools_or_skip NAME TOOL...
# checks the tools (and xvfb-run) only.
x_tools_or_skip() {
  local name=$1 tool
  shift
  for tool in xvfb-run "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "$name: $tool is not installed; skipped"
      exit 77
    fi
  done
}

xvfb_or_skip() {
  local name=$1 screen=$2
  shift 2
  x_tools_or_skip "$name" "$@"
  if ! timeout 30 xvfb-run -a -s "-screen 0 $screen" true >/dev/null 2>&1; then
    echo "$name: Xvfb cannot start here; skipped"
    exit 77
  fi
}
