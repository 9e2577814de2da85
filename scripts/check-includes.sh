#!/usr/bin/env bash
# Fails on an include that the include roots cannot stop: an #include "../..."
# under src/, since a path relative to the file finds any folder of the tree,
# whatever the module links. (An include going up the module order, or of
# another module's detail/, is not found by the compiler at all.)
# Prints each offending line as file:line: text.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
while IFS= read -r line; do
  echo "$line  <- include by a relative path that leaves the folder; name the header from its module's root" >&2
  status=1
done < <(grep -rnE '^\s*#\s*include\s*["<]\.\./' src || true)
exit $status
