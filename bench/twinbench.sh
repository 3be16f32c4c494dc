#!/usr/bin/env bash
# Whole-program benchmark of the twin copier.
#
# Times `calvorin-twin --no-log --overwrite --quiet SRC DST` in its three forms (empty,
# --store-sizes, --fill), the empty form also with one worker (--jobs 1), with the Extended
# report on standard output and keeping folder times and links (--folder-times --links),
# against `cp -r --attributes-only --preserve=timestamps` and against
# the floor program (a bare loop of the system calls an empty twin needs), alternating runs on
# one synthetic tree, and prints the medians and the median per-round ratios. Then checks that
# peak memory is flat in the number of files by running everything on a tree of a tenth the size.
#
# usage: bench/twinbench.sh BUILD_DIR
# environment:
#   ROUNDS     timed rounds (default 7)
#   BENCH_DIR  where the trees and outputs go (default /tmp/calvorin-bench); a tree made with the
#              same parameters is reused
#   FILES, FOLDERS, SEED   the tree (default 100000, 2000, 1)
#   TWINFLOOR  the floor program's source (default ../shared/bench/twinfloor.c from the
#              repository root)
set -euo pipefail

BENCH_NAME=twinbench
# shellcheck source=bench/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[[ $# -eq 1 && $1 != -* ]] || {
  echo "usage: $0 BUILD_DIR   (env: ROUNDS, BENCH_DIR, FILES, FOLDERS, SEED, TWINFLOOR)" >&2
  exit 2
}
[[ -d $1 ]] || die "no build folder $1"
BUILD=$(cd "$1" && pwd)
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ROUNDS=${ROUNDS:-7}
FILES=${FILES:-100000}
FOLDERS=${FOLDERS:-2000}
SEED=${SEED:-1}
wholenumbers ROUNDS FILES FOLDERS SEED
((ROUNDS >= 1)) || die "ROUNDS must be at least 1"
((FILES >= 10 && FOLDERS >= 10)) || die "FILES and FOLDERS must be at least 10"
FLOOR_SRC=${TWINFLOOR:-$REPO/../shared/bench/twinfloor.c}
[[ -f $FLOOR_SRC ]] || die "floor program not found at $FLOOR_SRC (set TWINFLOOR)"
benchroot

GENTREE=$BUILD/bin/gentree
RUNSTAT=$BUILD/bin/runstat
TWIN=$BUILD/bin/calvorin-twin
if [[ ! -x $GENTREE || ! -x $RUNSTAT ]]; then
  [[ -f $BUILD/CMakeCache.txt ]] || die "$BUILD is not a configured build folder"
  cmake --build "$BUILD" --target gentree runstat >/dev/null || die "cannot build gentree and runstat"
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/twinbench.XXXXXX")
OUT=$BENCH_DIR/out
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  rm -rf "$WORK" "$OUT"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
cc -O2 -o "$WORK/twinfloor" "$FLOOR_SRC" || die "cannot build $FLOOR_SRC"
FLOOR=$WORK/twinfloor

# ---- the trees ------------------------------------------------------------------------------

# tree FILES FOLDERS: prints the source folder of that tree.
tree() { benchtree "$GENTREE" "$1" "$2" "$SEED"; }

# census DIR: folders, regular files, links and the regular files' total bytes, without
# following links.
census() {
  find "$1" -mindepth 1 -printf '%y %s\n' |
    awk '$1=="d"{d++} $1=="f"{f++; b+=$2} $1=="l"{l++}
         END{printf "folders=%d files=%d links=%d file_bytes=%.0f\n", d, f, l, b}'
}

# ---- one timed run --------------------------------------------------------------------------

# The twin folder that calvorin-twin makes for SRC in DST.
twinpath() {
  local name=${1//\//-}
  echo "$2/calvorin_of_${name//:/_}"
}

# Sets CMD to the command line of a contender.
setcmd() { # NAME SRC DST
  case $1 in
    empty) CMD=("$TWIN" --no-log --overwrite --quiet "$2" "$3") ;;
    empty1) CMD=("$TWIN" --jobs 1 --no-log --overwrite --quiet "$2" "$3") ;;
    keep) CMD=("$TWIN" --folder-times --links --no-log --overwrite --quiet "$2" "$3") ;;
    extended) CMD=("$TWIN" --volume extended --no-log --overwrite "$2" "$3") ;;
    size) CMD=("$TWIN" --store-sizes --no-log --overwrite --quiet "$2" "$3") ;;
    fill) CMD=("$TWIN" --fill --no-log --overwrite --quiet "$2" "$3") ;;
    cp) CMD=(cp -r --attributes-only --preserve=timestamps "$2" "$3/x") ;;
    floor) CMD=("$FLOOR" "$2" "$3/floor") ;;
  esac
}

