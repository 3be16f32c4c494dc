#!/usr/bin/env bash
# Whole-program benchmark of the window program, under Xvfb with openbox as window manager.
#
# 1. Start-up: from the exec until the maximised main window has painted a frame with the
#    tree's first level and the four histories loaded (window_bench start), beside a minimal
#    Qt program (a QMainWindow with a QTreeView over a QFileSystemModel, minimal_start)
#    measured the same way, alternating, ROUNDS times each. Medians and their ratio.
# 2. A run from the window (window_bench run, the report pane drawn as it fills) on the tree
#    of twinbench.sh, at Basic, Normal and Extended, beside calvorin-twin on the same tree
#    with its report to /dev/null; both without a log file, alternating which goes first,
#    RUNROUNDS rounds after one warm-up of each. The window keeps its settings, histories
#    and key of twin marks in one folder from run to run, as calvorin-twin keeps its key:
#    neither makes a key, nor the window new history files, in a measured run. Both figures are a run alone, from its start
#    to its end: the window's from the click on "&Run" until it has taken the run's end and
#    drawn it; calvorin-twin's is its whole process (runstat) less what its process costs
#    without a run (the median of calvorin-twin --version, measured beside: exec, loading
#    and exit), since its run starts as its process does. Each round gives the ratio
#    window / calvorin-twin; the verdict is on the median of those ratios, shown with their
#    spread. Basic reports a handful of lines: its ratio is what the window costs beside
#    its report pane. The processor time of both (all threads, measured the same way) is
#    shown beside, as it varies less with what else the machine does, and the processor
#    time of the window's own thread, where the report pane does its work. Also the
#    window's resident memory before the click and after the run, and what its report pane
#    holds.
#
# usage: bench/windowbench.sh BUILD_DIR
# environment: ROUNDS (10), RUNROUNDS (5), BENCH_DIR (/tmp/calvorin-bench), FILES, FOLDERS,
#              SEED (100000, 2000, 1: the tree of twinbench.sh, shared with it)
set -euo pipefail

BENCH_NAME=windowbench
# shellcheck source=bench/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
[[ $# -eq 1 && $1 != -* ]] || {
  echo "usage: $0 BUILD_DIR   (env: ROUNDS, RUNROUNDS, BENCH_DIR, FILES, FOLDERS, SEED)" >&2
  exit 2
}
BUILD=$(cd "$1" && pwd) || die "no build folder $1"
ROUNDS=${ROUNDS:-10}
RUNROUNDS=${RUNROUNDS:-5}
FILES=${FILES:-100000}
FOLDERS=${FOLDERS:-2000}
SEED=${SEED:-1}
wholenumbers ROUNDS RUNROUNDS FILES FOLDERS SEED
((ROUNDS >= 1 && RUNROUNDS >= 1)) || die "ROUNDS and RUNROUNDS must be at least 1"
for tool in Xvfb openbox; do
  command -v "$tool" >/dev/null || die "$tool is not installed (make test installs it)"
done
cmake --build "$BUILD" --target window_bench minimal_start calvorin-twin gentree runstat >/dev/null ||
  die "cannot build the benchmark programs"
BIN=$BUILD/bin
benchroot

WORK=$(mktemp -d "${TMPDIR:-/tmp}/windowbench.XXXXXX")
PIDS=()
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK" "$BENCH_DIR/winout"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.3f\n", a / b}'; }

exec 3>"$WORK/displayfd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
exec 3>&-
for _ in $(seq 50); do [[ -s $WORK/displayfd ]] && break; sleep 0.1; done
[[ -s $WORK/displayfd ]] || die "Xvfb cannot start: $(head -c 300 "$WORK/xvfb.log")"
export DISPLAY=:$(head -n 1 "$WORK/displayfd")
export QT_QPA_PLATFORM=xcb
openbox >/dev/null 2>&1 &
PIDS+=($!)
sleep 0.5

echo "== machine"
echo "cpu: $(nproc) cores, $(awk -F': ' '/model name/{print $2; exit}' /proc/cpuinfo); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "display: Xvfb 1920x1080 with openbox; Qt $(qtpaths6 --qt-version 2>/dev/null || echo 6)"

