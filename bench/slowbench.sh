#!/usr/bin/env bash
# The walks where every request costs a round trip: a generated tree served by slowfs (a FUSE
# passthrough that waits DELAY_US in each request, as a network share or a slow bus does),
# timed side by side with the one-thread system-call floor of a twin, in one run, each of our
# walks with its workers chosen by itself (auto) and with one worker (--jobs 1):
#   - a twin with the source behind the slow file system, and with the destination behind it;
#   - the folder size (to du --apparent-size, and gdu where it is installed);
#   - removing an old twin behind it (to rm -rf).
# Medians of alternated rounds; ratios are to the bar of the same round.
#
# usage: bench/slowbench.sh BUILD_DIR
# environment: ROUNDS (default 3), DELAY_US (default 500), FILES, FOLDERS, SEED (default 10000,
#   200, 1), BENCH_DIR (default /tmp/calvorin-bench), TWINFLOOR (the floor program's source)
# Needs FUSE (/dev/fuse, and root or user_allow_other); says so and exits 0 where it is missing.
set -euo pipefail

BENCH_NAME=slowbench
# shellcheck source=bench/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[[ $# -eq 1 && $1 != -* ]] || {
  echo "usage: $0 BUILD_DIR   (env: ROUNDS, DELAY_US, FILES, FOLDERS, SEED, BENCH_DIR)" >&2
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
wholenumbers ROUNDS DELAY_US FILES FOLDERS SEED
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
prepare() {
  [[ -n $OUTPUT ]] && find "$OUTPUT" -mindepth 1 -delete
  if [[ $1 == rm || $1 == remove* ]]; then "$WORK/twinfloor" "$SRC" "$WORK/slowdst.backing/old" >/dev/null 2>&1; fi
  return 0
}
run() { # NAME
  setcmd "$1"
  prepare "$1"
  "$BUILD/bin/runstat" -o "$WORK/stat" -- "${CMD[@]}" </dev/null >/dev/null 2>&1 ||
    die "$1 failed: ${CMD[*]}"
  sed -E 's/.*wall_s=([0-9.]+).*/\1/' "$WORK/stat" >>"$WORK/t.$1"
}

NAMES=(twin-src twin1-src floor-src twin-dst twin1-dst floor-dst size size1 du rm remove remove1)
command -v gdu >/dev/null && NAMES+=(gdu)
echo "== $FILES files in $FOLDERS folders, $DELAY_US us in every request, $ROUNDS rounds"
echo "   cpu: $(nproc) cores; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < ROUNDS; r++)); do
  for ((i = 0; i < ${#NAMES[@]}; i++)); do run "${NAMES[(i + r) % ${#NAMES[@]}]}"; done
  printf '.' >&2
done
echo >&2
med() { median <"$WORK/t.$1"; }
ratio() { paste -d' ' "$WORK/t.$1" "$WORK/t.$2" | awk '{print $1/$2}' | median; }
printf '%-46s %9s %9s\n' "measure" "median s" "ratio"
row() { # LABEL NAME BAR
  printf '%-46s %9s %9s\n' "$1" "$(med "$2")" "$(ratio "$2" "$3")"
}
row "twin, source behind (to the floor)" twin-src floor-src
row "  the same, --jobs 1" twin1-src floor-src
printf '%-46s %9s\n' "  one-thread floor" "$(med floor-src)"
row "twin, destination behind (to the floor)" twin-dst floor-dst
row "  the same, --jobs 1" twin1-dst floor-dst
printf '%-46s %9s\n' "  one-thread floor" "$(med floor-dst)"
if [[ -f $WORK/t.gdu ]]; then
  row "folder size, $AUTO workers (to gdu)" size gdu
  printf '%-46s %9s\n' "  gdu" "$(med gdu)"
else
  echo "  (gdu is not installed: make bench-deps installs it)"
fi
row "folder size, $AUTO workers (to du)" size du
row "  the same, 1 worker" size1 du
printf '%-46s %9s\n' "  du --apparent-size" "$(med du)"
row "removing an old twin, $AUTO workers (to rm -rf)" remove rm
row "  the same, 1 worker" remove1 rm
printf '%-46s %9s\n' "  rm -rf" "$(med rm)"
