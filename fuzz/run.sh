#!/usr/bin/env bash
# make fuzz: runs every fuzz target built in BUILD for SECONDS each. The kept
# seeds in fuzz/corpus/<target> are only read: new inputs go to the scratch
# corpus BUILD/corpus/<target>, which later runs start from. A crash or a
# broken invariant fails the run and leaves its input in
# BUILD/artifacts/<target>/ as the reproducer.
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
  mkdir -p "$scratch" "$artifacts" "${log%/*}"
  # libFuzzer writes what it finds into the first corpus folder only.
  corpora=("$scratch")
  [ -d "$kept" ] && corpora+=("$kept")
  options=(-max_total_time="$seconds" -timeout=10 -max_len=8192 -print_final_stats=1
           -artifact_prefix="$artifacts/")
  [ -f "$here/$name.dict" ] && options+=(-dict="$here/$name.dict")
  echo "fuzz: $name for $seconds s"
  "$bin" "${options[@]}" "${corpora[@]}" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
  if [ $status -eq 0 ]; then
    echo "fuzz: $name passed: $runs inputs; scratch corpus $(ls "$scratch" | wc -l) files"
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
