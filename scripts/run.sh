#!/usr/bin/env bash
# Builds Pelmo and starts it. Without a display it starts the window on a virtual one (Xvfb),
# installing Xvfb first where it is missing, and says so in one line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELMO_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" --target pelmo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  command -v xvfb-run >/dev/null 2>&1 || bash "$root/scripts/install-deps.sh" xvfb xauth
  echo "No display: Pelmo runs on a virtual display (Xvfb) that nobody sees; end it with Ctrl+C" >&2
  exec xvfb-run -a "$build/app/pelmo" "$@"
fi
exec "$build/app/pelmo" "$@"
