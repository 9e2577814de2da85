#!/usr/bin/env bash
# Builds (Release) and runs every benchmark of the project. Each prints its
# figures one a line: "name: value unit", and where a baseline runs beside it
# "name: value unit (ratio r to baseline-name)"; a figure held to a target
# ends with "(target < t unit: met)" or "(target > t unit: missed)".
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

cmake --preset release >/dev/null
cmake --build --preset release

HEADLESS_FORCE=1 . scripts/headless-env.sh
status=0
for bench in build/bench/*; do
  [ -x "$bench" ] && [ -f "$bench" ] || continue
  "$bench" || { echo "$(basename "$bench") failed" >&2; status=1; }
done
# Input latency needs a real X server: the sequencer probe under Xvfb.
bench/sequencer-latency.sh build/tests/sequencer-on-x || { echo "sequencer-latency failed" >&2; status=1; }
exit $status
