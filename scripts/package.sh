#!/usr/bin/env bash
# Builds the Debian package build-package/pelmo_<version>_amd64.deb (the folder is
# $PELMO_PACKAGE_DIR where set), installing what is missing first. Prints the package's path on
# standard output, and everything else on standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELMO_PACKAGE_DIR:-$root/build-package}
exec 3>&1 1>&2
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/install-deps.sh" dpkg-dev file

# Debian's own compiler and linker flags with every hardening option; the date of the last commit
# as the package's date, so that the same sources give the same package.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git -C "$root" rev-parse HEAD >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
  -DPELMO_BUILD_TESTS=OFF -DPELMO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)"
rm -f "$build"/pelmo_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/pelmo_*_*.deb >&3
