#!/usr/bin/env bash
# Makes the .deb of a build with CPack into a folder of its own, as make
# package does.
# Usage: make_deb.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$1 out=$2
rm -rf "$out"
mkdir -p "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out"
debs=("$out"/calvorin_*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
  echo "cpack made no calvorin_*.deb in $out"
  exit 1
fi
