#!/usr/bin/env bash
# Every option calvorin-twin --help lists (its lines that start with "--")
# has an entry of its own in the manual page: a ".B" or ".BI" line naming it.
# Usage: manpage_options.sh CALVORIN_TWIN MANPAGE
set -euo pipefail
twin=$1 page=$2

mapfile -t options < <("$twin" --help | sed -n 's/^[[:space:]]*\(--[a-z-]*\).*/\1/p')
if ((${#options[@]} == 0)); then
  echo "calvorin-twin --help lists no option: the check would prove nothing"
  exit 1
fi
missing=0
for option in "${options[@]}"; do
  # In the page's source each "-" is written "\-".
  pattern=${option//-/\\\\-}
  if ! grep -qE "^\.BI? $pattern( |\$)" "$page"; then
    echo "$page: no entry for $option"
    missing=1
  fi
done
((missing == 0)) && echo "all ${#options[@]} options of --help are in $page"
exit "$missing"
