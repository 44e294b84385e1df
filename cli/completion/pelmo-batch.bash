# bash completion for pelmo-batch: its options; the folder, then the names of that folder's files
# (the job's NAME arguments), which are names inside the folder, not paths.

# The word without its quotes and backslashes, as the shell will pass it. Nothing is evaluated.
_pelmo_batch_unquote() {
  local word=$1 out="" quote="" c i
  for ((i = 0; i < ${#word}; i++)); do
    c=${word:i:1}
    if [[ $quote == "'" ]]; then
      if [[ $c == "'" ]]; then quote=""; else out+=$c; fi
    elif [[ $c == "\\" ]]; then
      ((i++))
      out+=${word:i:1}
    elif [[ $quote == '"' ]]; then
      if [[ $c == '"' ]]; then quote=""; else out+=$c; fi
    elif [[ $c == "'" || $c == '"' ]]; then
      quote=$c
    else
      out+=$c
    fi
  done
  printf '%s' "$out"
}

# The word as the program will see it: unquoted, a leading ~ expanded.
_pelmo_batch_dequote() {
  local word=$1
  if [[ $word == "~" || $word == "~/"* ]]; then
    word=$HOME${word:1}
  fi
  _pelmo_batch_unquote "$word"
}

# The command line's words up to the cursor, in words and cword, with "--name=value" and names
# with ":" kept whole: through bash-completion where it is loaded, else from COMP_WORDS with the
# "=" that bash splits off joined again.
_pelmo_batch_words() {
  if declare -F _get_comp_words_by_ref >/dev/null; then
    _get_comp_words_by_ref -n =: -w words -i cword
    return
  fi
  words=() cword=0
  local i
  for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
    if [[ ${COMP_WORDS[i]} == "=" && ${#words[@]} -gt 0 && ${words[-1]} == --* ]]; then
      words[-1]+="="
      ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
      if ((i + 1 < ${#COMP_WORDS[@]})) && ((i + 1 <= COMP_CWORD)); then
        ((i++))
        words[-1]+=${COMP_WORDS[i]}
      fi
    else
      words+=("${COMP_WORDS[i]}")
    fi
    ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
  done
}

# Where readline replaces only the part after a ":" of the word, the completions lose the part
# before it too (bash-completion's own helper; without bash-completion names keep no ":" whole).
_pelmo_batch_colons() {
  declare -F __ltrim_colon_completions >/dev/null && __ltrim_colon_completions "$1"
}

_pelmo_batch() {
  local words cword
  _pelmo_batch_words
  local cur=${words[cword]}
  local prev=${words[cword - 1]}
  local options="-p --prefix -s --start --delete-old --keep-old -t --txt --pairs --by-time
    -n --dry-run --save-list --undo --recover -h --help --version"
  COMPREPLY=()

  # The words before the cursor: the folder is the first argument that is no option and no
  # option's value; after "--" every word is an argument.
  local i word folder="" has_folder="" no_names="" after_dashes=""
  for ((i = 1; i < cword; i++)); do
    word=${words[i]}
    if [[ -z $after_dashes ]]; then
      case $word in
        --) after_dashes=1; continue ;;
        -p | --prefix | -s | --start | --save-list) ((i++)); continue ;;
        --undo | --recover) no_names=1; continue ;;
        --?*) continue ;;
        -?*)
          # Short options together (-tn); one that takes a value takes the rest or the next word.
          [[ $word =~ ^-[tnh]*[ps]$ ]] && ((i++))
          continue
          ;;
      esac
    fi
    if [[ -z $has_folder ]]; then
      has_folder=1
      folder=$(_pelmo_batch_dequote "$word")
    fi
  done

  case $prev in
    -p | --prefix | -s | --start)
      [[ -z $after_dashes ]] && return 0  # free text
      ;;
    --save-list)
      if [[ -z $after_dashes ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$(_pelmo_batch_unquote "$cur")")
        _pelmo_batch_colons "$cur"
        return 0
      fi
      ;;
  esac

  if [[ -z $after_dashes && $cur == --save-list=* ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$(_pelmo_batch_unquote "${cur#*=}")")
    return 0
  fi
  if [[ -z $after_dashes && $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return 0
  fi

  if [[ -z $has_folder ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$(_pelmo_batch_unquote "$cur")")
    _pelmo_batch_colons "$cur"
    return 0
  fi
  [[ -n $no_names || ! -d $folder ]] && return 0

  # The folder's files (no sub-folders; dot-files only when the word begins with a dot), not yet
  # given, as names inside the folder.
  local typed name path
  typed=$(_pelmo_batch_unquote "$cur")
  local -A given=()
  for ((i = 1; i < cword; i++)); do
    name=$(_pelmo_batch_unquote "${words[i]}")
    [[ -n $name ]] && given["$name"]=1
  done
  compopt -o filenames 2>/dev/null
  local dotglob_was
  dotglob_was=$(shopt -p dotglob)
  [[ $typed == .* ]] && shopt -s dotglob
  for path in "$folder"/"$typed"*; do
    name=${path##*/}
    [[ -f $path && -z ${given["$name"]+set} ]] && COMPREPLY+=("$name")
  done
  eval "$dotglob_was"
  _pelmo_batch_colons "$cur"
  return 0
}

complete -F _pelmo_batch pelmo-batch
