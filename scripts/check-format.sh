#!/usr/bin/env bash
# Fails when a C++ file of the project differs from the code style in
# .clang-format; prints what clang-format would change. `clang-format -i FILE`
# puts a file in the style.
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find src tests bench fuzz tools examples -name '*.cpp' -o -name '*.h')
fi
clang-format --dry-run --Werror "${files[@]}"
