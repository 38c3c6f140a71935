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
for w in --help --version --dry-run --json --undo --run --lock-wait; do expect "$got" $w "mg_prg10 --"; done
# Nothing that the options given rule out, nor an option given already.
got=$(complete_words _mg_prg10 mg_prg10 --undo -)
for w in -n --dry-run --json --undo; do refuse "$got" $w "mg_prg10 --undo -"; done
for w in --help --run --lock-wait; do expect "$got" $w "mg_prg10 --undo -"; done
got=$(complete_words _mg_prg10 mg_prg10 --run 2 -)
for w in -n --dry-run --json --run; do refuse "$got" $w "mg_prg10 --run 2 -"; done
expect "$got" --undo "mg_prg10 --run 2 -"
for given in -n --dry-run; do
  got=$(complete_words _mg_prg10 mg_prg10 $given -)
  for w in --undo --run -n --dry-run; do refuse "$got" $w "mg_prg10 $given -"; done
  for w in --json --lock-wait; do expect "$got" $w "mg_prg10 $given -"; done
done
got=$(complete_words _mg_prg10 mg_prg10 --lock-wait=5 -)
expect "$got" --undo "mg_prg10 --lock-wait=5 -"
refuse "$got" --lock-wait "mg_prg10 --lock-wait=5 -"
got=$(complete_words _mgutil mgutil users --unmarked --)
refuse "$got" --marked "mgutil users --unmarked --"
refuse "$got" --unmarked "mgutil users --unmarked --"
expect "$got" --level "mgutil users --unmarked --"
got=$(complete_words _mgutil mgutil users --level 10 --)
expect "$got" --level "mgutil users --level 10 --"
got=$(complete_words _mgutil mgutil --json "")
for w in unmark lockcheck init; do refuse "$got" $w "mgutil --json"; done
for w in levels users user index who; do expect "$got" $w "mgutil --json"; done
refuse "$got" --json "mgutil --json"
got=$(complete_words _mgutil mgutil --json index "")
refuse "$got" rebuild "mgutil --json index"
expect "$got" check "mgutil --json index"
got=$(complete_words _mgutil mgutil --home /srv/bbs "")
refuse "$got" init "mgutil --home DIR"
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
got=$(complete_words _mg_prg10 mg_prg10 -q -)
refuse "$got" --quiet "mg_prg10 -q -"
expect "$got" -n "mg_prg10 -q -"
got=$(complete_words _mgutil mgutil users --)
for w in --help --quiet; do expect "$got" $w "mgutil users --"; done
got=$(complete_words _mgutil mgutil -q lockcheck --)
expect "$got" --help "mgutil -q lockcheck --"
refuse "$got" --quiet "mgutil -q lockcheck --"

# Folder names after --home and init, one word each whatever they hold.
folders=$(mktemp -d)
trap 'rm -rf "$folders"' EXIT
mkdir "$folders/my bbs" "$folders/other"
touch "$folders/my file"
folders_of() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _mgutil
  printf '%s\n' "${COMPREPLY[@]}"
}
for words in "mgutil --home" "mgutil init" "mgutil --json init"; do
  got=$(folders_of $words "$folders/m")
  if [[ $got != "$folders/my bbs" ]]; then
    echo "$words DIR: '$folders/my bbs' alone not offered (got: $got)"
    fail=1
  fi
done
exit $fail
