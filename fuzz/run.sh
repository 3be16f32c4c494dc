#!/usr/bin/env bash
# make fuzz: runs every fuzz target built in BUILD for SECONDS each. New inputs
# go to BUILD/corpus/<target>; those that reach code the kept corpus does not
# are merged into fuzz/corpus/<target>. A crash or a broken invariant fails the
# run and leaves its input in BUILD/artifacts/<target>/ as the reproducer.
# Usage: fuzz/run.sh BUILD [SECONDS]
set -uo pipefail
build=${1:?build folder}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
failed=()
for bin in "$build"/bin/fuzz_*; do
  name=${bin##*/fuzz_}
  kept=$here/corpus/$name
  scratch=$build/corpus/$name
  artifacts=$build/artifacts/$name
  log=$build/logs/$name.log
  mkdir -p "$kept" "$scratch" "$artifacts" "${log%/*}"
  options=(-max_total_time="$seconds" -timeout=10 -max_len=8192 -print_final_stats=1
           -artifact_prefix="$artifacts/")
  [ -f "$here/$name.dict" ] && options+=(-dict="$here/$name.dict")
  echo "fuzz: $name for $seconds s"
  "$bin" "${options[@]}" "$scratch" "$kept" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
  # What the run learned is kept also when it ended on a failure: the
  # failing input itself is never part of the corpus.
  "$bin" -merge=1 -artifact_prefix="$artifacts/merge-" "$kept" "$scratch" >"$log.merge" 2>&1
  if [ $status -eq 0 ]; then
    echo "fuzz: $name passed: $runs inputs; kept corpus $(ls "$kept" | wc -l) files"
  else
    failed+=("$name")
    # What broke: the invariant with its values, or the sanitizer's own lines.
    awk '/invariant broken/ { on = 1 } /^==[0-9]+==/ { on = 0 }
         on || /runtime error|ERROR: (Address|Leak)Sanitizer|^SUMMARY/ { print substr($0, 1, 300) }' \
      "$log" | head -20
    echo "fuzz: $name FAILED after ${runs:-?} inputs; log: $log"
    if [ -n "$reproducer" ]; then
      echo "fuzz: reproducer: $reproducer"
      echo "fuzz: run it again: $bin $reproducer"
    fi
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: all targets passed"
