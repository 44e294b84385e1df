#!/usr/bin/env bash
# Whole-process comparison: pelmo-batch --delete-old beside the durable floor (bench/durable_floor.c:
# the least a renamer that can be repaired after a power cut must do: its plan flushed in another
# folder, every file renamed with renameat2(RENAME_NOREPLACE), the folder flushed), Debian's
# rename (file-rename), mmv, a bare rename(2) loop (a tiny C program built here, renaming in the
# order the names are given) and, for the plain job up to 10,000 files, a shell loop of mv -n.
# Every tool gives the same files the same new names, every round on a fresh copy of the data
# put on disk with sync (hyperfine --prepare). The journal of pelmo-batch and the floor's plan
# are written on the same file system as the data.
#
# Jobs, each in one hyperfine run per file system and number of files:
#   plain        COUNT files of 1 KiB (dsc00000.jpg ...) to img0000.jpg ... (img000.jpg ... for
#                1,000 files)
#   shift        999 files p001.jpg ... p999.jpg, each taking the next one's name (p000.jpg ...
#                p998.jpg)
#   card-plain   the plain job with CARD_COUNT files on an exFAT card image (exfat-fuse)
#   card-shift   the shift on the exFAT card image
# mmv's patterns cannot count down, so it has no shift rows; the mv loop runs only in the plain
# job up to 10,000 files (one process per file).
#
#   bash bench/batch_vs_mv.sh            # builds pelmo-batch if needed, prints the tables
#   FS="ext4 xfs tmpfs" COUNT="1000 10000 100000" JOBS=plain INTERLEAVE=1 bash bench/batch_vs_mv.sh
#   FS=ext4 COUNT="300000 1000000" JOBS=plain RUNS=3 CHECK=0 bash bench/batch_vs_mv.sh
#
# Environment: PELMO_BUILD_DIR (default <repository>/build), PELMO_BENCH_DIR (where the data
# goes; default a new folder under ${TMPDIR:-/tmp}), WARMUP (rounds before those measured,
# default 1), FS (where the plain and shift jobs run:
# "local", the default, is PELMO_BENCH_DIR's own file system; "ext4" and "xfs" are new loop-mounted
# images of IMAGE_SIZE, default 24G, sparse; "tmpfs" is a new tmpfs; these three need root), RUNS
# (rounds per tool, default 10), COUNT (numbers of files of the plain job, multiples of 1000 up
# to 1,000,000; default 10000), CARD_COUNT (the same on the card, up to 10,000; default 1000, as
# copying the data onto the card each round is slow), JOBS (which jobs, default "plain shift
# card-plain card-shift"), TOOLS (which tools beside pelmo-batch, the floor and the loop; default
# "file-rename mmv mv"), MARKDOWN (file for the tables), BEFORE (other pelmo-batch builds, space
# separated, measured in the same rounds as "pelmo-batch (<file name>)", to compare builds), FLUSH
# (1, the default: each round's fresh copy is put on disk with sync before the round; 0: it is
# not), INTERLEAVE (1: the tools take turns round by round instead of hyperfine's one tool after
# the other; the mv loop is then left out), CHECK (1, the default: every tool is first run once
# and must leave the same files; 0: not, for the largest jobs), RESULTS (file that collects every
# row, tab-separated; default results.tsv in PELMO_BENCH_DIR, appended to), PLOT (the SVG drawn
# from RESULTS: cost per file against the number of files; default per-file.svg beside RESULTS).
# Needs hyperfine, rename, mmv, exfatprogs, exfat-fuse and xfsprogs from Debian's packages
# (installed with apt-get, through sudo when not root, when missing), python3 for the plot, a C
# compiler, and for the card jobs FUSE (as root, exfat-fuse wants a loop device).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELMO_BUILD_DIR:-$root/build}
runs=${RUNS:-10}
warmup=${WARMUP:-1}
counts=${COUNT:-10000}
card_count=${CARD_COUNT:-1000}
jobs=${JOBS:-plain shift card-plain card-shift}
systems=${FS:-local}
tools=${TOOLS:-file-rename mmv mv}
markdown=${MARKDOWN:-}
export PATH="$PATH:/usr/sbin:/sbin"

