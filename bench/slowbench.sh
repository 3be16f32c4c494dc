#!/usr/bin/env bash
# The walks where every request costs a round trip: a generated tree served by slowfs (a FUSE
# passthrough that waits DELAY_US in each request, as a network share or a slow bus does),
# timed side by side with the one-thread system-call floor of a twin and with the same calls
# spread over the workers (bench/parfloor.c), in one run, each of our walks with its workers
# chosen by itself (auto) and with one worker (--jobs 1):
#   - twin: a twin with the source behind the slow file system; twindst: with the destination
#     behind it;
#   - crowd: a twin of one crowded folder (CROWD files, no subfolder) with the source behind it;
#   - size: the folder size (to du --apparent-size, and gdu where it is installed);
#   - remove: removing an old twin behind it (to rm -rf);
#   - tree: the window's folder tree opening a folder of TREEFOLDERS subfolders behind it, and
#     selecting a path ten levels deep (bench/shelltree, to one thread that lists the folder
#     and asks every status, as ls -l does).
# Every contender of the cases asked for runs once a round, in an order that turns each round.
# For each ratio: the median of the rounds' ratios (each to the bar of the same round), and
# its spread, the lowest and the highest of them.
#
# usage: bench/slowbench.sh BUILD_DIR
# environment: ROUNDS (default 3), DELAY_US (default 500), FILES, FOLDERS, SEED (default 10000,
#   200, 1), CROWD (default 5000), TREEFOLDERS (default 1000), CASES (default "twin twindst crowd
#   size remove tree"), BENCH_DIR (default /tmp/calvorin-bench), TWINFLOOR (the floor program's
#   source)
# Needs FUSE (/dev/fuse, and root or user_allow_other); says so and exits 0 where it is missing.
set -euo pipefail

BENCH_NAME=slowbench
# shellcheck source=bench/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[[ $# -eq 1 && $1 != -* ]] || {
  echo "usage: $0 BUILD_DIR   (env: ROUNDS, DELAY_US, FILES, FOLDERS, SEED, CROWD, TREEFOLDERS, CASES, BENCH_DIR)" >&2
  exit 2
}
[[ -d $1 ]] || die "no build folder $1"
BUILD=$(cd "$1" && pwd)
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ROUNDS=${ROUNDS:-3}
DELAY_US=${DELAY_US:-500}
FILES=${FILES:-10000}
FOLDERS=${FOLDERS:-200}
SEED=${SEED:-1}
CROWD=${CROWD:-5000}
TREEFOLDERS=${TREEFOLDERS:-1000}
CASES=${CASES:-twin twindst crowd size remove tree}
wholenumbers ROUNDS DELAY_US FILES FOLDERS SEED CROWD TREEFOLDERS
for c in $CASES; do
  [[ $c == @(twin|twindst|crowd|size|remove|tree) ]] ||
    die "unknown case '$c' (twin, twindst, crowd, size, remove, tree)"
done
hascase() { [[ " $CASES " == *" $1 "* ]]; }
FLOOR_SRC=${TWINFLOOR:-$REPO/../shared/bench/twinfloor.c}
[[ -f $FLOOR_SRC ]] || die "floor program not found at $FLOOR_SRC (set TWINFLOOR)"
benchroot

skip() {
  echo "$BENCH_NAME: skipped: $*"
  exit 0
}
[[ -c /dev/fuse ]] || skip "no /dev/fuse here"
command -v fusermount3 >/dev/null || skip "fusermount3 is missing (Debian package fuse3)"
if [[ ! -x $BUILD/bin/slowfs ]]; then
  # A build folder configured before libfuse3 was installed learns of it now.
  cmake -S "$REPO" -B "$BUILD" >/dev/null
  cmake --build "$BUILD" --target slowfs >/dev/null 2>&1 ||
    skip "slowfs cannot be built (Debian package libfuse3-dev)"
fi
cmake --build "$BUILD" --target gentree runstat calvorin-twin walkbench >/dev/null ||
  die "cannot build"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/slowbench.XXXXXX")
MOUNTS=()
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  for m in "${MOUNTS[@]}"; do fusermount3 -u -z "$m" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
cc -O2 -o "$WORK/twinfloor" "$FLOOR_SRC" || die "cannot build $FLOOR_SRC"
cc -O2 -pthread -o "$WORK/parfloor" "$REPO/bench/parfloor.c" || die "cannot build bench/parfloor.c"

# slowmount BACKING: mounts BACKING behind DELAY_US; MOUNTED is the mount point.
slowmount() {
  MOUNTED=$(mktemp -d "$WORK/slow.XXXXXX")
  "$BUILD/bin/slowfs" "$1" "$MOUNTED" "$DELAY_US" >/dev/null 2>&1 || return 1
  MOUNTS+=("$MOUNTED")
}

