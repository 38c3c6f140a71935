#!/usr/bin/env bash
# The bash completion of both commands: loaded as bash-completion loads it,
# each completes its subcommands and options.
set -u
dir=$1
fail=0
source "$dir/mg_prg10"
source "$dir/mgutil"

# complete <function> <word>...: what the function offers for the last word.
complete_words() {
  local function=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$function"
  echo "${COMPREPLY[*]}"
}

expect() {
  local got=$1 want=$2 what=$3
  if [[ " $got " != *" $want "* ]]; then
    echo "$what: '$want' not offered (got: $got)"
    fail=1
  fi
}
refuse() {
  local got=$1 unwanted=$2 what=$3
  if [[ " $got " == *" $unwanted "* ]]; then
    echo "$what: '$unwanted' offered (got: $got)"
    fail=1
  fi
}

complete -p mg_prg10 >/dev/null && complete -p mgutil >/dev/null || { echo "not registered"; exit 1; }
got=$(complete_words _mg_prg10 mg_prg10 --)
for w in --help --version --dry-run --json --undo --lock-wait; do expect "$got" $w "mg_prg10 --"; done
got=$(complete_words _mgutil mgutil "")
for w in levels users user unmark index who lockcheck init --home --json; do expect "$got" $w "mgutil"; done
got=$(complete_words _mgutil mgutil index "")
expect "$got" check "mgutil index"
expect "$got" rebuild "mgutil index"
got=$(complete_words _mgutil mgutil --home /srv/bbs users --)
for w in --level --marked --unmarked; do expect "$got" $w "mgutil users --"; done
refuse "$got" levels "mgutil users --"
got=$(complete_words _mgutil mgutil init /srv/new --)
expect "$got" --nodes "mgutil init HOME --"
exit $fail
