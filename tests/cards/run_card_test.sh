#!/usr/bin/env bash
# Runs the card tests in a folder of their own and leaves no card behind: whatever the test
# program leaves mounted or attached under that folder, even when it dies, is unmounted and
# detached here. Root mounts the cards itself; a user who is not root mounts them through
# `sudo -n` where sudo lets the user without a password, else through FUSE as far as the system
# lets users mount. Where no card can be mounted it says so in one line and the tests are
# skipped (exit status 77); with CI set they fail.
set -uo pipefail
program=$1
shift
export PATH="$PATH:/usr/sbin:/sbin"

export PELMO_CARD_MOUNT=direct
sudo=""
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  PELMO_CARD_MOUNT=sudo
  sudo="sudo -n"
fi

missing=()
[ -c /dev/fuse ] || missing+=(/dev/fuse)
for tool in mkfs.exfat fsck.exfat mount.exfat-fuse mkfs.fat fsck.fat fusefat fusermount; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if { [ "$(id -u)" -eq 0 ] || [ -n "$sudo" ]; } && ! command -v losetup >/dev/null 2>&1; then
  missing+=(losetup)
fi
if [ ${#missing[@]} -gt 0 ]; then
  why="no card can be mounted here (missing: ${missing[*]}; run scripts/install-deps.sh)"
  if [ -n "${CI:-}" ]; then
    echo "card tests FAILED: $why"
    exit 1
  fi
  echo "card tests SKIPPED: $why"
  exit 77
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/pelmo-cards.XXXXXX")
cleanup() {
  # Mount points below the folder, deepest first (mountinfo writes a blank as \040).
  awk -v d="$dir/" 'index($5, d) == 1 {print $5}' /proc/self/mountinfo | sort -r |
    while read -r point; do
      point=$(printf '%b' "$point")
      $sudo fusermount -u "$point" 2>/dev/null || $sudo umount -l "$point" 2>/dev/null
    done
  if [ "$(id -u)" -eq 0 ] || [ -n "$sudo" ]; then
    find "$dir" -name '*.img' -print 2>/dev/null | while read -r image; do
      $sudo losetup -j "$image" -O NAME --noheadings 2>/dev/null | while read -r loop; do
        $sudo losetup -d "$loop" 2>/dev/null
      done
    done
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
TMPDIR=$dir "$program" "$@"
