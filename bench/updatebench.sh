#!/usr/bin/env bash
# Whole-program benchmark of an update that has nothing to do.
#
# Makes the twin of one synthetic tree, then times, alternating over the rounds,
# `calvorin-twin --update SRC TWIN` (the tree unchanged) against `walkbench size` of the
# source and of the twin, and prints the medians. Target: the update takes no longer than the
# two size walks together. Checks that every update wrote nothing.
#
# usage: bench/updatebench.sh BUILD_DIR
# environment:
#   ROUNDS     timed rounds (default 5)
#   BENCH_DIR  where the trees and the twin go (default /tmp/calvorin-bench)
#   FILES, FOLDERS, SEED   the tree (default 100000, 2000, 1)
#   JOBS       workers of every walk (default: the number of cores)
set -euo pipefail

BENCH_NAME=updatebench
# shellcheck source=bench/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[[ $# -eq 1 && $1 != -* ]] || {
  echo "usage: $0 BUILD_DIR   (env: ROUNDS, BENCH_DIR, FILES, FOLDERS, SEED, JOBS)" >&2
  exit 2
}
[[ -d $1 ]] || die "no build folder $1"
BUILD=$(cd "$1" && pwd)
ROUNDS=${ROUNDS:-5}
FILES=${FILES:-100000}
FOLDERS=${FOLDERS:-2000}
SEED=${SEED:-1}
JOBS=${JOBS:-$(nproc)}
wholenumbers ROUNDS FILES FOLDERS SEED JOBS
((ROUNDS >= 1 && JOBS >= 1)) || die "ROUNDS and JOBS must be at least 1"
benchroot

GENTREE=$BUILD/bin/gentree
WALKBENCH=$BUILD/bin/walkbench
TWIN=$BUILD/bin/calvorin-twin
if [[ ! -x $GENTREE || ! -x $WALKBENCH || ! -x $TWIN ]]; then
  [[ -f $BUILD/CMakeCache.txt ]] || die "$BUILD is not a configured build folder"
  cmake --build "$BUILD" --target gentree walkbench calvorin-twin >/dev/null ||
    die "cannot build gentree, walkbench and calvorin-twin"
fi

SRC=$(benchtree "$GENTREE" "$FILES" "$FOLDERS" "$SEED")
DST=$BENCH_DIR/update-out
WORK=$(mktemp -d "${TMPDIR:-/tmp}/updatebench.XXXXXX")
# shellcheck disable=SC2317  # run by the trap
cleanup() { rm -rf "$WORK" "$DST"; }
trap cleanup EXIT
trap 'exit 130' INT TERM
rm -rf "$DST"
mkdir -p "$DST"
TWINDIR=$("$TWIN" --no-log --quiet --overwrite --jobs "$JOBS" "$SRC" "$DST") || die "no twin made"

# timed FILE CMD...: runs CMD, appends its wall time in seconds to $WORK/FILE.
timed() {
  local file=$1 start end
  shift
  start=$(date +%s.%N)
  "$@" >"$WORK/stdout" 2>"$WORK/stderr" || {
    echo "$BENCH_NAME: failed: $*" >&2
    head -n 5 "$WORK/stderr" >&2
    exit 1
  }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN{printf "%.4f\n", b - a}' >>"$WORK/$file"
}

echo "== machine"
echo "cpu: $(nproc) cores; tree: $SRC ($FILES files, $FOLDERS folders); workers: $JOBS"
for ((r = 1; r <= ROUNDS; r++)); do
  timed sizesrc "$WALKBENCH" size "$SRC" "$JOBS"
  timed sizetwin "$WALKBENCH" size "$TWINDIR" "$JOBS"
  timed update "$TWIN" --no-log --update --jobs "$JOBS" "$SRC" "$TWINDIR"
  grep -q "^Twin updated: 0 added, 0 removed, 0 changed$" "$WORK/stdout" ||
    die "the update of an unchanged tree changed something: $(grep '^Twin updated' "$WORK/stdout")"
done

src_s=$(median <"$WORK/sizesrc")
twin_s=$(median <"$WORK/sizetwin")
update_s=$(median <"$WORK/update")
both=$(awk -v a="$src_s" -v b="$twin_s" 'BEGIN{printf "%.4f", a + b}')
echo "== medians over $ROUNDS rounds (seconds)"
echo "size walk of the source: $src_s"
echo "size walk of the twin:   $twin_s"
echo "update, nothing to do:   $update_s"
echo "target update <= $both: $(verdict "$update_s" "$both")"
