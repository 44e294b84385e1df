#!/usr/bin/env bash
# Configures and builds Pelmo in build/ (or $PELMO_BUILD_DIR), installing what is missing first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELMO_BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)" "$@"
