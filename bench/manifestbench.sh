#!/usr/bin/env bash
# Whole-program benchmark of manifests.
#
# On one synthetic tree, alternating runs, times
#   walk      build/bin/walkbench size SRC JOBS (the walker alone, statting every entry)
#   manifest  calvorin-twin --manifest M SRC
#   floor     build/bin/manifestfloor SRC JOBS F (the same records made by the same walker and
#             writer, in no order: the least a manifest can cost; no manifest)
#   twin      calvorin-twin SRC DST (an empty twin of the tree)
#   frommanifest  calvorin-twin --from-manifest M DST (an empty twin of the same tree from M)
# and prints the medians and the median per-round ratios manifest/walk and frommanifest/twin,
# each against its target of 1.1, and where the manifest stands between the walk and its
# floor. Then checks that reading a manifest streams: the peak memory
# of --from-manifest on made-up mtree manifests of 100,000 and 1,000,000 files in the same
# folders.
#
# usage: bench/manifestbench.sh BUILD_DIR
# environment:
#   ROUNDS     timed rounds (default 5)
#   BENCH_DIR  where the trees and outputs go (default /tmp/calvorin-bench)
#   FILES, FOLDERS, SEED   the tree (default 100000, 2000, 1)
#   JOBS       workers of every walk (default: the number of cores, what auto takes on a local
#              disk)
#   BIG        the files of the larger made-up manifest (default 1000000; 0 skips the memory check)
set -euo pipefail

BENCH_NAME=manifestbench
# shellcheck source=bench/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[[ $# -eq 1 && $1 != -* ]] || {
  echo "usage: $0 BUILD_DIR   (env: ROUNDS, BENCH_DIR, FILES, FOLDERS, SEED, JOBS, BIG)" >&2
  exit 2
}
[[ -d $1 ]] || die "no build folder $1"
BUILD=$(cd "$1" && pwd)
ROUNDS=${ROUNDS:-5}
FILES=${FILES:-100000}
FOLDERS=${FOLDERS:-2000}
SEED=${SEED:-1}
JOBS=${JOBS:-$(nproc)}
BIG=${BIG:-1000000}
wholenumbers ROUNDS FILES FOLDERS SEED JOBS BIG
((ROUNDS >= 1)) || die "ROUNDS must be at least 1"
benchroot

GENTREE=$BUILD/bin/gentree
RUNSTAT=$BUILD/bin/runstat
WALKBENCH=$BUILD/bin/walkbench
FLOOR=$BUILD/bin/manifestfloor
TWIN=$BUILD/bin/calvorin-twin
for p in "$GENTREE" "$RUNSTAT" "$WALKBENCH" "$FLOOR" "$TWIN"; do
  [[ -x $p ]] || die "$p is not built (cmake --build $BUILD --target gentree runstat walkbench manifestfloor calvorin-twin)"
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/manifestbench.XXXXXX")
OUT=$BENCH_DIR/manifest-out
# shellcheck disable=SC2317  # run by the trap
cleanup() { rm -rf "$WORK" "$OUT"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

SRC=$(benchtree "$GENTREE" "$FILES" "$FOLDERS" "$SEED")
MANIFEST=$WORK/tree.mtree
RECORDS=$WORK/floor.txt
rm -rf "$OUT"
mkdir -p "$OUT"

twinpath() { # SOURCE: the twin folder calvorin-twin makes for it in OUT
  local name=${1//\//-}
  echo "$OUT/calvorin_of_${name//:/_}"
}

setcmd() { # NAME
  case $1 in
    walk) CMD=("$WALKBENCH" size "$SRC" "$JOBS") ;;
    manifest) CMD=("$TWIN" --no-log --quiet --jobs "$JOBS" --manifest "$MANIFEST" "$SRC") ;;
    floor) CMD=("$FLOOR" "$SRC" "$JOBS" "$RECORDS") ;;
    twin) CMD=("$TWIN" --no-log --quiet --overwrite --jobs "$JOBS" "$SRC" "$OUT") ;;
    frommanifest) CMD=("$TWIN" --no-log --quiet --overwrite --from-manifest "$MANIFEST" "$OUT") ;;
  esac
}