SRC=$(benchtree "$BUILD/bin/gentree" "$FILES" "$FOLDERS" "$SEED")
mkdir -p "$WORK/dst" "$WORK/slowdst.backing"
slowmount "$(dirname "$SRC")" || skip "FUSE mounts are not allowed here"
SLOWSRC=$MOUNTED/src
slowmount "$WORK/slowdst.backing" || skip "FUSE mounts are not allowed here"
SLOWDST=$MOUNTED
if hascase crowd; then
  # No folder but the top: its CROWD files in one listing.
  CROWDSRC=$(benchtree "$BUILD/bin/gentree" "$CROWD" 0 "$SEED")
  slowmount "$(dirname "$CROWDSRC")" || skip "FUSE mounts are not allowed here"
  SLOWCROWD=$MOUNTED/src
fi

TWIN=$BUILD/bin/calvorin-twin
WALK=$BUILD/bin/walkbench
# The workers a walk chooses itself on a FUSE file system.
AUTO=16
# Sets CMD for a contender; OUTPUT is what it leaves, removed outside the timing.
setcmd() {
  case $1 in
    twin-src) CMD=("$TWIN" --no-log --quiet "$SLOWSRC" "$WORK/dst") OUTPUT=$WORK/dst ;;
    twin1-src) CMD=("$TWIN" --jobs 1 --no-log --quiet "$SLOWSRC" "$WORK/dst") OUTPUT=$WORK/dst ;;
    floor-src) CMD=("$WORK/twinfloor" "$SLOWSRC" "$WORK/dst/floor") OUTPUT=$WORK/dst ;;
    parfloor-src) CMD=("$WORK/parfloor" "$SLOWSRC" "$WORK/dst/floor" "$AUTO") OUTPUT=$WORK/dst ;;
    crowd) CMD=("$TWIN" --no-log --quiet "$SLOWCROWD" "$WORK/dst") OUTPUT=$WORK/dst ;;
    crowd1) CMD=("$TWIN" --jobs 1 --no-log --quiet "$SLOWCROWD" "$WORK/dst") OUTPUT=$WORK/dst ;;
    floor-crowd) CMD=("$WORK/twinfloor" "$SLOWCROWD" "$WORK/dst/floor") OUTPUT=$WORK/dst ;;
    parfloor-crowd)
      CMD=("$WORK/parfloor" "$SLOWCROWD" "$WORK/dst/floor" "$AUTO") OUTPUT=$WORK/dst
      ;;
    twin-dst) CMD=("$TWIN" --no-log --quiet "$SRC" "$SLOWDST") OUTPUT=$SLOWDST ;;
    twin1-dst) CMD=("$TWIN" --jobs 1 --no-log --quiet "$SRC" "$SLOWDST") OUTPUT=$SLOWDST ;;
    floor-dst) CMD=("$WORK/twinfloor" "$SRC" "$SLOWDST/floor") OUTPUT=$SLOWDST ;;
    du) CMD=(du -s --apparent-size "$SLOWSRC") OUTPUT= ;;
    size) CMD=("$WALK" size "$SLOWSRC" "$AUTO") OUTPUT= ;;
    size1) CMD=("$WALK" size "$SLOWSRC" 1) OUTPUT= ;;
    gdu) CMD=(gdu -n -p "$SLOWSRC") OUTPUT= ;;
    rm) CMD=(rm -rf "$SLOWDST/old") OUTPUT= ;;
    remove) CMD=("$WALK" remove "$SLOWDST/old" "$AUTO") OUTPUT= ;;
    remove1) CMD=("$WALK" remove "$SLOWDST/old" 1) OUTPUT= ;;
  esac
}
# The kernel keeps the slow file system's names and attributes for a second
# (FUSE's default timeouts): a contender that came right after a fast one
# would find them there and skip the round trips. Each waits them out.
CACHED_S=2
prepare() {
  [[ -n $OUTPUT ]] && find "$OUTPUT" -mindepth 1 -delete
  if [[ $1 == rm || $1 == remove* ]]; then "$WORK/twinfloor" "$SRC" "$WORK/slowdst.backing/old" >/dev/null 2>&1; fi
  sleep "$CACHED_S"
}
run() { # NAME
  setcmd "$1"
  prepare "$1"
  "$BUILD/bin/runstat" -o "$WORK/stat" -- "${CMD[@]}" </dev/null >/dev/null 2>&1 ||
    die "$1 failed: ${CMD[*]}"
  sed -E 's/.*wall_s=([0-9.]+).*/\1/' "$WORK/stat" >>"$WORK/t.$1"
}

NAMES=()
hascase twin && NAMES+=(twin-src twin1-src floor-src parfloor-src)
hascase twindst && NAMES+=(twin-dst twin1-dst floor-dst)
hascase crowd && NAMES+=(crowd crowd1 floor-crowd parfloor-crowd)
hascase size && NAMES+=(size size1 du)
hascase size && command -v gdu >/dev/null && NAMES+=(gdu)
hascase remove && NAMES+=(rm remove remove1)
echo "== $FILES files in $FOLDERS folders$(hascase crowd && echo ", and $CROWD in one folder")," \
  "$DELAY_US us in every request, $ROUNDS rounds"
