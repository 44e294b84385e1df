#!/usr/bin/env bash
# Builds Pelmo and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELMO_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" --target pelmo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Pelmo is built, but there is no display: start it from a desktop session, or run: xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi
exec "$build/app/pelmo" "$@"
