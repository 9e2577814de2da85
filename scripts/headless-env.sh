# Sourced by the project's scripts: lets Qt run without a display and gives it
# the private runtime directory it wants. Keeps a real display when there is one
# unless HEADLESS_FORCE=1.
if [ "${HEADLESS_FORCE:-0}" = 1 ] || { [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; }; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ]; then
  XDG_RUNTIME_DIR="$(mktemp -d)"
  chmod 0700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi
# A fresh system has no locales: C.UTF-8 is always there and keeps Qt's
# texts (and the command-line words) in UTF-8.
if [ -z "${LC_ALL:-}" ] && [ -z "${LANG:-}" ]; then
  export LANG=C.UTF-8
fi
