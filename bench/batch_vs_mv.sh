#!/usr/bin/env bash
# Whole-process comparison: pelmo-batch --delete-old beside Debian's rename (file-rename), mmv,
# a bare rename(2) loop (a tiny C program built here, renaming in the order the names are
# given) and, for the plain job on the local disk, a shell loop of mv -n. Every tool gives the
# same files the same new names, every round on a fresh copy of the data (hyperfine --prepare).
#
# Four jobs, each in one hyperfine run:
#   plain        COUNT files of 1 KiB (dsc00000.jpg ...) to img0000.jpg ... (img000.jpg ... for
#                1,000 files) on the local disk
#   shift        999 files p001.jpg ... p999.jpg, each taking the next one's name (p000.jpg ...
#                p998.jpg), on the local disk
#   card-plain   the plain job with CARD_COUNT files on an exFAT card image (exfat-fuse)
#   card-shift   the shift on the exFAT card image
# mmv's patterns cannot count down, so it has no shift rows; the mv loop runs only in the plain
# job on the local disk (one process per file).
#
#   bash bench/batch_vs_mv.sh            # builds pelmo-batch if needed, prints the tables
#
# Environment: PELMO_BUILD_DIR (default <repository>/build), PELMO_BENCH_DIR (where the data
# goes; default a new folder under ${TMPDIR:-/tmp}), RUNS (rounds per tool, default 10), COUNT
# (files of the plain job, a multiple of 1000 up to 100,000; default 10000; the mv loop runs only
# up to 10,000), CARD_COUNT (the same on the card, up to 10,000; default 1000, as copying the data
# onto the card each round is slow), JOBS (which jobs, default "plain shift card-plain
# card-shift"), MARKDOWN (file for the tables), BEFORE (another pelmo-batch, measured in the same
# rounds as "pelmo-batch (before)", to compare two builds), FLUSH (1, the default: each round's
# fresh copy is put on disk with sync before the round; 0: it is not), INTERLEAVE (1: the tools
# take turns round by round instead of hyperfine's one tool after the other; the mv loop is then
# left out).
# Needs hyperfine, rename, mmv, exfatprogs and exfat-fuse from Debian's packages (installed with
# apt-get, through sudo when not root, when missing), a C compiler, and for the card jobs FUSE
# (as root, exfat-fuse wants a loop device).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELMO_BUILD_DIR:-$root/build}
runs=${RUNS:-10}
count=${COUNT:-10000}
card_count=${CARD_COUNT:-1000}
jobs=${JOBS:-plain shift card-plain card-shift}
markdown=${MARKDOWN:-}
export PATH="$PATH:/usr/sbin:/sbin"

if ((count % 1000 != 0 || count < 1000 || count > 100000 || card_count % 1000 != 0 ||
  card_count < 1000 || card_count > 10000)); then
  echo "COUNT must be a multiple of 1000 from 1000 to 100000, CARD_COUNT from 1000 to 10000" >&2
  exit 2
fi
before=${BEFORE:-}

# ---- Tools ---------------------------------------------------------------------------------
bash "$root/scripts/install-deps.sh" hyperfine rename mmv exfatprogs exfat-fuse