# What a contender leaves in DST; removed before and after every run, outside the timing, so
# each run writes into an empty folder (calvorin-twin's --overwrite then finds nothing to
# remove, and deleting a twin is no part of the time).
removeoutput() { # NAME SRC DST
  case $1 in
    empty | empty1 | keep | extended | size | fill) rm -rf "$(twinpath "$2" "$3")" ;;
    cp) rm -rf "$3/x" ;;
    floor) rm -rf "$3/floor" ;;
  esac
}

# run NAME SRC DST TAG [keep]: one run; appends wall_s and maxrss_kb to $WORK/TAG.NAME.
# With "keep" the output stays for a look.
run() {
  local name=$1 src=$2 dst=$3 tag=$4 keep=${5:-}
  setcmd "$name" "$src" "$dst"
  removeoutput "$name" "$src" "$dst"
  sync # the previous run's dirty pages go to disk before the clock starts
  local rc=0
  "$RUNSTAT" -o "$WORK/stat" -- "${CMD[@]}" <"/dev/null" >"$WORK/stdout" 2>"$WORK/stderr" || rc=$?
  if ((rc != 0)); then
    echo "twinbench: $name failed with status $rc: ${CMD[*]}" >&2
    head -n 5 "$WORK/stderr" "$WORK/stdout" >&2
    removeoutput "$name" "$src" "$dst"
    return 1
  fi
  read -r wall maxrss < <(sed -E 's/.*wall_s=([0-9.]+).*maxrss_kb=([0-9]+).*/\1 \2/' "$WORK/stat")
  echo "$wall $maxrss" >>"$WORK/$tag.$name"
  [[ $keep == keep ]] || removeoutput "$name" "$src" "$dst"
}

col() { awk -v c="$2" '{print $c}' "$WORK/$1"; } # FILE COLUMN
med() { col "$1" "$2" | median; }                 # FILE COLUMN
# Median over the rounds of the per-round ratio A/B (paired runs of the same round).
ratio() {
  paste -d' ' <(col "big.$1" 1) <(col "big.$2" 1) | awk '{print $1/$2}' | median |
    awk '{printf "%.3f\n", $1}'
}

# ---- the machine ----------------------------------------------------------------------------

SRC=$(tree "$FILES" "$FOLDERS")
SMALL=$(tree $((FILES / 10)) $((FOLDERS / 10)))
rm -rf "$OUT"
mkdir -p "$OUT"

echo "== machine"
echo "cpu: $(nproc) cores, $(awk -F': ' '/model name/{print $2; exit}' /proc/cpuinfo)"
echo "kernel: $(uname -r); memory: $(awk '/MemTotal/{t=$2} /MemAvailable/{a=$2}
      END{printf "%.1f GiB, %.1f GiB available", t/1048576, a/1048576}' /proc/meminfo)"
echo "file system of $BENCH_DIR: $(df --output=fstype "$BENCH_DIR" | tail -n 1); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== tree"
sed 's/^/  /' "$(dirname "$SRC")/summary.txt"
echo "  on disk: $(du -sh "$SRC" | cut -f1); census: $(census "$SRC")"

# ---- warm-up: every contender once, its output looked at --------------------------------------

NAMES=()
failed=0
if [[ -x $TWIN ]]; then
  NAMES+=(empty empty1 extended size fill)
  # What keeping folder times and links costs, where the program has the options.
  "$TWIN" --help | grep -q -- --links && NAMES+=(keep)
else
  echo "== calvorin-twin not found at $TWIN: timing cp against the floor only"
fi
NAMES+=(cp floor)

