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
. ../scripts/headless-env.sh
exec ../build/bin/tarvik-server "$@"
