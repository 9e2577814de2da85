#!/usr/bin/env bash
# The time from an X input event to its handler: runs the sequencer probe on
# a virtual X server, which presses button 1 through XTest over its scene and
# over a plain QWidget beside it, and prints median and p99 of both.
#   sequencer-latency.sh PROBE-PROGRAM [PRESSES]
set -u
program=$(realpath "$1")
if ! command -v xvfb-run >/dev/null; then
  echo "sequencer-latency: xvfb-run is not installed; skipped"
  exit 0
fi
timeout 120 xvfb-run -a -s "-screen 0 640x480x24" \
  env QT_QPA_PLATFORM=xcb "$program" --latency "${2:-500}" | grep -v '^ready$'
exit "${PIPESTATUS[0]}"
