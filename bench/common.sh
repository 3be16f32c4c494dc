# What the benchmark scripts share; sourced by each after it sets BENCH_NAME.
# shellcheck shell=bash

die() {
  echo "$BENCH_NAME: $*" >&2
  exit 1
}

# wholenumbers VAR...: each variable holds a whole number.
wholenumbers() {
  local v
  for v in "$@"; do
    [[ ${!v} =~ ^[0-9]+$ ]] || die "$v must be a whole number, not '${!v}'"
  done
}

# Where the trees and outputs go, made when missing: BENCH_DIR, as a full path.
benchroot() {
  mkdir -p "${BENCH_DIR:-/tmp/calvorin-bench}"
  BENCH_DIR=$(cd "${BENCH_DIR:-/tmp/calvorin-bench}" && pwd -P)
}

# benchtree GENTREE FILES FOLDERS SEED: prints the source folder of that tree
# under BENCH_DIR, generated once and then reused by every script.
benchtree() {
  local format dir
  format=$("$1" --version | awk '{print $3}')
  dir=$BENCH_DIR/tree-g$format-$2-$3-s$4
  if [[ ! -f $dir/summary.txt || ! -d $dir/src ]]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    echo "$BENCH_NAME: generating $dir/src ($2 files, $3 folders, seed $4)" >&2
    "$1" "$dir/src" "$2" "$3" "$4" >"$dir/summary.tmp" || die "gentree failed"
    mv "$dir/summary.tmp" "$dir/summary.txt"
  fi
  echo "$dir/src"
}

median() { # of the numbers on standard input
  sort -g | awk '{a[NR]=$1} END{if (NR == 0) print "nan"; else if (NR % 2) print a[(NR+1)/2];
                                 else printf "%.6g\n", (a[NR/2]+a[NR/2+1])/2}'
}

# verdict X TARGET: whether X is within the target.
verdict() { awk -v x="$1" -v t="$2" 'BEGIN{print (x <= t) ? "met" : "NOT met"}'; }