for count in $counts; do
  if ((count % 1000 != 0 || count < 1000 || count > 1000000)); then
    echo "COUNT must hold multiples of 1000 from 1000 to 1000000" >&2
    exit 2
  fi
done
if ((card_count % 1000 != 0 || card_count < 1000 || card_count > 10000)); then
  echo "CARD_COUNT must be a multiple of 1000 from 1000 to 10000" >&2
  exit 2
fi
before=${BEFORE:-}

# ---- Tools ---------------------------------------------------------------------------------
bash "$root/scripts/install-deps.sh" hyperfine rename mmv exfatprogs exfat-fuse xfsprogs

batch=$build/cli/pelmo-batch
if [ ! -x "$batch" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target pelmo-batch --parallel "$(nproc)"
fi

bench=${PELMO_BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/pelmo-bench.XXXXXX")}
mkdir -p "$bench"
results=${RESULTS:-$bench/results.tsv}
plot=${PLOT:-${results%.*}-per-file.svg}
card=$bench/card
loop=""
disk="" # the folder of the file system in use
cleanup() {
  if mountpoint -q "$card" 2>/dev/null; then fusermount -u "$card" || umount -l "$card"; fi
  if [ -n "$loop" ]; then losetup -d "$loop" 2>/dev/null || true; fi
  unmount_disk
  rm -rf "$bench/master" "$bench/work" "$bench/state" "$bench/card.img" "$bench/pairs.txt" \
    "$bench/rename_loop"* "$bench/durable_floor" "$bench/times" "$bench/table."*
  rmdir "$card" 2>/dev/null || true
}
trap cleanup EXIT

# The floor: rename(2) for each pair of names in the list, in the list's order.
cat >"$bench/rename_loop.c" <<'EOF'
#include <stdio.h>
#include <unistd.h>
int main(int argc, char** argv) {
  FILE* list = argc == 3 ? fopen(argv[1], "r") : NULL;
  if (list == NULL || chdir(argv[2]) != 0) return 2;
  char from[4096], to[4096];
  int failed = 0;
  while (fscanf(list, "%4095s %4095s", from, to) == 2) {
    if (rename(from, to) != 0) {
      perror(from);
      failed = 1;
    }
  }
  return failed;
}
EOF
${CC:-cc} -O2 -o "$bench/rename_loop" "$bench/rename_loop.c"
${CC:-cc} -O2 -o "$bench/durable_floor" "$root/bench/durable_floor.c"

# ---- The file system of the plain and shift jobs ---------------------------------------------
# local: the bench folder itself; ext4, xfs: a new sparse image, loop-mounted; tmpfs: a new one.
unmount_disk() {
  if [ -n "$disk" ] && [ "$disk" != "$bench" ]; then
    rm -rf "$disk/master" "$disk/work" "$disk/state"
    umount "$disk" 2>/dev/null || umount -l "$disk" || true
    rmdir "$disk" 2>/dev/null || true
    rm -f "$bench/$(basename "$disk").img"
  fi
  disk=""
}
mount_disk() {
  unmount_disk
  case $1 in
    local) disk=$bench ;;
    ext4 | xfs)
      disk=$bench/$1
      mkdir -p "$disk"
      rm -f "$bench/$1.img"
      truncate -s "${IMAGE_SIZE:-24G}" "$bench/$1.img"
      # ext4: room for the inodes of two copies of a million files
      if [ "$1" = ext4 ]; then mkfs.ext4 -q -F -N 3000000 "$bench/$1.img"; else mkfs.xfs -q -f "$bench/$1.img"; fi
      mount -o loop "$bench/$1.img" "$disk"
      ;;
    tmpfs)
      disk=$bench/tmpfs
      mkdir -p "$disk"
      mount -t tmpfs -o size=8G,nr_inodes=3000000 tmpfs "$disk"
      ;;
    *)
      echo "Unknown file system $1" >&2
      exit 2
      ;;
  esac
}

