#!/usr/bin/env bash
# The whole server under load, in one go on this machine (Release build):
# the ping round trip of one client (p50, p99) against a blocking echo in
# interleaved rounds, and the system calls per ping (with strace); the
# throughput of 256 clients, "ping" alone against a poll() echo with the
# same clients and the request mix with each kind's p50 and p99; one
# client's hero saves against a bare write+fsync+rename+directory-fsync
# loop; the server beside clients that load it unfairly (pings beside a
# client pipelining 1 MB saves, against the same pings alone; a storm of
# connections, against the same storm on a server that only accepts and
# closes, with the players' pings and the newcomers' answers meanwhile; the
# memory held for 100 clients that never read), each figure beside its
# target; and the SIGKILL-and-restart check over 25 kills. Figure lines as in
# bench/run.sh.
# Run it on a quiet machine: other work on it shows in every figure.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release --target ServerBench LoadBench StressBench server_ServerKillTest tarvik-load >&2

HEADLESS_FORCE=1 . scripts/headless-env.sh
build/bench/ServerBench
build/bench/LoadBench
build/bench/StressBench
kills=25
if TARVIK_KILL_ROUNDS=$kills build/tests/server_ServerKillTest --gtest_brief=1 >/dev/null; then
  echo "server_sigkill_rounds_without_loss: $kills kills"
else
  echo "server_sigkill_rounds_without_loss: FAILED (run build/tests/server_ServerKillTest)" >&2
  exit 1
fi
