#!/usr/bin/env bash
# The server at its own limits (Release build), in one run: ping beside 100
# and 10,000 sessions, a chat storm at 10,000, accepts on an empty server and
# beside 16,000, the resting server beside 5,000 sessions that stopped
# reading; each figure beside its goal (bench/ScaleBench.cpp). Sessions come
# from 127.0.0.1 to 127.0.0.8. Takes a few minutes; run it on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."

# The bench and the server it starts each hold about 18,000 connections.
ulimit -n "$(ulimit -Hn)"
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt 19000 ]; then
  echo "scale.sh: needs 19,000 descriptors; the hard limit is $(ulimit -Hn)" >&2
  exit 1
fi

cmake --preset release >/dev/null
cmake --build --preset release --target ScaleBench tarvik-server >&2

HEADLESS_FORCE=1 . scripts/headless-env.sh
build/bench/ScaleBench
