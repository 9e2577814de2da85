#!/usr/bin/env bash
# The README shows the example program's code: it must be the code that is
# built, line for line.
#   readme-shows-clicks.sh README.md examples/clicks/main.cpp
set -u
shown=$(awk '/^### A first program/ {section = 1} section && /^```cpp$/ {inside = 1; next}
             inside && /^```$/ {exit} inside {print}' "$1")
if ! diff <(printf '%s\n' "$shown") "$2" >/dev/null; then
  echo "readme-shows-clicks: the README's \"A first program\" differs from $2:"
  diff <(printf '%s\n' "$shown") "$2"
  exit 1
fi
echo "readme-shows-clicks: the README shows $2 as it is"
