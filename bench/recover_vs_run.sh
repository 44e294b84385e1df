#!/usr/bin/env bash
# Whole-process cost of pelmo-batch --recover against a plain pelmo-batch run of the files the
# interrupted run still had to move. For each number of files, every round sets up a run that
# was really interrupted: a fresh copy of the data (1 KiB files dsc000000.jpg ...), pelmo-batch
# --delete-old -p img started on it and killed with SIGKILL at its (COUNT/2 + 1)-th rename
# (strace's fault injection: the rename is never made, so about half of the files are still to
# move, and the run's journal waits for a repair). Then, in turns that change order round by
# round, and each timed from its start to its end by the shell's clock after a sync:
#   recover        pelmo-batch --recover on the killed run's folder
#   recover (<b>)  the same with each build of BEFORE, on a killed run of its own
#   run of rest    pelmo-batch --delete-old -p rest on a killed run's folder whose journal was
#                  taken away, given just the files still under their old names
# Prints per number of files the median, fastest and slowest round of each, its cost per file
# still to move and its ratio to the run of the rest, then the calls each command made that
# look at a name (newfstatat, fstatat64, statx, lstat, stat), counted by strace -c -f on one
# more killed run each.
#
#   sudo bash bench/recover_vs_run.sh                      # ext4 image, 1,000 to 100,000 files
#   COUNT="10000" RUNS=9 BEFORE=/tmp/pelmo-batch-old sudo -E bash bench/recover_vs_run.sh
#
# Environment: PELMO_BUILD_DIR (default <repository>/build), PELMO_BENCH_DIR (where the data
# goes; default a new folder under ${TMPDIR:-/tmp}), FS ("ext4", the default: a new loop-mounted
# sparse image of IMAGE_SIZE, default 8G; "tmpfs": a new tmpfs; both need root; "local":
# PELMO_BENCH_DIR's own file system), COUNT (numbers of files, even, default "1000 10000
# 100000"), RUNS (rounds measured, default 7), WARMUP (rounds before them, default 1), BEFORE
# (other pelmo-batch builds, space separated, measured in the same rounds). Needs strace and a
# C library that strace can inject signals into (Linux).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELMO_BUILD_DIR:-$root/build}
runs=${RUNS:-7}
warmup=${WARMUP:-1}
counts=${COUNT:-1000 10000 100000}
system=${FS:-ext4}
before=${BEFORE:-}
export PATH="$PATH:/usr/sbin:/sbin"

for n in $counts; do
  if ((n < 2 || n % 2 != 0 || n > 1000000)); then
    echo "COUNT must hold even numbers up to 1000000" >&2
    exit 2
  fi
done

bash "$root/scripts/install-deps.sh" strace
batch=$build/cli/pelmo-batch
if [ ! -x "$batch" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target pelmo-batch --parallel 4
fi

bench=${PELMO_BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/pelmo-recover.XXXXXX")}
mkdir -p "$bench"
disk=$bench
case $system in
  local) ;;
  ext4)
    disk=$bench/ext4
    mkdir -p "$disk"
    truncate -s "${IMAGE_SIZE:-8G}" "$bench/ext4.img"
    mkfs.ext4 -q -F -N 1000000 "$bench/ext4.img"
    mount -o loop "$bench/ext4.img" "$disk"
    ;;
  tmpfs)
    disk=$bench/tmpfs
    mkdir -p "$disk"
    mount -t tmpfs -o size=4G,nr_inodes=1000000 tmpfs "$disk"
    ;;
  *)
    echo "Unknown file system $system" >&2
    exit 2
    ;;
esac
cleanup() {
  rm -rf "$disk/master" "$disk/work" "$disk/state" "$bench/times" "$bench/strace."*
  if [ "$disk" != "$bench" ]; then
    umount "$disk" 2>/dev/null || umount -l "$disk" || true
    rmdir "$disk" 2>/dev/null || true
    rm -f "$bench/ext4.img"
  fi
}
trap cleanup EXIT

master=$disk/master
work=$disk/work
state=$disk/state

# A run of pelmo-batch on a fresh copy of the data, killed at its (n/2 + 1)-th rename: the
# folder and the journal of an interrupted run, with n/2 files still under their old names.
killed_run() {
  local n=$1
  rm -rf "$work" "$state"
  cp -a "$master" "$work"
  mkdir -p "$state"
  # In a session of its own, so that the kill reaches nothing else.
  XDG_STATE_HOME=$state setsid --wait strace -f -o /dev/null -e trace=renameat2 \
    -e inject=renameat2:signal=SIGKILL:when=$((n / 2 + 1)) \
    "$batch" --delete-old -p img "$work" >/dev/null 2>&1 || true
  local left
  left=$(find "$work" -maxdepth 1 -name 'dsc*' | wc -l)
  if ((left != n / 2)); then
    echo "The killed run left $left files to move, not $((n / 2))" >&2
    exit 1
  fi
}