# run NAME TAG: one run, outside the timing its output removed before and after; appends
# wall_s and maxrss_kb to $WORK/TAG.NAME.
run() {
  local name=$1 tag=$2 rc=0
  setcmd "$name"
  rm -rf "$(twinpath "$SRC")"
  # A manifest is written anew as a twin is: replacing the last round's would
  # time the removal of its 11 MB, which no other contender pays.
  if [[ $name == manifest ]]; then rm -f "$MANIFEST"; fi
  rm -f "$RECORDS"
  sync
  "$RUNSTAT" -o "$WORK/stat" -- "${CMD[@]}" </dev/null >"$WORK/stdout" 2>"$WORK/stderr" || rc=$?
  if ((rc != 0)); then
    head -n 5 "$WORK/stderr" >&2
    die "$name failed with status $rc: ${CMD[*]}"
  fi
  read -r wall maxrss < <(sed -E 's/.*wall_s=([0-9.]+).*maxrss_kb=([0-9]+).*/\1 \2/' "$WORK/stat")
  echo "$wall $maxrss" >>"$WORK/$tag.$name"
  rm -rf "$(twinpath "$SRC")"
}

col() { awk -v c="$2" '{print $c}' "$WORK/$1"; }
ratio() { # A B: the median over the rounds of A's time over B's
  paste -d' ' <(col "t.$1" 1) <(col "t.$2" 1) | awk '{print $1/$2}' | median |
    awk '{printf "%.3f\n", $1}'
}

echo "== machine"
echo "cpu: $(nproc) cores; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "file system of $BENCH_DIR: $(df --output=fstype "$BENCH_DIR" | tail -n 1)"
echo "== tree: $FILES files, $FOLDERS folders, seed $SEED; $JOBS workers"

NAMES=(walk floor manifest twin frommanifest)
echo "== warm-up (not timed)"
for n in "${NAMES[@]}"; do run "$n" warm; done
echo "  manifest: $(wc -l <"$MANIFEST") lines, $(du -h "$MANIFEST" | cut -f1)"
# The manifest stays as the warm-up wrote it: the timed from-manifest runs read the same one.
setcmd manifest
"${CMD[@]}" >/dev/null
cp "$MANIFEST" "$WORK/kept.mtree"
for ((r = 1; r <= ROUNDS; r++)); do
  for n in "${NAMES[@]}"; do run "$n" t; done
  cp "$WORK/kept.mtree" "$MANIFEST"
done

echo "== medians of $ROUNDS rounds (wall seconds, peak memory KiB)"
for n in "${NAMES[@]}"; do
  printf '  %-13s %8.3f s %9d KiB\n' "$n" "$(col "t.$n" 1 | median)" "$(col "t.$n" 2 | median)"
done
r1=$(ratio manifest walk)
r2=$(ratio frommanifest twin)
echo "== ratios (median per round)"
echo "  manifest / walk:      $r1 (target 1.1: $(verdict "$r1" 1.1))"
echo "  frommanifest / twin:  $r2 (target 1.1: $(verdict "$r2" 1.1))"
echo "  floor / walk:         $(ratio floor walk) (stat, record and write, in no order)"
echo "  manifest / floor:     $(ratio manifest floor) (what walk order and the one writer cost)"

((BIG > 0)) || exit 0
# A made-up mtree manifest of N files spread over FOLDERS folders, in full paths.
makeup() { # N FILE
  awk -v n="$1" -v folders="$FOLDERS" 'BEGIN {
    print "#mtree v2.0"; print ". type=dir time=1000000000.000000000"
    for (d = 0; d < folders; d++) printf "./d%d type=dir time=1000000000.000000001\n", d
    for (i = 0; i < n; i++)
      printf "./d%d/file-%d.dat type=file size=%d time=%d.123456789\n", i % folders, i, i * 7, 1000000000 + i
  }' >"$2"
}
echo "== memory of --from-manifest, the same $FOLDERS folders"
for n in $((BIG / 10)) "$BIG"; do
  makeup "$n" "$WORK/made.mtree"
  rm -rf "$OUT/calvorin_of_made.mtree"
  "$RUNSTAT" -o "$WORK/stat" -- "$TWIN" --no-log --quiet --overwrite --from-manifest \
    "$WORK/made.mtree" "$OUT" </dev/null >/dev/null 2>"$WORK/stderr" || die "--from-manifest failed: $(head -n 3 "$WORK/stderr")"
  read -r wall maxrss < <(sed -E 's/.*wall_s=([0-9.]+).*maxrss_kb=([0-9]+).*/\1 \2/' "$WORK/stat")
  printf '  %8d files: %8.3f s %9d KiB peak\n' "$n" "$wall" "$maxrss"
  echo "$maxrss" >>"$WORK/mem"
  rm -rf "$OUT/calvorin_of_made.mtree"
done
growth=$(awk 'NR==1{a=$1} NR==2{printf "%.3f\n", $1/a}' "$WORK/mem")
echo "  peak memory at $BIG files / at $((BIG / 10)): $growth (flat: within 1.1: $(verdict "$growth" 1.1))"