echo "== warm-up run of each (not timed), outputs"
kept=()
for n in "${NAMES[@]}"; do
  if ! run "$n" "$SRC" "$OUT" warm keep; then
    [[ $n == empty* || $n == keep || $n == extended || $n == size || $n == fill ]] ||
      die "$n failed on the tree"
    failed=1
    continue
  fi
  case $n in
    extended)
      [[ $(tail -n 1 "$WORK/stdout") == "$(twinpath "$SRC" "$OUT")" ]] ||
        echo "  note: extended did not end with the twin folder"
      echo "  extended: $(wc -l <"$WORK/stdout") report lines"
      ;;
    empty | empty1 | keep | size | fill)
      got=$(head -n 1 "$WORK/stdout")
      want=$(twinpath "$SRC" "$OUT")
      lines=$(wc -l <"$WORK/stdout")
      [[ $got == "$want" && $lines -eq 1 ]] ||
        echo "  note: $n printed $lines line(s), first '$got', expected only '$want'"
      [[ -d $want ]] || die "$n made no twin folder at $want"
      echo "  $n: $(census "$want")"
      ;;
    cp) echo "  cp: $(census "$OUT/x")" ;;
    floor) echo "  floor: $(census "$OUT/floor") (its own count: $(tail -n 1 "$WORK/stderr"))" ;;
  esac
  removeoutput "$n" "$SRC" "$OUT"
  kept+=("$n")
done
NAMES=("${kept[@]}")
if ((failed)); then
  echo "== calvorin-twin failed in a form above: timing the others only"
fi

# ---- the timed rounds -----------------------------------------------------------------------

# Each round runs every contender once; the order turns by one each round so that no contender
# always follows the same one.
rounds() { # SRC TAG COUNT
  local r i k=${#NAMES[@]}
  for ((r = 0; r < $3; r++)); do
    for ((i = 0; i < k; i++)); do
      run "${NAMES[(i + r) % k]}" "$1" "$OUT" "$2" || die "a timed run failed"
    done
    printf '.' >&2
  done
  echo >&2
}

echo "== $ROUNDS rounds on $SRC"
rounds "$SRC" big "$ROUNDS"

label() {
  case $1 in
    empty) echo "twin empty" ;;
    empty1) echo "twin empty --jobs 1" ;;
    keep) echo "twin empty, keeping" ;;
    extended) echo "twin empty, extended" ;;
    size) echo "twin --store-sizes" ;;
    fill) echo "twin --fill" ;;
    cp) echo "cp --attributes-only" ;;
    floor) echo "floor" ;;
  esac
}

printf '%-22s %9s %9s %9s %11s\n' "" "median_s" "min_s" "max_s" "maxrss_kb"
for n in "${NAMES[@]}"; do
  printf '%-22s %9s %9s %9s %11s\n' "$(label "$n")" "$(med "big.$n" 1)" \
    "$(col "big.$n" 1 | sort -g | head -n 1)" "$(col "big.$n" 1 | sort -g | tail -n 1)" \
    "$(med "big.$n" 2)"
done

has() { [[ " ${NAMES[*]} " == *" $1 "* ]]; }
echo "== median of the per-round ratios of wall time"
if has empty; then
  e=$(ratio empty floor)
  echo "  empty/floor  $e   (target <= 0.80 with the cores' workers: $(verdict "$e" 0.80))"
  has empty1 && echo "  empty1/floor $(ratio empty1 floor)   (one worker)"
  has extended && echo "  extended/empty $(ratio extended empty)   (the report's cost)"
  if has keep; then
    k=$(ratio keep empty)
    echo "  keep/empty   $k   (--folder-times --links; target <= 1.05: $(verdict "$k" 1.05))"
  fi
  echo "  empty/cp     $(ratio empty cp)"
fi
echo "  floor/cp     $(ratio floor cp)   (usually about 0.65 to 0.75)"
has size && echo "  size/floor   $(ratio size floor)"
has fill && echo "  fill/floor   $(ratio fill floor)   (fill time, median: $(med big.fill 1) s)"

# ---- memory: flat in the number of files ------------------------------------------------------

MEMROUNDS=3
echo "== memory: $MEMROUNDS rounds on a tree of a tenth the size, $SMALL"
echo "  $(census "$SMALL")"
rounds "$SMALL" small "$MEMROUNDS"
printf '%-22s %13s %13s %9s  %s\n' "" "maxrss_kb_big" "maxrss_kb_1/10" "growth" "flat"
for n in "${NAMES[@]}"; do
  big=$(med "big.$n" 2)
  small=$(med "small.$n" 2)
  # Flat: the tree ten times larger costs at most 1 MiB or a tenth more, whichever is larger.
  read -r growth flat < <(awk -v b="$big" -v s="$small" 'BEGIN{allow = s / 10;
    if (allow < 1024) allow = 1024; printf "%+d %s\n", b - s, (b - s <= allow) ? "yes" : "NO"}')
  printf '%-22s %13s %13s %9s  %s\n' "$(label "$n")" "$big" "$small" "$growth" "$flat"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$failed"
