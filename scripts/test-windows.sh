#!/usr/bin/env bash
# Cross-builds the engine, pelmo-batch.exe and their tests for 64-bit Windows with Debian's
# MinGW-w64 toolchain, and runs the engine tests and the command-line tests under Wine, as on a
# Japanese Windows (ANSI code page 932, Shift-JIS). Installs the toolchain and Wine first when
# they are missing. The windows are not built: there is no Qt for Windows here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELMO_WINDOWS_BUILD_DIR:-$root/build-windows}

bash "$root/scripts/install-deps.sh" cmake make libgtest-dev locales g++-mingw-w64-x86-64-posix wine64

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
mkdir -p "$build"
# A Wine setup of its own inside the build folder; no Mono or Gecko installers, no debug chatter.
export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# One Wine server for the whole stage, so that each test program starts quickly.
mkdir -p "$WINEPREFIX"
"$wineserver" -p >/dev/null 2>&1 || true  # a Wine that cannot start is told below
trap '"$wineserver" -k 2>/dev/null || true' EXIT
# Wine's own services outlive the first program and keep its output open: it goes to a file.
started="$build/wine-start.log"
if ! timeout 300 "$wine" cmd /c echo wine-ok >"$started" 2>&1 || ! grep -q wine-ok "$started"; then
  echo "Wine cannot start on this machine: $(grep -v '^\s*$' "$started" | tail -n 1)" >&2
  exit 1
fi

# Wine takes the Windows code page from the locale: ja_JP.UTF-8 gives code page 932 (Shift-JIS)
# with UTF-8 names on the Linux side. The locale is made here when the system has none.
locales="$build/locale"
if [ ! -d "$locales/ja_JP.UTF-8" ]; then
  mkdir -p "$locales"
  localedef -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8" 2>/dev/null || test -d "$locales/ja_JP.UTF-8"
fi

cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DPELMO_BUILD_UI=OFF -DPELMO_BUILD_BENCH=OFF -DPELMO_WITH_EXIV2=OFF \
  -DPELMO_GTEST_SOURCE_DIR=/usr/src/googletest >/dev/null
# Each test program is asked for its tests under Wine as it is built; where Wine does not start
# it (the same fault as below), the program is deleted again and the build stops. A second
# build makes only what the first did not; a fault of the sources fails it again.
if ! cmake --build "$build" --parallel "$(nproc)"; then
  echo "The Windows build stopped; it runs once more for what it did not make"
  cmake --build "$build" --parallel "$(nproc)"
fi
# The tests that failed without a line of output, from the last ctest run's log: every test
# program prints GoogleTest's first line at once, so these are programs that Wine did not
# start (seen now and then under load, each passing when run again). Prints "-" as well when
# any other test failed.
silent_failures() {
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $3; next }
       /^Output:$/ { getline; reading = 1; lines = 0; next }
       reading && /^<end of output>$/ { reading = 0; next }
       reading { lines++; next }
       /^Test Failed\.$/ { if (lines == 0) print name; else other = 1 }
       END { if (other) print "-" }' "$build/Testing/Temporary/LastTest.log"
}

# ctest over the Windows build; a test that failed because Wine did not start its program is
# run once more, and passes only if it then passes. Any other failure fails the stage.
windows_ctest() {
  ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "$@" && return 0
  local failed
  failed=$(silent_failures)
  if [ -z "$failed" ] || grep -qx -- - <<<"$failed"; then return 1; fi
  echo "Wine did not start these test programs; they run once more: $(echo $failed)"
  local pattern
  pattern="^($(sed 's/\./\\./g' <<<"$failed" | paste -sd '|'))\$"
  ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" -R "$pattern"
}

echo "Windows tests, code page 932 (Japanese):"
PELMO_EXPECT_CODE_PAGE=932 LOCPATH="$locales" LC_ALL=ja_JP.UTF-8 windows_ctest
echo "Text files again, code page 1252 (Western):"
PELMO_EXPECT_CODE_PAGE=1252 LC_ALL=C.UTF-8 windows_ctest -R 'SaveNameList|WriteCompanionFiles'
