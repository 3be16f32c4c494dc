#!/usr/bin/env bash
# The browser panel's figures: the file list of a folder of 100,000 files shown
# and re-filtered beside Qt's QFileSystemModel in a QListView, and the folder
# size of the item information beside `du -s --apparent-size` on the benchmark
# tree, with the longest stall of the window's event loop meanwhile.
#
# usage: bench/browserbench.sh BUILD_DIR
# environment:
#   ROUNDS     timed rounds (default 5)
#   BENCH_DIR  where the folders go (default /tmp/calvorin-bench); folders made
#              with the same parameters are reused
#   FILES, FOLDERS, SEED   the tree (default 100000, 2000, 1)
set -euo pipefail

BENCH_NAME=browserbench
# shellcheck source=bench/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
[[ $# -eq 1 && $1 != -* ]] || die "usage: $0 BUILD_DIR   (env: ROUNDS, BENCH_DIR, FILES, FOLDERS, SEED)"
[[ -d $1 ]] || die "no build folder $1"
BUILD=$(cd "$1" && pwd)
ROUNDS=${ROUNDS:-5}
FILES=${FILES:-100000}
FOLDERS=${FOLDERS:-2000}
SEED=${SEED:-1}
wholenumbers ROUNDS FILES FOLDERS SEED
benchroot
if [[ ! -x $BUILD/bin/gentree || ! -x $BUILD/bin/browser_bench ]]; then
  cmake --build "$BUILD" --target gentree browser_bench >/dev/null || die "cannot build gentree and browser_bench"
fi

# The same tree as bench/twinbench.sh.
SRC=$(benchtree "$BUILD/bin/gentree" "$FILES" "$FOLDERS" "$SEED")

echo "browserbench: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
QT_QPA_PLATFORM=offscreen "$BUILD/bin/browser_bench" "$BENCH_DIR/flat100k" "$SRC" "$ROUNDS" 2> >(grep -v -e propagateSizeHints -e XDG_RUNTIME_DIR >&2)