echo "   cpu: $(nproc) cores; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# The first look at each name of a freshly mounted tree costs ten times what a look
# again does (3.5 s against 0.33 s for the crowded folder, whoever walks it): one
# untimed walk of each source first, so no contender pays for coming first.
"$WALK" size "$SLOWSRC" "$AUTO" >/dev/null 2>&1 || die "cannot walk $SLOWSRC"
if hascase crowd; then
  "$WALK" size "$SLOWCROWD" "$AUTO" >/dev/null 2>&1 || die "cannot walk $SLOWCROWD"
fi
for ((r = 0; r < ROUNDS; r++)); do
  for ((i = 0; i < ${#NAMES[@]}; i++)); do run "${NAMES[(i + r) % ${#NAMES[@]}]}"; done
  printf '.' >&2
done
echo >&2
med() { median <"$WORK/t.$1"; }
ratios() { paste -d' ' "$WORK/t.$1" "$WORK/t.$2" | awk '{print $1/$2}'; }
ratio() { ratios "$1" "$2" | median; }
# The lowest and the highest of the rounds' ratios.
spread() { ratios "$1" "$2" | sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.3g-%.3g", lo, hi}'; }
printf '%-50s %9s %9s %13s\n' "measure ($ROUNDS rounds)" "median s" "ratio" "spread"
row() { # LABEL NAME BAR
  printf '%-50s %9s %9s %13s\n' "$1" "$(med "$2")" "$(ratio "$2" "$3")" "$(spread "$2" "$3")"
}
bar() { # LABEL NAME
  printf '%-50s %9s\n' "$1" "$(med "$2")"
}
# target LABEL NAME BAR MOST: the ratio's median against a target.
target() {
  printf '  %-48s %s (target <= %s: %s)\n' "$1" "$(ratio "$2" "$3")" "$4" "$(verdict "$(ratio "$2" "$3")" "$4")"
}
if hascase twin; then
  row "twin, source behind (to the floor)" twin-src floor-src
  row "  the same (to the floor on $AUTO threads)" twin-src parfloor-src
  row "  the same, --jobs 1" twin1-src floor-src
  row "  the floor on $AUTO threads (to the floor)" parfloor-src floor-src
  bar "  one-thread floor" floor-src
fi
if hascase twindst; then
  row "twin, destination behind (to the floor)" twin-dst floor-dst
  row "  the same, --jobs 1" twin1-dst floor-dst
  bar "  one-thread floor" floor-dst
fi
if hascase crowd; then
  row "one folder of $CROWD, source behind (to the floor)" crowd floor-crowd
  row "  the same (to the floor on $AUTO threads)" crowd parfloor-crowd
  row "  the same, --jobs 1" crowd1 floor-crowd
  row "  the floor on $AUTO threads (to the floor)" parfloor-crowd floor-crowd
  bar "  one-thread floor" floor-crowd
fi
if hascase size; then
  if [[ -f $WORK/t.gdu ]]; then
    row "folder size, $AUTO workers (to gdu)" size gdu
    bar "  gdu" gdu
  else
    echo "  (gdu is not installed: make bench-deps installs it)"
  fi
  row "folder size, $AUTO workers (to du)" size du
  row "  the same, 1 worker" size1 du
  bar "  du --apparent-size" du
fi
if hascase remove; then
  row "removing an old twin, $AUTO workers (to rm -rf)" remove rm
  row "  the same, 1 worker" remove1 rm
  bar "  rm -rf" rm
fi
if hascase twin || hascase crowd; then
  echo "targets:"
  if hascase twin; then
    target "tree, to the one-thread floor" twin-src floor-src 0.117
    target "tree, to the floor on $AUTO threads" twin-src parfloor-src 1.0
  fi
  if hascase crowd; then
    target "one crowded folder, to the one-thread floor" crowd floor-crowd 0.15
  fi
fi
if hascase tree; then
  echo "== the folder tree, $TREEFOLDERS subfolders behind $DELAY_US us, $ROUNDS rounds"
  if cmake --build "$BUILD" --target shelltree_bench >/dev/null 2>&1; then
    mkdir -p "$WORK/slowtree.backing"
    slowmount "$WORK/slowtree.backing" || skip "FUSE mounts are not allowed here"
    "$BUILD/bin/shelltree_bench" --tree-only --folders "$TREEFOLDERS" --runs "$ROUNDS" \
      --dir "$MOUNTED" 2>/dev/null | tail -n 2 | sed 's/^/  /' || die "shelltree_bench failed"
  else
    echo "  (the folder tree is not built here)"
  fi
fi
