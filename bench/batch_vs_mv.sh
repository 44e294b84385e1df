#!/usr/bin/env bash
# Whole-process comparison: pelmo-batch --delete-old against a shell loop of mv and against
# Debian's rename (file-rename), each renaming the same 10,000 files of 1 KiB to the same new
# names, every round on a fresh copy of the data (hyperfine --prepare).
#
#   bash bench/batch_vs_mv.sh            # builds pelmo-batch if needed, prints the table
#
# Environment: PELMO_BUILD_DIR (default <repository>/build), PELMO_BENCH_DIR (where the data
# goes; default a new folder under ${TMPDIR:-/tmp}), RUNS (rounds per tool, default 20),
# COUNT (files, a multiple of 1000 up to 10,000; default 10000), MARKDOWN (file for the table).
# Needs hyperfine and rename from Debian's packages; they are installed with apt-get (through
# sudo when not root) when missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELMO_BUILD_DIR:-$root/build}
runs=${RUNS:-20}
count=${COUNT:-10000}
markdown=${MARKDOWN:-}

if (( count % 1000 != 0 || count < 1000 || count > 10000 )); then
  echo "COUNT must be a multiple of 1000 from 1000 to 10000" >&2
  exit 2
fi

# ---- Tools ---------------------------------------------------------------------------------
bash "$root/scripts/install-deps.sh" hyperfine rename

batch=$build/cli/pelmo-batch
if [ ! -x "$batch" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target pelmo-batch --parallel "$(nproc)"
fi

# ---- Data ----------------------------------------------------------------------------------
# dsc00000.jpg ... : each thousand files has its own extension, so that the three-digit
# numbers, which start again after 999, still give every file a name of its own.
bench=${PELMO_BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/pelmo-bench.XXXXXX")}
mkdir -p "$bench"
trap 'rm -rf "$bench/master" "$bench/work"' EXIT
rm -rf "$bench/master" "$bench/work"
mkdir "$bench/master"
extensions=(jpg png gif bmp tif raw cr2 nef arw dng)
for ((k = 0; k < count / 1000; k++)); do
  head -c $((1000 * 1024)) /dev/urandom |
    split -b 1024 -a 5 --numeric-suffixes=$((k * 1000)) --additional-suffix=".${extensions[k]}" \
      - "$bench/master/dsc"
done

# The same new names by every tool: img, the number (0 to 999, three digits), the extension.
pelmo_cmd="'$batch' --delete-old -p img '$bench/work'"
mv_cmd="cd '$bench/work' && i=0 && for f in dsc*; do printf -v n %03d \$((i % 1000)); mv -n -- \"\$f\" \"img\$n.\${f##*.}\"; i=\$((i + 1)); done"
rename_cmd="cd '$bench/work' && file-rename 's/^dsc(\\d{5})(\\.\\w+)\$/sprintf(\"img%03d%s\", \$1 % 1000, \$2)/e' dsc*"
prepare="rm -rf '$bench/work' && cp -a '$bench/master' '$bench/work'"

# ---- Check that all three give the same folder ---------------------------------------------
fingerprint() { (cd "$bench/work" && find . -type f -printf '%P\n' | sort | xargs -d '\n' md5sum); }
declare -A seen
for tool in pelmo mv rename; do
  eval "$prepare"
  case $tool in
    pelmo) eval "$pelmo_cmd" ;;
    mv) bash -c "$mv_cmd" ;;
    rename) bash -c "$rename_cmd" ;;
  esac
  seen[$tool]=$(fingerprint | md5sum)
  files=$(find "$bench/work" -type f | wc -l)
  if [ "$files" -ne "$count" ] || [ -e "$bench/work/Zididozo" ]; then
    echo "$tool left $files files (expected $count)" >&2
    exit 1
  fi
done
if [ "${seen[pelmo]}" != "${seen[mv]}" ] || [ "${seen[pelmo]}" != "${seen[rename]}" ]; then
  echo "The tools do not give the same folder" >&2
  exit 1
fi
echo "All three tools leave the same $count files; file system: $(df -T "$bench" | awk 'NR==2 {print $2}')"

# ---- Measure -------------------------------------------------------------------------------
export_args=()
if [ -n "$markdown" ]; then export_args=(--export-markdown "$markdown"); fi
hyperfine --shell=bash --warmup 1 --runs "$runs" --prepare "$prepare" "${export_args[@]}" \
  -n "pelmo-batch --delete-old" "$pelmo_cmd" \
  -n "mv loop" "$mv_cmd" \
  -n "file-rename" "$rename_cmd"