batch=$build/cli/pelmo-batch
if [ ! -x "$batch" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target pelmo-batch --parallel "$(nproc)"
fi

bench=${PELMO_BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/pelmo-bench.XXXXXX")}
mkdir -p "$bench"
card=$bench/card
loop=""
cleanup() {
  if mountpoint -q "$card" 2>/dev/null; then fusermount -u "$card" || umount -l "$card"; fi
  if [ -n "$loop" ]; then losetup -d "$loop" 2>/dev/null || true; fi
  rm -rf "$bench/master" "$bench/work" "$bench/card.img" "$bench/pairs.txt" "$bench/rename_loop"*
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
# plain: dsc00000.jpg ... dsc09999.dng, each thousand files with its own extension. A job of
# more than 1,000 files counts on with as many digits as its largest number needs (img0000 ...
# img9999), one of at most 1,000 has three (img000 ...).
digits_for() { if (($1 > 1000)); then local last=$(($1 - 1)); echo ${#last}; else echo 3; fi; }
make_plain() {
  local n=$1
  local digits
  digits=$(digits_for "$n")
  local extensions=(jpg png gif bmp tif raw cr2 nef arw dng)
  : >"$bench/pairs.txt"
  for ((k = 0; k < n / 1000; k++)); do
    local extension=${extensions[k % 10]}
    head -c $((1000 * 1024)) /dev/urandom |
      split -b 1024 -a 5 --numeric-suffixes=$((k * 1000)) --additional-suffix=".$extension" \
        - "$bench/master/dsc"
    for ((i = 0; i < 1000; i++)); do
      printf "dsc%05d.%s img%0${digits}d.%s\n" $((k * 1000 + i)) "$extension" \
        $((k * 1000 + i)) "$extension" >>"$bench/pairs.txt"
    done
  done
}

# shift: p001.jpg ... p999.jpg; in the file list's order each gets the number before its own.
make_shift() {
  head -c $((999 * 1024)) /dev/urandom |
    split -b 1024 -a 3 --numeric-suffixes=1 --additional-suffix=.jpg - "$bench/master/p"
  for ((i = 1; i <= 999; i++)); do printf 'p%03d.jpg p%03d.jpg\n' "$i" $((i - 1)); done \
    >"$bench/pairs.txt"
}

# INTERLEAVE=1: the tools take turns round by round (each round in another order, after one
# round that only warms up), so that a change in the machine's load falls on all of them alike;
# each command is timed from its start to its end by the shell's clock, less the mean start of
# a shell. Prints a table of mean ± σ, median and fastest round, relative to the loop's mean.
interleaved() {
  local prepare=$1
  local -n tool_names=$2 tool_cmds=$3
  local count=${#tool_cmds[@]} times=$bench/times
  : >"$times"
  for ((r = 0; r <= runs; r++)); do
    for ((k = 0; k < count; k++)); do
      local i=$(((k + r) % count))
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
  printf '%s\n' "${tool_names[@]}" | awk -v times="$times" '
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
      for (i = 0; i < tools; i++)
        printf "| `%s` | %.1f ± %.1f | %.1f | %.1f | %.2f |\n", name[i], mean[i], sd[i], median[i],
          v[i, 1], mean[i] / loop
    }'
}

fingerprint() { (cd "$1" && find . -type f -printf '%P\n' | sort | xargs -d '\n' md5sum); }

if [ -n "$markdown" ]; then : >"$markdown"; fi
for job in $jobs; do
  rm -rf "$bench/master"
  mkdir "$bench/master"
  case $job in
    plain | card-plain)
      n=$count
      [ "$job" = card-plain ] && n=$card_count
      make_plain "$n"
      prefix=img
      ;;
    shift | card-shift)
      n=999
      make_shift
      prefix=p
      ;;
    *)
      echo "Unknown job $job" >&2
      exit 2
      ;;
  esac
  work=$bench/work
  copy="cp -a"
  if [[ $job == card-* ]]; then
    mount_card
    work=$card/work
    copy="cp -r" # the card keeps no owners
  fi

  names=(pelmo-batch file-rename mmv "rename(2) loop")
  cmds=("'$batch' --delete-old -p $prefix '$work'")
  if [[ $job == *plain ]]; then
    digits=$(digits_for "$n")
    zeros=""  # the leading zeros of the old numbers that the new ones drop
    if ((digits < 5)); then zeros=$(printf '%0*d' $((5 - digits)) 0); fi
    # The names on standard input: 100,000 of them exceed the argument list.
    cmds+=("cd '$work' && printf '%s\\n' dsc* | file-rename 's/^dsc(\\d{5})(\\.\\w+)\$/sprintf(\"img%0${digits}d%s\", \$1, \$2)/e'")
    cmds+=("cd '$work' && mmv 'dsc$zeros*' 'img#1'")
  else
    cmds+=("cd '$work' && file-rename 's/^p(\\d{3})\\.jpg\$/sprintf(\"p%03d.jpg\", \$1 - 1)/e' p*.jpg")
    names=(pelmo-batch file-rename "rename(2) loop")
  fi
  cmds+=("'$bench/rename_loop' '$bench/pairs.txt' '$work'")
  if [ -n "$before" ]; then
    names+=("pelmo-batch (before)")
    cmds+=("'$before' --delete-old -p $prefix '$work'")
  fi
  if [ "$job" = plain ] && ((n <= 10000)) && [ "${INTERLEAVE:-0}" != 1 ]; then
    names+=("mv loop")
    cmds+=("cd '$work' && i=0 && for f in dsc*; do printf -v n %0${digits}d \$i; mv -n -- \"\$f\" \"img\$n.\${f##*.}\"; i=\$((i + 1)); done")
  fi
  prepare="rm -rf '$work' && $copy '$bench/master' '$work'"
  # The copy is put on disk before each round (FLUSH=0 leaves it in memory): pelmo-batch flushes
  # its journal and the working folder, and a file system's first flush also writes whatever
  # else waits, here the copy just made, which no user's renaming job finds waiting.
  if [ "${FLUSH:-1}" = 1 ]; then prepare+=" && sync"; fi

  # Every tool must leave the same folder: the renamed files, nothing else.
  expected=""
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
  echo "== $job: $n files on $(df -T "$work" | awk 'NR==2 {print $2}'), all tools leave the same files"

  if [ "${INTERLEAVE:-0}" = 1 ]; then
    interleaved "$prepare" names cmds | tee "$bench/table.md"
  else
    args=()
    for i in "${!cmds[@]}"; do args+=(-n "${names[i]}" "${cmds[i]}"); done
    export_args=()
    if [ -n "$markdown" ]; then export_args=(--export-markdown "$bench/table.md"); fi
    hyperfine --shell=bash --warmup 1 --runs "$runs" --prepare "$prepare" "${export_args[@]}" \
      "${args[@]}"
  fi
  if [ -n "$markdown" ]; then
    { echo "### $job ($n files)"; echo; cat "$bench/table.md"; echo; } >>"$markdown"
    rm -f "$bench/table.md"
  fi
done
