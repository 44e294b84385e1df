#!/usr/bin/env bash
# Peak memory of pelmo-batch per file: the peak resident set (GNU time's "Maximum resident set
# size") of a dry run and of a run with --delete-old over COUNT empty files, minus the same for a
# folder of one file, divided by COUNT. Each round renames a fresh copy of the data.
#
#   bash bench/batch_memory.sh           # COUNT=100000 by default
#
# Environment: PELMO_BUILD_DIR (default <repository>/build), PELMO_BENCH_DIR (where the data goes;
# default a new folder under ${TMPDIR:-/tmp}), COUNT, RUNS (rounds, the least peak is shown;
# default 3), BATCH (another pelmo-batch to measure).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELMO_BUILD_DIR:-$root/build}
count=${COUNT:-100000}
runs=${RUNS:-3}
batch=${BATCH:-$build/cli/pelmo-batch}
[ -x /usr/bin/time ] || bash "$root/scripts/install-deps.sh" time
bench=${PELMO_BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/pelmo-memory.XXXXXX")}
mkdir -p "$bench"
trap 'rm -rf "$bench/master" "$bench/one" "$bench/work" "$bench/time.txt"' EXIT

rm -rf "$bench/master" "$bench/one"
mkdir -p "$bench/master" "$bench/one"
touch "$bench/one/dsc00000.jpg"
(cd "$bench/master" && seq -f 'dsc%05g.jpg' 0 $((count - 1)) | xargs touch)

# The least peak resident set, in KiB, of pelmo-batch with these options over folder $1.
peak() {
  local folder=$1 best=""
  shift
  for ((r = 0; r < runs; r++)); do
    rm -rf "$bench/work"
    cp -a "$folder" "$bench/work"
    /usr/bin/time -v "$batch" "$@" -p img "$bench/work" >/dev/null 2>"$bench/time.txt" || true
    local kib
    kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$bench/time.txt")
    if [ -z "$best" ] || ((kib < best)); then best=$kib; fi
  done
  echo "$best"
}

printf '%-14s %12s %12s %14s\n' "pelmo-batch" "empty (KiB)" "peak (KiB)" "bytes per file"
for mode in --dry-run --delete-old; do
  base=$(peak "$bench/one" "$mode")
  full=$(peak "$bench/master" "$mode")
  printf '%-14s %12d %12d %14d\n' "$mode" "$base" "$full" $(((full - base) * 1024 / count))
done
echo "($count files; goal for a run: at most 200 bytes per file)"