# The names still to move, for the run of the rest.
rest=()
remaining() { mapfile -t rest < <(cd "$work" && find . -maxdepth 1 -name 'dsc*' -printf '%P\n' | sort); }

# Tool i of the round: its set-up (not timed), then its command, timed.
tool_names=("recover")
for other in $before; do tool_names+=("recover ($(basename "$other"))"); done
tool_names+=("run of rest")
binary_of() {
  local i=$1
  if ((i == 0)); then echo "$batch"; else set -- $before; eval echo "\${$i}"; fi
}
prepare() {
  killed_run "$2"
  if [ "${tool_names[$1]}" = "run of rest" ]; then
    rm -rf "$state"
    mkdir -p "$state"
    remaining
  fi
  sync
}
command_of() {
  local i=$1
  if [ "${tool_names[$i]}" = "run of rest" ]; then
    XDG_STATE_HOME=$state "$batch" --delete-old -p rest "$work" "${rest[@]}" >/dev/null
  else
    XDG_STATE_HOME=$state "$(binary_of "$i")" --recover "$work" >/dev/null
  fi
}
check() {
  local n=$1 i=$2 renamed
  renamed=$(find "$work" -maxdepth 1 -type f | wc -l)
  if [ -n "$(find "$work" -maxdepth 1 -name 'dsc*' -print -quit)" ] || ((renamed != n)) ||
    [ -e "$work/Zididozo" ]; then
    echo "${tool_names[$i]} left the folder unfinished" >&2
    exit 1
  fi
}

for n in $counts; do
  rm -rf "$master"
  mkdir -p "$master"
  head -c $((n * 1024)) /dev/urandom |
    split -b 1024 -a 6 -d --additional-suffix=.jpg - "$master/dsc"
  : >"$bench/times"
  tools=${#tool_names[@]}
  for ((r = 1 - warmup; r <= runs; r++)); do
    for ((k = 0; k < tools; k++)); do
      i=$(((k + r + tools) % tools))
      prepare "$i" "$n"
      start=$EPOCHREALTIME
      command_of "$i"
      end=$EPOCHREALTIME
      check "$n" "$i"
      if ((r > 0)); then echo "$i ${start/./} ${end/./}" >>"$bench/times"; fi
    done
  done

  # The calls that look at a name, on one more killed run per command.
  calls=()
  for ((i = 0; i < tools; i++)); do
    prepare "$i" "$n"
    if [ "${tool_names[$i]}" = "run of rest" ]; then
      XDG_STATE_HOME=$state strace -f -c -o "$bench/strace.$i" \
        "$batch" --delete-old -p rest "$work" "${rest[@]}" >/dev/null
    else
      XDG_STATE_HOME=$state strace -f -c -o "$bench/strace.$i" \
        "$(binary_of "$i")" --recover "$work" >/dev/null
    fi
    calls+=("$(awk '$NF ~ /^(newfstatat|fstatat64|statx|lstat|stat)$/ { n += $4 }
      END { print n + 0 }' "$bench/strace.$i")")
  done

  echo
  echo "$n files, $((n / 2)) still to move, on $system ($runs rounds):"
  printf '%s\n' "${tool_names[@]}" | awk -v times="$bench/times" -v half=$((n / 2)) \
    -v calls="${calls[*]}" '
    { name[NR - 1] = $0; tools = NR }
    END {
      split(calls, c, " ")
      while ((getline line < times) > 0) {
        split(line, f, " ")
        t = (f[3] - f[2]) / 1000.0
        m = ++count[f[1]]; v[f[1], m] = t
      }
      for (i = 0; i < tools; i++) {
        for (a = 1; a <= count[i]; a++) for (b = a + 1; b <= count[i]; b++)
          if (v[i, b] < v[i, a]) { x = v[i, a]; v[i, a] = v[i, b]; v[i, b] = x }
        k = count[i]
        median[i] = k % 2 ? v[i, (k + 1) / 2] : (v[i, k / 2] + v[i, k / 2 + 1]) / 2
        if (name[i] == "run of rest") base = median[i]
      }
      print "| Command | Median [ms] | Fastest – slowest [ms] | µs per file to move | / run of rest | Looks at names |"
      print "|:---|---:|---:|---:|---:|---:|"
      for (i = 0; i < tools; i++)
        printf "| %s | %.1f | %.1f – %.1f | %.1f | %.2f | %d |\n", name[i], median[i], v[i, 1],
          v[i, count[i]], median[i] * 1000 / half, median[i] / base, c[i + 1]
    }'
done
