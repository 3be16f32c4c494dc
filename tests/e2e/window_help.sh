#!/usr/bin/env bash
# calvorin --help and --version answer on standard output and exit, with no
# display and no window, as GNU programs do; output that cannot be written
# is an error.
# usage: tests/e2e/window_help.sh BUILD_DIR VERSION
set -euo pipefail
BIN=$1/bin/calvorin
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$BIN" "$@"; }

out=$(run --version) || fail "--version exited with $?"
[[ $(sed -n 1p <<<"$out") == "calvorin $2" ]] || fail "--version's first line: $(sed -n 1p <<<"$out")"
[[ $(sed -n 3p <<<"$out") == "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>." ]] ||
  fail "--version gives no licence line"
out=$(run -style fusion --help) || fail "--help exited with $?"
[[ $(sed -n 1p <<<"$out") == "Usage: calvorin [QT-OPTION]..." ]] || fail "--help's first line: $(sed -n 1p <<<"$out")"
grep -q -- '--version' <<<"$out" || fail "--help does not name --version"
if run --version >/dev/full 2>/dev/null; then fail "--version into a full disk exited 0"; fi
# After "--" nothing is an option: without a display the program says so.
if run -- --help >/dev/null 2>&1; then fail "'-- --help' was taken as --help"; fi
echo "calvorin --help and --version answer without a window"
