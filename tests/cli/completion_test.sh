#!/usr/bin/env bash
# pelmo-batch's completion as bash (with bash-completion loaded and without it) and zsh offer it:
# the options, the folder, then the names of that folder's files, never a name given already.
# Usage: completion_test.sh COMPLETION_FOLDER (the folder of pelmo-batch.bash and _pelmo-batch).
set -euo pipefail
completion=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos/sub" "$work/home"
ln -s "$work/photos" "$work/home/photos"
touch "$work/photos/a.jpg" "$work/photos/b c.jpg" "$work/photos/.hidden" "$work/photos/p&q.jpg"
cd "$work"
export HOME=$work/home

all_options=$(printf '%s\n' --by-time --delete-old --dry-run --help --keep-old --pairs --prefix \
  --recover --save-list --start --txt --undo --version -h -n -p -s -t)

# Each case: the line up to the cursor, then what is offered, one per line, in any order.
cases=(
  "pelmo-batch --pr" "--prefix"
  "pelmo-batch -" "$all_options"
  "pelmo-batch ph" "photos"
  "pelmo-batch photos " $'a.jpg\nb c.jpg\np&q.jpg'
  "pelmo-batch photos/ b" "b c.jpg"
  "pelmo-batch -p x photos a.jpg " $'b c.jpg\np&q.jpg'
  "pelmo-batch --prefix=x -tn photos b" "b c.jpg"
  "pelmo-batch -tp x photos a" "a.jpg"
  "pelmo-batch ~/photos p" "p&q.jpg"
  "pelmo-batch photos ." ".hidden"
  "pelmo-batch --undo photos a" ""
  "pelmo-batch -s " ""
  "pelmo-batch --save-list=ph" "photos"
)

failures=0
# compare SHELL LINE EXPECTED ACTUAL
compare() {
  local expected actual
  expected=$(printf '%s\n' "$3" | sed '/^$/d' | sort -u)
  actual=$(printf '%s\n' "$4" | sed '/^$/d' | sort -u)
  if [[ $expected != "$actual" ]]; then
    echo "FAIL ($1) '$2': expected [${expected//$'\n'/|}], got [${actual//$'\n'/|}]"
    failures=$((failures + 1))
  fi
}

# The words bash hands a completion function: split at blanks (a blank after a backslash
# stays), then "=" and ":" as words of their own, as readline's word breaks do.
bash_offers() {  # WITH_BASH_COMPLETION LINE
  local with=$1 line=$2
  bash --norc --noprofile -s -- "$line" "$with" "$completion" <<'SCRIPT'
line=$1 with=$2 completion=$3
if [[ $with == yes ]]; then
  source /usr/share/bash-completion/bash_completion
fi
source "$completion/pelmo-batch.bash"
COMP_WORDS=()
word="" escaped=""
for ((i = 0; i < ${#line}; i++)); do
  c=${line:i:1}
  if [[ -n $escaped ]]; then word+=$c; escaped=""; continue; fi
  case $c in
    "\\") word+=$c; escaped=1 ;;
    " ") [[ -n $word ]] && COMP_WORDS+=("$word"); word="" ;;
    "=" | ":") [[ -n $word ]] && COMP_WORDS+=("$word"); COMP_WORDS+=("$c"); word="" ;;
    *) word+=$c ;;
  esac
done
COMP_WORDS+=("$word")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
COMP_TYPE=9
COMP_KEY=9
_pelmo_batch pelmo-batch "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
SCRIPT
}

# What zsh's completion offers for the line, driven through a terminal of its own: every match
# that reaches compadd.
zsh_offers() {  # LINE
  zsh -f -s -- "$completion" "$1" "$work" <<'SCRIPT'
zmodload zsh/zpty
local fp=$1 line=$2 hits=$3/hits ready=$3/ready done=$3/done
rm -f $hits $ready $done
await() {  # until the file exists, reading what the shell shows so that it never blocks
  local out i
  for ((i = 0; i < 400; i++)); do
    [[ -e $1 ]] && return 0
    zpty -r -t z out
    sleep 0.05
  done
  return 1
}
# The set-up is the shell's start-up file, so that nothing is typed before its first prompt.
mkdir -p $3/zdotdir
cat > $3/zdotdir/.zshrc <<SETUP
stty rows 50 cols 200
LISTMAX=10000
fpath=(${(q)fp} \$fpath)
autoload -Uz compinit
# No dump file: -D after -d, which would turn dumping on again.
compinit -u -d $3/zcompdump -D
compadd () {
  local -a __h
  builtin compadd -O __h "\$@"
  print -r -l -- \$__h >> ${(q)hits}
  builtin compadd "\$@"
}
# Tab completes, then says so: nothing more is typed while the completion works.
complete-and-tell () { zle complete-word; : > ${(q)done}; }
zle -N complete-and-tell
bindkey "^I" complete-and-tell
bindkey "^U" kill-whole-line
precmd () { : > ${(q)ready}; }
SETUP
zpty z env ZDOTDIR=$3/zdotdir zsh -d -i
await $ready || { print -u2 "zsh did not start"; exit 1 }
zpty -w -n z "$line"$'\t'
await $done || { print -u2 "no answer from zsh"; exit 1 }
zpty -w z $'\x15'"exit"
zpty -d z
[[ -e $hits ]] && cat $hits
exit 0
SCRIPT
}

for ((k = 0; k < ${#cases[@]}; k += 2)); do
  line=${cases[k]}
  expected=${cases[k + 1]}
  compare "bash" "$line" "$expected" "$(bash_offers no "$line")"
  if [[ -f /usr/share/bash-completion/bash_completion ]]; then
    compare "bash with bash-completion" "$line" "$expected" "$(bash_offers yes "$line")"
  else
    echo "bash-completion is not installed: its half of the cases is not run" >&2
    failures=$((failures + 1))
  fi
  if command -v zsh >/dev/null; then
    compare "zsh" "$line" "$expected" "$(zsh_offers "$line")"
  else
    echo "zsh is not installed: its half of the cases is not run" >&2
    failures=$((failures + 1))
  fi
done
if ((failures > 0)); then
  echo "$failures failures"
  exit 1
fi
echo "all $((${#cases[@]} / 2)) lines completed as expected in every shell"
