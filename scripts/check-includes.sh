#!/usr/bin/env bash
# Fails on an include that reaches past the module structure, which the
# include roots alone cannot stop:
#  - any #include "../..." under src/ (a path relative to the file finds any
#    folder of the tree, whatever the module links);
#  - any include of another module's detail/ headers, in src/ and tests/
#    (a module's own sources and tests may use its detail/; benchmarks, fuzz
#    targets and tools get a module's detail/ only where their CMakeLists.txt
#    names them with kelvo_sees_detail).
# Prints each offending line as file:line: text.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
complain() {
  echo "$1" >&2
  status=1
}

while IFS= read -r line; do
  complain "$line  <- include by a relative path that leaves the folder; name the header from its module's root"
done < <(grep -rnE '^\s*#\s*include\s*["<]\.\./' src || true)

# The module a file belongs to: the innermost folder named for a module.
module_of() {
  local module="" part
  local IFS=/
  for part in $1; do
    case "$part" in
      util|xml|net|gfx|sfx|animations|swing|server) module=$part ;;
    esac
  done
  echo "$module"
}

while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  used=$(sed -nE 's#.*include\s*["<](kelvo/([a-z]+)|(server))/detail/.*#\2\3#p' <<<"$rest")
  own=$(module_of "$file")
  if [ -n "$used" ] && [ "$used" != "$own" ]; then
    complain "$hit  <- $own includes a detail/ header of $used"
  fi
done < <(grep -rnE '^\s*#\s*include\s*["<](kelvo/[a-z]+|server)/detail/' src tests || true)

exit $status
