#!/usr/bin/env bash
# Installs what is missing, builds the server (Release) and starts it in ./data.
# Every argument is passed to the server: ./run.sh -port 45999 -debug
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

cmake --preset release >/dev/null
cmake --build --preset release --target tarvik-server

mkdir -p data
cd data
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR="$(mktemp -d)"
  chmod 0700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi
exec ../build/bin/tarvik-server "$@"