# ---- start-up ---------------------------------------------------------------------------------

# start PROGRAM [ARG]: the milliseconds from its exec to the ready frame.
start() {
  local out
  out=$(export BENCH_EXEC_US=${EPOCHREALTIME/./} && timeout 20 "$@" 2>/dev/null) ||
    die "$* did not reach its ready frame"
  sed -n 's/^startup_ms=//p' <<<"$out"
}
# One untimed start of each fills the caches and makes the history files.
start "$BIN/window_bench" start >/dev/null
start "$BIN/minimal_start" >/dev/null
for ((r = 0; r < ROUNDS; r++)); do
  if ((r % 2)); then
    start "$BIN/minimal_start" >>"$WORK/minimal"
    start "$BIN/window_bench" start >>"$WORK/calvorin"
  else
    start "$BIN/window_bench" start >>"$WORK/calvorin"
    start "$BIN/minimal_start" >>"$WORK/minimal"
  fi
  printf '.' >&2
done
echo >&2
c=$(median <"$WORK/calvorin")
m=$(median <"$WORK/minimal")
echo "== start-up to the first ready frame, median of $ROUNDS"
echo "  calvorin        $c ms   (all: $(sort -g "$WORK/calvorin" | tr '\n' ' '))"
echo "  minimal Qt      $m ms   (all: $(sort -g "$WORK/minimal" | tr '\n' ' '))"
s=$(ratio "$c" "$m")
echo "  ratio           $s   (target <= 1.3: $(verdict "$s" 1.3)); under 300 ms: $(verdict "$c" 300)"

# ---- a run from the window -------------------------------------------------------------------

SRC=$(benchtree "$BIN/gentree" "$FILES" "$FOLDERS" "$SEED")
OUT=$BENCH_DIR/winout
WINHOME=$WORK/windowhome
mkdir -p "$WINHOME"

# statms NAME FILE: NAME's value (seconds) on runstat's line in FILE, in milliseconds.
statms() { sed -n "s/.*\<$1=\([0-9.]*\).*/\1/p" "$2" | awk '{printf "%.1f\n", $1 * 1000}'; }

# What calvorin-twin's process costs without a run, its wall and its processor time in
# milliseconds: the medians of 21.
: >"$WORK/bare.wall"
: >"$WORK/bare.cpu"
for _ in $(seq 21); do
  "$BIN/runstat" -o "$WORK/stat" -- "$BIN/calvorin-twin" --version >/dev/null 2>&1 </dev/null ||
    die "calvorin-twin --version failed"
  statms wall_s "$WORK/stat" >>"$WORK/bare.wall"
  paste -d' ' <(statms user_s "$WORK/stat") <(statms sys_s "$WORK/stat") |
    awk '{print $1 + $2}' >>"$WORK/bare.cpu"
done
BAREWALL=$(median <"$WORK/bare.wall")
BARECPU=$(median <"$WORK/bare.cpu")

# once NAME VOLUME: one run into an empty OUT; appends its milliseconds to $WORK/NAME.VOLUME,
# its processor milliseconds to $WORK/NAME.VOLUME.cpu, and for the window its report line
# to $WORK/window.VOLUME.lines.
once() {
  rm -rf "$OUT"
  mkdir -p "$OUT"
  sync
  local line
  case $1 in
    window)
      line=$(timeout 600 "$BIN/window_bench" run "$SRC" "$OUT" "$2" "$WINHOME" 2>/dev/null) ||
        die "the run from the window failed: $line"
      echo "$line" >>"$WORK/window.$2.lines"
      echo "$line" >"$WORK/line"
      field run_ms "$WORK/line" >>"$WORK/window.$2"
      field cpu_ms "$WORK/line" >>"$WORK/window.$2.cpu"
      ;;
    cli)
      "$BIN/runstat" -o "$WORK/stat" -- \
        "$BIN/calvorin-twin" --no-log --volume "$2" "$SRC" "$OUT" >/dev/null 2>&1 </dev/null ||
        die "calvorin-twin failed"
      statms wall_s "$WORK/stat" | awk -v bare="$BAREWALL" '{printf "%.1f\n", $1 - bare}' \
        >>"$WORK/cli.$2"
      paste -d' ' <(statms user_s "$WORK/stat") <(statms sys_s "$WORK/stat") |
        awk -v bare="$BARECPU" '{printf "%.1f\n", $1 + $2 - bare}' >>"$WORK/cli.$2.cpu"
      ;;
  esac
  rm -rf "$OUT"
}

