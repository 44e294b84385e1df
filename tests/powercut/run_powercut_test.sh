#!/usr/bin/env bash
# Runs the power-cut test in a folder of its own and leaves no image behind: whatever the test
# program leaves mounted or attached under that folder, even when it dies, is unmounted and
# detached here. It needs root, loop devices and mkfs.ext4; where one is missing it says so in
# one line and fails in CI (CI set), and is skipped elsewhere.
set -uo pipefail
program=$1
shift
export PATH="$PATH:/usr/sbin:/sbin"

missing=()
[ "$(id -u)" -eq 0 ] || missing+=(root)
[ -e /dev/loop-control ] || [ -e /dev/loop0 ] || missing+=("a loop device")
for tool in mkfs.ext4 losetup mount umount; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "power-cut test cannot run here (missing: ${missing[*]})"
  if [ -n "${CI:-}" ]; then exit 1; fi
  exit 77
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/pelmo-powercut.XXXXXX")
cleanup() {
  awk -v d="$dir/" 'index($5, d) == 1 {print $5}' /proc/self/mountinfo | sort -r |
    while read -r point; do
      umount "$(printf '%b' "$point")" 2>/dev/null || umount -l "$(printf '%b' "$point")" 2>/dev/null
    done
  find "$dir" -name '*.img' -print 2>/dev/null | while read -r image; do
    losetup -j "$image" -O NAME --noheadings 2>/dev/null | while read -r loop; do
      losetup -d "$loop" 2>/dev/null
    done
  done
  rm -rf "$dir"
}
trap cleanup EXIT
TMPDIR=$dir "$program" "$@"
