#!/usr/bin/env bash
# What the order of the moves costs: the durable floor (bench/durable_floor.c: the plan flushed,
# every file renamed with renameat2(RENAME_NOREPLACE), the folder flushed) renaming COUNT files
# of 1 KiB in each of four orders: the folder's listing, the old names', the inodes' and the
# new names'. Whole process, rounds interleaved, each on a fresh copy put on disk with sync.
#
#   bash bench/move_order.sh                  # in a new folder under ${TMPDIR:-/tmp}
#   DIRS="/mnt/ext4 /mnt/xfs" COUNT="1000 100000 1000000" bash bench/move_order.sh
#
# Environment: DIRS (folders to measure in, one file system each; default a new folder under
# ${TMPDIR:-/tmp}), COUNT (numbers of files, default "1000 10000"), RUNS (rounds, default 3),
# ORDERS (default "listing name inode new"), BARE (1: the bare loop, without the flushes).
# Prints one line per folder, count and order: mean and spread in ms, and µs per file.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
counts=${COUNT:-1000 10000}
orders=${ORDERS:-listing name inode new}
dirs=${DIRS:-$(mktemp -d "${TMPDIR:-/tmp}/pelmo-order.XXXXXX")}
floor=$(mktemp "${TMPDIR:-/tmp}/durable_floor.XXXXXX")
trap 'rm -f "$floor"' EXIT
${CC:-cc} -O2 -o "$floor" "$root/bench/durable_floor.c"
bare=()
if [ "${BARE:-0}" = 1 ]; then bare=(--bare); fi

# COUNT files dsc<number>.<ext> (numbers as wide as the largest needs, at least five digits)
# and their pairs, in name order, to img<number>.<ext>.
make_files() {
  local folder=$1 n=$2 last=$(($2 - 1))
  local width=${#last} extensions=(jpg png gif bmp tif raw cr2 nef arw dng)
  ((width < 5)) && width=5
  rm -rf "$folder/master"
  mkdir -p "$folder/master"
  for ((k = 0; k < n / 1000; k++)); do
    head -c $((1000 * 1024)) /dev/urandom |
      split -b 1024 -a "$width" --numeric-suffixes=$((k * 1000)) \
        --additional-suffix=".${extensions[k % 10]}" - "$folder/master/dsc"
  done
  awk -v n="$n" -v w="$width" 'BEGIN {
    split("jpg png gif bmp tif raw cr2 nef arw dng", e, " ")
    for (i = 0; i < n; i++) printf "dsc%0*d.%s img%0*d.%s\n", w, i, e[int(i / 1000) % 10 + 1], w, i, e[int(i / 1000) % 10 + 1]
  }' >"$folder/pairs.txt"
}

for folder in $dirs; do
  mkdir -p "$folder"
  fs=$(df -T "$folder" | awk 'NR==2 {print $2}')
  mkdir -p "$folder/state"
  for n in $counts; do
    make_files "$folder" "$n"
    declare -A sum=() sq=()
    for ((r = 0; r < runs; r++)); do
      for order in $orders; do
        rm -rf "$folder/work"
        cp -a "$folder/master" "$folder/work"
        sync
        start=$EPOCHREALTIME
        "$floor" "${bare[@]}" --order "$order" "$folder/pairs.txt" "$folder/work" "$folder/state"
        end=$EPOCHREALTIME
        t=$(((${end/./} - ${start/./}) / 1000))
        sum[$order]=$((${sum[$order]:-0} + t))
        sq[$order]=$((${sq[$order]:-0} + t * t))
      done
    done
    for order in $orders; do
      awk -v fs="$fs" -v n="$n" -v o="$order" -v s="${sum[$order]}" -v q="${sq[$order]}" \
        -v r="$runs" 'BEGIN {
          m = s / r; d = q / r - m * m; if (d < 0) d = 0
          printf "%-6s %8d %-8s %9.1f ± %6.1f ms %7.2f µs/file\n", fs, n, o, m, sqrt(d), m * 1000 / n
        }'
    done
    rm -rf "$folder/work" "$folder/master" "$folder/pairs.txt"
  done
done