# ---- The exFAT card ------------------------------------------------------------------------
mount_card() {
  [ -d "$card" ] && mountpoint -q "$card" && return 0
  mkdir -p "$card"
  rm -f "$bench/card.img"
  truncate -s 512M "$bench/card.img"
  mkfs.exfat "$bench/card.img" >/dev/null
  local device=$bench/card.img
  if [ "$(id -u)" -eq 0 ]; then
    loop=$(losetup -f --show "$bench/card.img")
    device=$loop
  fi
  mount.exfat-fuse "$device" "$card" >/dev/null
}

# ---- Data ----------------------------------------------------------------------------------
# plain: dsc00000.jpg ... dsc09999.dng, each thousand files with its own extension; the old
# numbers have at least five digits, as many as the largest needs. A job of more than 1,000
# files counts on with as many digits as its largest number needs (img0000 ... img9999), one of
# at most 1,000 has three (img000 ...).
digits_for() { if (($1 > 1000)); then local last=$(($1 - 1)); echo ${#last}; else echo 3; fi; }
width_for() { local last=$(($1 - 1)); if ((${#last} > 5)); then echo ${#last}; else echo 5; fi; }
make_plain() {
  local n=$1 digits width
  digits=$(digits_for "$n")
  width=$(width_for "$n")
  local extensions=(jpg png gif bmp tif raw cr2 nef arw dng)
  for ((k = 0; k < n / 1000; k++)); do
    head -c $((1000 * 1024)) /dev/urandom |
      split -b 1024 -a "$width" --numeric-suffixes=$((k * 1000)) \
        --additional-suffix=".${extensions[k % 10]}" - "$master/dsc"
  done
  awk -v n="$n" -v w="$width" -v d="$digits" 'BEGIN {
    split("jpg png gif bmp tif raw cr2 nef arw dng", e, " ")
    for (i = 0; i < n; i++) printf "dsc%0*d.%s img%0*d.%s\n", w, i, e[int(i / 1000) % 10 + 1], d, i, e[int(i / 1000) % 10 + 1]
  }' >"$bench/pairs.txt"
}

# shift: p001.jpg ... p999.jpg; in the file list's order each gets the number before its own.
make_shift() {
  head -c $((999 * 1024)) /dev/urandom |
    split -b 1024 -a 3 --numeric-suffixes=1 --additional-suffix=.jpg - "$master/p"
  for ((i = 1; i <= 999; i++)); do printf 'p%03d.jpg p%03d.jpg\n' "$i" $((i - 1)); done \
    >"$bench/pairs.txt"
}

# INTERLEAVE=1: the tools take turns round by round (each round in another order, after WARMUP
# rounds that only warm up), so that a change in the machine's load falls on all of them alike;
# each command is timed from its start to its end by the shell's clock, less the mean start of
# a shell. Prints a table of mean ± σ, median and fastest round, relative to the loop's mean,
# and writes the same rows to $bench/table.rows (name, mean, σ, median, fastest, in ms).
interleaved() {
  local prepare=$1
  local -n tool_names=$2 tool_cmds=$3
  local count=${#tool_cmds[@]} times=$bench/times
  : >"$times"
  for ((r = 1 - warmup; r <= runs; r++)); do
    for ((k = 0; k < count; k++)); do
      local i=$(((k + r + count) % count))
      eval "$prepare"
      local start=$EPOCHREALTIME
      bash -c "${tool_cmds[i]}" >/dev/null
      local end=$EPOCHREALTIME
      if ((r > 0)); then echo "$i ${start/./} ${end/./}" >>"$times"; fi
    done
    # The shell's own start, taken off every time as hyperfine does.
    local start=$EPOCHREALTIME
    bash -c ":" >/dev/null
    local end=$EPOCHREALTIME
    if ((r > 0)); then echo "shell ${start/./} ${end/./}" >>"$times"; fi
  done
  printf '%s\n' "${tool_names[@]}" | awk -v times="$times" -v rows="$bench/table.rows" '
    { name[NR - 1] = $0; tools = NR }
    END {
      while ((getline line < times) > 0) {
        split(line, f, " ")
        if (f[1] == "shell") { shells++; shell += (f[3] - f[2]) / 1000.0 }
      }
      close(times); shell /= shells
      while ((getline line < times) > 0) {
        split(line, f, " "); if (f[1] == "shell") continue
        t = (f[3] - f[2]) / 1000.0 - shell
        n[f[1]]++; sum[f[1]] += t; sq[f[1]] += t * t; v[f[1], n[f[1]]] = t
      }
      for (i = 0; i < tools; i++) {
        for (a = 1; a <= n[i]; a++) for (b = a + 1; b <= n[i]; b++)
          if (v[i, b] < v[i, a]) { x = v[i, a]; v[i, a] = v[i, b]; v[i, b] = x }
        mean[i] = sum[i] / n[i]; sd[i] = sqrt(sq[i] / n[i] - mean[i] * mean[i])
        median[i] = n[i] % 2 ? v[i, (n[i] + 1) / 2] : (v[i, n[i] / 2] + v[i, n[i] / 2 + 1]) / 2
        if (name[i] == "rename(2) loop") loop = mean[i]
      }
      print "| Command | Mean [ms] | Median [ms] | Min [ms] | Relative |"
      print "|:---|---:|---:|---:|---:|"
      for (i = 0; i < tools; i++) {
        printf "| `%s` | %.1f ± %.1f | %.1f | %.1f | %.2f |\n", name[i], mean[i], sd[i], median[i],
          v[i, 1], mean[i] / loop
        printf "%s\t%.3f\t%.3f\t%.3f\t%.3f\n", name[i], mean[i], sd[i], median[i], v[i, 1] > rows
      }
    }'
}

fingerprint() { (cd "$1" && find . -type f -printf '%P\n' | sort | xargs -d '\n' md5sum); }

if [ -n "$markdown" ]; then : >"$markdown"; fi
[ -f "$results" ] || printf 'fs\tjob\tfiles\ttool\tmean_ms\tsd_ms\tmedian_ms\tmin_ms\n' >"$results"

# One job on one file system with n files: every tool checked (CHECK=1), then measured.
measure() {
  local fs=$1 job=$2 n=$3 prefix
  master=$disk/master
  rm -rf "$master"
  mkdir -p "$master"
  case $job in
    plain | card-plain)
      make_plain "$n"
      prefix=img
      ;;
    shift | card-shift)
      make_shift
      prefix=p
      ;;
  esac
  local work=$disk/work copy="cp -a" state=$disk/state
  if [[ $job == card-* ]]; then
    mount_card
    work=$card/work
    copy="cp -r" # the card keeps no owners
  fi
  rm -rf "$state"
  mkdir -p "$state/floor"
  export XDG_STATE_HOME=$state # pelmo-batch's journal, beside the data

  local names=(pelmo-batch "durable floor") cmds=()
  cmds+=("'$batch' --delete-old -p $prefix '$work'")
  cmds+=("'$bench/durable_floor' '$bench/pairs.txt' '$work' '$state/floor'")
  local digits width zeros=""
  digits=$(digits_for "$n")
  width=$(width_for "$n")
  # The leading zeros of the old numbers that the new ones drop.
  if ((digits < width)); then zeros=$(printf '%0*d' $((width - digits)) 0); fi
  if [[ " $tools " == *" file-rename "* ]]; then
    names+=(file-rename)
    if [[ $job == *plain ]]; then
      # The names on standard input: 100,000 of them exceed the argument list.
      cmds+=("cd '$work' && printf '%s\\n' dsc* | file-rename 's/^dsc(\\d{$width})(\\.\\w+)\$/sprintf(\"img%0${digits}d%s\", \$1, \$2)/e'")
    else
      cmds+=("cd '$work' && file-rename 's/^p(\\d{3})\\.jpg\$/sprintf(\"p%03d.jpg\", \$1 - 1)/e' p*.jpg")
    fi
  fi
  if [[ " $tools " == *" mmv "* && $job == *plain ]]; then
    names+=(mmv)
    cmds+=("cd '$work' && mmv 'dsc$zeros*' 'img#1'")
  fi
  names+=("rename(2) loop")
  cmds+=("'$bench/rename_loop' '$bench/pairs.txt' '$work'")
  for other in $before; do
    names+=("pelmo-batch ($(basename "$other"))")
    cmds+=("'$other' --delete-old -p $prefix '$work'")
  done
  if [[ " $tools " == *" mv "* && $job == plain ]] && ((n <= 10000)) && [ "${INTERLEAVE:-0}" != 1 ]; then
    names+=("mv loop")
    cmds+=("cd '$work' && i=0 && for f in dsc*; do printf -v n %0${digits}d \$i; mv -n -- \"\$f\" \"img\$n.\${f##*.}\"; i=\$((i + 1)); done")
  fi
  local prepare="rm -rf '$work' && $copy '$master' '$work'"
  # The copy is put on disk before each round (FLUSH=0 leaves it in memory): pelmo-batch flushes
  # its journal and the working folder, and a file system's first flush also writes whatever
  # else waits, here the copy just made, which no user's renaming job finds waiting.
  if [ "${FLUSH:-1}" = 1 ]; then prepare+=" && sync"; fi

  # Every tool must leave the same folder: the renamed files, nothing else.
  local on
  on=$(df -T "$disk" | awk 'NR==2 {print $2}')
  [[ $job == card-* ]] && on=exfat
  if [ "${CHECK:-1}" = 1 ]; then
    local expected="" got files
    for i in "${!cmds[@]}"; do
      eval "$prepare"
      bash -c "${cmds[i]}"
      got=$(fingerprint "$work" | md5sum)
      files=$(find "$work" -type f | wc -l)
      if [ "$files" -ne "$n" ] || [ -e "$work/Zididozo" ]; then
        echo "$job: ${names[i]} left $files files (expected $n)" >&2
        exit 1
      fi
      if [ -n "$expected" ] && [ "$got" != "$expected" ]; then
        echo "$job: ${names[i]} does not give the same folder as pelmo-batch" >&2
        exit 1
      fi
      expected=$got
    done
    echo "== $job: $n files on $on, all tools leave the same files"
  else
    echo "== $job: $n files on $on"
  fi

  rm -f "$bench/table.md" "$bench/table.rows" "$bench/table.csv"
  if [ "${INTERLEAVE:-0}" = 1 ]; then
    interleaved "$prepare" names cmds | tee "$bench/table.md"
  else
    local args=()
    for i in "${!cmds[@]}"; do args+=(-n "${names[i]}" "${cmds[i]}"); done
    hyperfine --shell=bash --warmup "$warmup" --runs "$runs" --prepare "$prepare" \
      --export-markdown "$bench/table.md" --export-csv "$bench/table.csv" "${args[@]}"
    # command,mean,stddev,median,user,system,min,max in seconds
    awk -F, 'NR > 1 { printf "%s\t%.3f\t%.3f\t%.3f\t%.3f\n", $1, $2 * 1000, $3 * 1000, $4 * 1000, $7 * 1000 }' \
      "$bench/table.csv" >"$bench/table.rows"
  fi
  awk -v fs="$on" -v job="$job" -v n="$n" -F'\t' '{ print fs "\t" job "\t" n "\t" $0 }' \
    "$bench/table.rows" >>"$results"
  if [ -n "$markdown" ]; then
    { echo "### $job ($n files, $on)"; echo; cat "$bench/table.md"; echo; } >>"$markdown"
  fi
  rm -rf "$master" "$work"
}

for fs in $systems; do
  mount_disk "$fs"
  for job in $jobs; do
    case $job in
      plain) for n in $counts; do measure "$fs" plain "$n"; done ;;
      shift) measure "$fs" shift 999 ;;
      card-plain) if [ "$fs" = "${systems%% *}" ]; then measure "$fs" card-plain "$card_count"; fi ;;
      card-shift) if [ "$fs" = "${systems%% *}" ]; then measure "$fs" card-shift 999; fi ;;
      *)
        echo "Unknown job $job" >&2
        exit 2
        ;;
    esac
  done
  unmount_disk
done

# Every row of the results side by side with the floor, the loop and mmv, and the plot.
echo
echo "Per job, from $results (mean of the rounds; µs per file of pelmo-batch and the floor):"
python3 "$root/bench/plot_per_file.py" --table "$results" "$plot"
echo "Plot: $plot"