# field NAME FILE: the values of NAME=... on the lines of FILE, one a line.
field() { sed -n "s/.*\<$1=\([-0-9.]*\).*/\1/p" "$2"; }
# spread: the smallest and the largest of the numbers on standard input.
spread() { sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo " .. " hi}'; }
# ratios A B: the quotients of the numbers in files A and B, line by line.
ratios() { paste -d' ' "$1" "$2" | awk '{printf "%.3f\n", $1 / $2}'; }
# row FILE: the numbers of FILE on one line.
row() { tr '\n' ' ' <"$1"; }

echo "== runs on $SRC ($FILES files, $FOLDERS folders), $RUNROUNDS rounds, milliseconds"
echo "  calvorin-twin's process without a run (subtracted from its figures): $BAREWALL ms," \
  "processor $BARECPU ms"
# Basic reports a handful of lines: its ratio is what the window costs beside its report pane.
for volume in basic normal extended; do
  once window "$volume" # warm-up, not counted
  once cli "$volume"
  for f in window.$volume window.$volume.cpu window.$volume.lines cli.$volume cli.$volume.cpu; do
    : >"$WORK/$f"
  done
  for ((r = 0; r < RUNROUNDS; r++)); do
    if ((r % 2)); then once cli "$volume"; once window "$volume"; else once window "$volume"; once cli "$volume"; fi
    printf '.' >&2
  done
  echo >&2
  ratios "$WORK/window.$volume" "$WORK/cli.$volume" >"$WORK/ratio.$volume"
  ratios "$WORK/window.$volume.cpu" "$WORK/cli.$volume.cpu" >"$WORK/ratio.$volume.cpu"
  q=$(median <"$WORK/ratio.$volume")
  case $volume in
    basic) goal="(no target: the window beside its report pane)" ;;
    normal) goal="(target <= 1.02: $(verdict "$q" 1.02))" ;;
    extended) goal="(target <= 1.05: $(verdict "$q" 1.05))" ;;
  esac
  echo "  $volume:"
  echo "    window          median $(median <"$WORK/window.$volume")   (rounds: $(row "$WORK/window.$volume"))"
  echo "    calvorin-twin   median $(median <"$WORK/cli.$volume")   (rounds: $(row "$WORK/cli.$volume"))"
  echo "    ratio per round $(row "$WORK/ratio.$volume")"
  echo "    median ratio    $q   (spread $(spread <"$WORK/ratio.$volume")) $goal"
  echo "    processor time, ratio per round $(row "$WORK/ratio.$volume.cpu")"
  echo "    processor time, median ratio $(median <"$WORK/ratio.$volume.cpu")   (spread $(spread <"$WORK/ratio.$volume.cpu"); window median $(median <"$WORK/window.$volume.cpu"), calvorin-twin median $(median <"$WORK/cli.$volume.cpu"))"
  echo "    the window's own thread: processor time per run $(field window_cpu_ms "$WORK/window.$volume.lines" | tr '\n' ' ')(median $(field window_cpu_ms "$WORK/window.$volume.lines" | median))"
  # The window's memory: what the run left it holding, per round.
  paste -d' ' <(field rss_before_kb "$WORK/window.$volume.lines") \
    <(field rss_after_kb "$WORK/window.$volume.lines") |
    awk '{printf "%.1f\n", ($2 - $1) * 1024 / 1e6}' >"$WORK/grown.$volume"
  most=$(sort -g "$WORK/grown.$volume" | tail -n 1)
  echo "    memory after the run minus before it, MB: $(row "$WORK/grown.$volume")(largest $most; target <= 40: $(verdict "$most" 40))"
done
echo "== the window after its last Extended run"
tail -n 1 "$WORK/window.extended.lines" | sed 's/^/  /'
