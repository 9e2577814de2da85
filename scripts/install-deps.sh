#!/usr/bin/env bash
# Installs every Debian package the project needs; does nothing when all are present.
#   --fuzz   also install what the libFuzzer targets need (clang)
set -euo pipefail

packages=(
  cmake ninja-build make pkg-config g++
  qt6-base-dev fonts-dejavu-core
  libgtest-dev libbenchmark-dev libpugixml-dev
  libcurl4-openssl-dev libzip-dev libjemalloc-dev
  libsdl2-dev libsndfile1-dev libogg-dev libvorbis-dev
  libfluidsynth-dev fluidsynth timgm6mb-soundfont
  xvfb xauth x11-utils procps
  strace
  # the code style check of ./test.sh, and the check that calls into the
  # program are guarded
  clang-format python3
  # the sequencer on a real X server: input through xdotool and XTest, the
  # pointer read back through XFixes, screenshots with imagemagick
  xdotool libxtst6 libx11-dev libxfixes-dev imagemagick
)

for arg in "$@"; do
  case "$arg" in
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    *) echo "install-deps.sh: unknown option: $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=300 update
apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "${missing[@]}"
