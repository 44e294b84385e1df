#!/usr/bin/env bash
# Whole runs of pelmo-batch with and without the companion text files (-t), and with Cancel's
# renamed copies (--keep-old): COUNT files of 1 KiB (dsc00000.jpg ...) renamed to img0000.jpg
# ..., every round on a fresh copy of the data that is put on disk (sync) before the round, the
# variants taking turns round by round. Prints each variant's median and fastest time and its
# ratio to the plain run (--delete-old without -t) of the same build.
#
#   bash bench/companion_files.sh        # builds pelmo-batch if needed, prints the table
#
# Environment: PELMO_BUILD_DIR (default <repository>/build), PELMO_BENCH_DIR (where the data and
# the journals go; default a new folder under ${TMPDIR:-/tmp}, on the local disk), COUNT (files,
# default 1500), ROUNDS (default 15), BEFORE (another pelmo-batch, measured in the same rounds as
# "before", to compare two builds).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELMO_BUILD_DIR:-$root/build}
count=${COUNT:-1500}
rounds=${ROUNDS:-15}
before=${BEFORE:-}

batch=$build/cli/pelmo-batch
if [ ! -x "$batch" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target pelmo-batch --parallel "$(nproc)"
fi

bench=${PELMO_BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/pelmo-companions.XXXXXX")}
mkdir -p "$bench"
trap 'rm -rf "$bench/source" "$bench/work" "$bench/state"' EXIT
export XDG_STATE_HOME=$bench/state

mkdir -p "$bench/source"
head -c 1024 /dev/urandom >"$bench/block"
for ((i = 0; i < count; i++)); do
  printf -v name 'dsc%05d.jpg' "$i"
  cp "$bench/block" "$bench/source/$name"
done
rm -f "$bench/block"

labels=()
commands=()
add() {  # label, program, options...
  labels+=("$1")
  shift
  commands+=("$*")
}
add "--delete-old" "$batch" --delete-old
add "--delete-old -t" "$batch" --delete-old -t
add "--keep-old" "$batch" --keep-old
add "--keep-old -t" "$batch" --keep-old -t
if [ -n "$before" ]; then
  add "before --delete-old" "$before" --delete-old
  add "before --delete-old -t" "$before" --delete-old -t
  add "before --keep-old" "$before" --keep-old
  add "before --keep-old -t" "$before" --keep-old -t
fi

declare -A times
for ((round = 0; round < rounds; round++)); do
  for k in "${!commands[@]}"; do
    rm -rf "$bench/work" "$bench/state"
    cp -a "$bench/source" "$bench/work"
    sync
    read -ra command <<<"${commands[$k]}"
    start=$EPOCHREALTIME
    "${command[@]}" -p img "$bench/work" >/dev/null
    end=$EPOCHREALTIME
    times[$k]+="$(echo "($end - $start) * 1000" | bc -l) "
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
fastest() { tr ' ' '\n' | grep -v '^$' | sort -g | head -n 1; }

echo "pelmo-batch, $count files of 1 KiB, $rounds rounds each, $(df -T "$bench" | awk 'NR==2 {print $2}')"
base=$(echo "${times[0]}" | median)
before_base=""
[ -n "$before" ] && before_base=$(echo "${times[4]}" | median)
printf '%-26s %12s %12s %8s\n' "run" "median ms" "fastest ms" "ratio"
for k in "${!commands[@]}"; do
  m=$(echo "${times[$k]}" | median)
  f=$(echo "${times[$k]}" | fastest)
  reference=$base
  [ "$k" -ge 4 ] && reference=$before_base
  printf '%-26s %12.1f %12.1f %8.2f\n' "${labels[$k]}" "$m" "$f" "$(echo "$m / $reference" | bc -l)"
done
