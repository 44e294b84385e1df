#!/usr/bin/env bash
# Runs the card tests in a folder of their own and leaves no card behind: whatever the test
# program leaves mounted or attached under that folder, even when it dies, is unmounted and
# detached here. Without what FUSE needs, it says so in one line and fails.
set -uo pipefail
program=$1
shift
export PATH="$PATH:/usr/sbin:/sbin"

missing=()
[ -c /dev/fuse ] || missing+=(/dev/fuse)
for tool in mkfs.exfat fsck.exfat mount.exfat-fuse mkfs.fat fsck.fat fusefat fusermount; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ "$(id -u)" -eq 0 ] && ! command -v losetup >/dev/null 2>&1; then missing+=(losetup); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "card tests FAILED: FUSE cannot be used on this machine (missing: ${missing[*]}; run scripts/install-deps.sh)"
  exit 1
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/pelmo-cards.XXXXXX")
cleanup() {
  # Mount points below the folder, deepest first (mountinfo writes a blank as \040).
  awk -v d="$dir/" 'index($5, d) == 1 {print $5}' /proc/self/mountinfo | sort -r |
    while read -r point; do
      point=$(printf '%b' "$point")
      fusermount -u "$point" 2>/dev/null || umount -l "$point" 2>/dev/null
    done
  if [ "$(id -u)" -eq 0 ]; then
    find "$dir" -name '*.img' -print 2>/dev/null | while read -r image; do
      losetup -j "$image" -O NAME --noheadings 2>/dev/null | while read -r loop; do
        losetup -d "$loop" 2>/dev/null
      done
    done
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
TMPDIR=$dir "$program" "$@"
