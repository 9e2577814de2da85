#!/usr/bin/env bash
# Installs what is missing, builds (warnings as errors) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
XDG_RUNTIME_DIR="$(mktemp -d)"
chmod 0700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT

cmake --preset dev
cmake --build --preset dev
ctest --test-dir build-dev --output-on-failure -j "$(nproc)"
