#!/usr/bin/env bash
# Installs what is missing, builds (warnings as errors) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
./scripts/check-includes.sh
./scripts/check-format.sh

# Tests always run headless, even under a desktop session.
HEADLESS_FORCE=1 . scripts/headless-env.sh

cmake --preset dev
cmake --build --preset dev
ctest --test-dir build-dev --output-on-failure -j "$(nproc)"
