#!/usr/bin/env bash
# Tab completion for calvorin-twin, as bash calls it: the words typed so far
# in COMP_WORDS, what it offers in COMPREPLY.
# Usage: completion_test.sh COMPLETION_FILE
set -uo pipefail
# shellcheck source=/dev/null
source "$1" || exit 1

completion=$(complete -p calvorin-twin) || exit 1
[[ $completion == *"-F _calvorin_twin calvorin-twin" ]] || {
  echo "calvorin-twin is completed by '$completion'"
  exit 1
}

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir archive "art works" -- -dashed
touch art.log archive.txt

failed=0
# offers WORDS... -- EXPECTED...: the last word is the one being completed;
# EXPECTED is what COMPREPLY must hold, in any order.
offers() {
  local words=() expected=()
  while [[ $1 != "--" ]]; do
    words+=("$1")
    shift
  done
  shift
  expected=("$@")
  COMP_WORDS=(calvorin-twin "${words[@]}")
  COMP_CWORD=${#words[@]}
  COMPREPLY=()
  _calvorin_twin
  local got want
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
  want=$(printf '%s\n' "${expected[@]}" | sort)
  if [[ $got != "$want" ]]; then
    echo "calvorin-twin ${words[*]}<Tab>: offered [${got//$'\n'/, }], wanted [${want//$'\n'/, }]"
    failed=1
  fi
}

offers --vo -- --volume
offers --no -- --no-log
offers --sp -- --sparse
offers --ex -- --exclude
# A pattern is no file: nothing is offered, and it is not taken for a folder.
offers --exclude ar --
offers --exclude = ar --
offers --exclude "*.tmp" ar -- archive "art works"
offers --exclude .git archive "" -- -dashed archive "art works"
offers --volume "" -- basic normal extended
offers --volume e -- extended
offers --jobs "" -- auto 1 2 4 8 16
offers --jobs 1 -- 1 16
offers --jobs 4 ar -- archive "art works"
offers --volume = "" -- basic normal extended
offers --volume = n -- normal
offers --log ar -- art.log archive "art works" archive.txt
offers --log = art. -- art.log
offers ar -- archive "art works"
offers --yes "art w" -- "art works"
offers archive "" -- -dashed archive "art works"
# After the first folder the program reads no options: "-" starts a folder.
offers archive - -- -dashed
offers --quiet archive "art works" "" --
offers --log art.log --volume basic archive a -- archive "art works"
# Manifests: files where a manifest goes, one folder after one, formats.
offers --man -- --manifest
offers --manifest art. -- art.log
offers --from-manifest archive. -- archive.txt
offers --format "" -- mtree ncdu
offers --manifest m.mtree archive "" --
offers --from-manifest m.mtree ar -- archive "art works"
offers --compare archive art. -- art.log

((failed == 0)) && echo "completion offers what each case wants"
exit "$failed"
